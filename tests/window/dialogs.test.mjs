// The page's dialogs: GTK's own message dialog and file chooser, answered with real key presses,
// while the window goes on answering the page's other calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism, cpus } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  isRunning, outcome, startInvoke, waitForXWindow, withForeignCallers, withWebApp, xdotool,
} from './harness.mjs';
import { call, collect, eventsUntil, peek, settled, startCall } from './page_calls.mjs';

async function windowGone(title) {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline) {
    try {
      xdotool('search', '--onlyvisible', '--name', title);
    } catch {
      return true;
    }
    await sleep(100);
  }
  return false;
}

// The chooser reads folders in the background: its name entry can drop a Return that comes
// right after the last typed letter, while it still reads the typed folder for its completions
// (seen here with two files in that folder), and a selection made before the list has filled
// takes nothing. Such keys are given again, as a user would, until the dialog answers.
const untilAnswered = (...keys) => ({ untilAnswered: keys });
const returnUntilAnswered = untilAnswered('Return');

// Starts the dialog, waits for its window, gives it the keyboard and presses the keys (a text
// to type is {type}); returns the call's outcome once the dialog has closed.
async function answer(driver, path, args, title, keys) {
  const slot = await startCall(driver, path, ...args);
  const dialog = await waitForXWindow(title);
  xdotool('windowfocus', '--sync', dialog);
  for (const key of keys) {
    if (key.type) {
      xdotool('type', '--delay', 30, key.type);
    } else if (key.untilAnswered) {
      for (let tries = 0; tries < 5 && (await peek(driver, slot)) === null; ++tries) {
        for (const again of key.untilAnswered) xdotool('key', again);
        const deadline = Date.now() + 2000;
        while ((await peek(driver, slot)) === null && Date.now() < deadline) await sleep(100);
      }
    } else {
      xdotool('key', key);
    }
  }
  const reply = await settled(driver, slot);
  assert.ok(await windowGone(title), `the dialog ${title} closed`);
  return reply;
}

test('a message dialog answers with the button chosen, ask and confirm with true or false', async (t) => {
  await withWebApp(async ({ driver }) => {
    // Return takes the default button, the last one; Tab moves the focus to the one before it;
    // Escape dismisses the dialog without a button.
    const cases = [
      ['message, its one button', 'dialog.message', ['Saved to Downloads', { title: 'Message one' }],
        ['Return'], 'OK'],
      ['message, the default of three', 'dialog.message', ['Replace Kick.wav?',
        { title: 'Message three', kind: 'warning', buttons: ['Keep both', 'Skip', 'Replace'] }],
      ['Return'], 'Replace'],
      ['message, another of three', 'dialog.message', ['Replace Kick.wav?',
        { title: 'Message other', kind: 'error', buttons: ['Keep both', 'Skip', 'Replace'] }],
      ['shift+Tab', 'Return'], 'Skip'],
      ['message dismissed', 'dialog.message', ['Dismiss me', { title: 'Message dismissed' }],
        ['Escape'], null],
      ['ask, yes', 'dialog.ask', ['Delete Kick.wav?', { title: 'Ask yes' }], ['Return'], true],
      ['ask, no', 'dialog.ask', ['Delete Kick.wav?',
        { title: 'Ask no', yesLabel: 'Delete', noLabel: 'Keep' }], ['shift+Tab', 'Return'], false],
      ['ask dismissed', 'dialog.ask', ['Delete Kick.wav?', { title: 'Ask dismissed' }], ['Escape'], false],
      ['confirm, OK', 'dialog.confirm', ['Start the upload?', { title: 'Confirm ok' }], ['Return'], true],
      ['confirm, cancel', 'dialog.confirm', ['Start the upload?', { title: 'Confirm cancel' }],
        ['shift+Tab', 'Return'], false],
    ];
    for (const [name, path, args, keys, expected] of cases) {
      await t.test(name, async () => {
        assert.deepEqual(await answer(driver, path, args, args[1].title, keys), { ok: expected });
      });
    }
  });
});

test('while a dialog is open the window answers the page\'s other calls and carries its events', async () => {
  await withWebApp(async ({ driver }) => {
    assert.deepEqual(await collect(driver, ['sample:queued']), { ok: null });
    const slot = await startCall(driver, 'dialog.confirm', 'Upload 3 samples?', { title: 'Still answering' });
    const dialog = await waitForXWindow('Still answering');
    assert.equal(await peek(driver, slot), null, 'the dialog has not answered yet');
    assert.deepEqual(await call(driver, 'window.innerSize'), { ok: { width: 1280, height: 840 } });
    assert.deepEqual(await call(driver, 'window.title'), { ok: 'VOSSEL ROVARU' });
    assert.deepEqual(await call(driver, 'event.emit', 'sample:queued', { n: 3 }), { ok: null });
    const seen = await eventsUntil(driver, (events) => events.length > 0);
    assert.deepEqual(seen, [{ event: 'sample:queued', payload: { n: 3 } }]);
    assert.equal(await peek(driver, slot), null, 'the dialog is still open');
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', 'Return');
    assert.deepEqual(await settled(driver, slot), { ok: true });
  });
});

test('the file chooser opens files and folders, saves to a typed path, and answers null when cancelled', async (t) => {
  await withWebApp(async ({ driver, home }) => {
    const samples = join(home, 'Music', 'Samples');
    mkdirSync(samples, { recursive: true });
    const kick = join(samples, 'Kick 01.wav');
    const snare = join(samples, 'snare.WAV');
    writeFileSync(kick, 'RIFF');
    writeFileSync(snare, 'RIFF');
    writeFileSync(join(samples, 'notes.txt'), 'BPM 120');
    const audio = [{ name: 'Audio', extensions: ['wav', 'flac'] }];
    const typePath = (path) => ['ctrl+l', { type: path }, returnUntilAnswered];
    const cases = [
      ['open, cancelled', 'dialog.open', { title: 'Open cancelled' }, ['Escape'], null],
      ['open, a typed file', 'dialog.open', { title: 'Open typed', filters: audio }, typePath(kick), kick],
      ['open, the file given as the default path', 'dialog.open',
        { title: 'Open default', defaultPath: snare }, ['Return'], snare],
      ['open several, one typed', 'dialog.open', { title: 'Open several', multiple: true },
        typePath(kick), [kick]],
      // Selecting all takes only what the filter shows: both sounds whatever the case of their
      // endings, and not the text file beside them.
      ['open several, all the filter shows', 'dialog.open',
        { title: 'Open all audio', multiple: true, defaultPath: samples, filters: audio },
        [untilAnswered('ctrl+a', 'Return')], [kick, snare]],
      ['open a folder', 'dialog.open', { title: 'Open folder', directory: true }, typePath(samples), samples],
      ['save, cancelled', 'dialog.save', { title: 'Save cancelled' }, ['Escape'], null],
      ['save, a typed path', 'dialog.save', { title: 'Save typed', filters: audio },
        [{ type: join(samples, 'Bounce.wav') }, returnUntilAnswered], join(samples, 'Bounce.wav')],
      ['save, the suggested path', 'dialog.save',
        { title: 'Save suggested', defaultPath: join(samples, 'Loop 120.wav') }, ['Return'],
        join(samples, 'Loop 120.wav')],
    ];
    for (const [name, path, options, keys, expected] of cases) {
      await t.test(name, async () => {
        assert.deepEqual(await answer(driver, path, [options], options.title, keys), { ok: expected });
      });
    }
    assert.equal(existsSync(join(samples, 'Bounce.wav')), false, 'the save dialog wrote nothing');
  });
});

test('a dialog refuses arguments it cannot read, with the key to fix, and shows nothing', async () => {
  await withWebApp(async ({ driver }) => {
    const cases = [
      ['dialog.message', [42], 'key message must be a string'],
      ['dialog.message', ['m', { kind: 'fatal' }], 'key kind must be one of info, warning, error'],
      ['dialog.message', ['m', { buttons: ['a', 'b', 'c', 'd'] }], 'key buttons must be an array of 1 to 3 labels'],
      ['dialog.ask', ['m', 'a title'], 'key options must be an object'],
      ['dialog.confirm', ['m', { okLabel: '' }], 'key okLabel must not be empty'],
      ['dialog.open', [{ multiple: 'yes' }], 'key multiple must be a boolean'],
      ['dialog.open', [{ defaultPath: 'Music' }], 'key defaultPath must be an absolute path'],
      ['dialog.save', [{ filters: [{ name: 'Audio', extensions: ['.wav'] }] }],
        'key filters[0].extensions[0] must be an ending without its dot, like "wav"'],
    ];
    for (const [path, args, message] of cases) {
      assert.deepEqual(await call(driver, path, ...args), { err: message }, `${path} ${JSON.stringify(args)}`);
    }
  });
});

test('callers outside the permission table get no dialog and no webview operation', async (t) => {
  await withForeignCallers(async ({ driver, fromOtherPort, fromForeignFrame }) => {
    const check = async () => {
      const refusals = [
        ['dialog.message', ['m'], 'Command dialog.message not allowed by ACL'],
        ['dialog.ask', ['m'], 'Command dialog.ask not allowed by ACL'],
        ['dialog.confirm', ['m'], 'Command dialog.confirm not allowed by ACL'],
        ['dialog.open', [{}], 'Command dialog.open not allowed by ACL'],
        ['dialog.save', [{}], 'Command dialog.save not allowed by ACL'],
        ['webview.list', [], 'Command webview.list not allowed by ACL'],
        ['webview.size', [], 'Command webview.size not allowed by ACL'],
        ['webview.toggleDevtools', [], 'Command webview.toggle_devtools not allowed by ACL'],
      ];
      for (const [path, args, message] of refusals) {
        assert.deepEqual(await call(driver, path, ...args), { err: message }, path);
      }
    };
    await t.test('the web-app host on another port', () => fromOtherPort(check));
    await t.test('a cross-origin frame inside the web app', () => fromForeignFrame(check));
  });
});

test('a window destroyed with dialogs open takes them with it, and the app ends cleanly', async () => {
  await withWebApp(async (run) => {
    const { driver } = run;
    const pid = run.appPid();
    assert.ok(pid && isRunning(pid), 'found the app process');
    await startCall(driver, 'dialog.message', 'Left open', { title: 'Open at close' });
    await waitForXWindow('Open at close');
    await startCall(driver, 'dialog.open', { title: 'Chooser at close' });
    await waitForXWindow('Chooser at close');
    // A modal dialog holds back a request to close its window (the page's window.close() is
    // such a request); the automation session's close instead destroys the window outright, as
    // when a webview asks to go, and the dialogs must end with it.
    await driver.close().catch(() => {});
    const deadline = Date.now() + 10000;
    while (isRunning(pid) && Date.now() < deadline) await sleep(100);
    assert.equal(isRunning(pid), false, 'the app process is gone');
    assert.ok(await windowGone('Open at close') && await windowGone('Chooser at close'), 'no dialog is left');
    // Ending a dialog twice, or after its window was freed, would show as GLib's complaints.
    assert.doesNotMatch(run.log(), /(GLib|GLib-GObject|Gtk|Gdk)-(CRITICAL|WARNING)|Segmentation fault/);
  });
});

// The ids of the visible windows with the title; none while no window has it.
function windowsTitled(title) {
  try {
    return xdotool('search', '--onlyvisible', '--name', title).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

test('open folder dialogs hold no worker: the pool\'s commands answer while more are open than it has workers', async () => {
  await withWebApp(async ({ driver }) => {
    // The pool has twice as many workers as the machine has processors, and at least eight.
    const processors = Math.max(availableParallelism(), cpus().length);
    const count = Math.max(2 * processors + 2, 10);
    const title = 'Choose download folder';
    const picks = [];
    for (let i = 0; i < count; ++i) picks.push(await startInvoke(driver, 'pick_download_folder'));
    const deadline = Date.now() + 30000;
    while (windowsTitled(title).length < count && Date.now() < deadline) await sleep(200);
    assert.equal(windowsTitled(title).length, count, 'every folder dialog is open at once');

    const library = await startInvoke(driver, 'get_offline_library');
    assert.deepEqual(await outcome(driver, library, 15000), { ok: [] });
    const listing = await startInvoke(driver, 'list_download_folder_files');
    assert.ok(Array.isArray((await outcome(driver, listing, 15000)).ok), 'the folder is listed');

    // One dialog at a time, as the user would close them; a title can name more than one X window
    // of a dialog, so each round looks again at what is still open.
    for (let left = windowsTitled(title); left.length > 0 && Date.now() < deadline + 60000;
      left = windowsTitled(title)) {
      try {
        xdotool('windowfocus', '--sync', left[0]);
        xdotool('key', 'Escape');
      } catch {
        // That window closed with an earlier one.
      }
      const before = left.length;
      const closing = Date.now() + 2000;
      while (windowsTitled(title).length >= before && Date.now() < closing) await sleep(50);
    }
    for (const pick of picks) assert.deepEqual(await outcome(driver, pick, 15000), { ok: null });
    assert.ok(await windowGone(title), 'every dialog closed');
  });
});
