// The nine commands through the real bridge: who may call them, and the messages the page sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  invoke, launch, leaveStartPage, localPage, outcome, startInvoke, startStandIn, standInPage,
  waitForXWindow, xdotool,
} from './harness.mjs';

const sample = { filename: 'Kick 01.wav', bytes: [82, 73, 70, 70, 0, 128, 255, 7] };
const entry = {
  asset_id: 'asset-kick-01', title: 'Kick 01', filename: 'Kick 01.wav', genre: 'House',
  instrument: 'Drums', bpm: 124, musical_key: 'A minor', sample_type: 'one-shot', duration_ms: 850,
  downloaded_at: '2024-05-01T10:00:00Z',
};

// Opens a stand-in page and makes sure it is the stand-in's page that is shown, not an error page
// of the webview's own.
async function visit(driver, url) {
  await driver.get(url);
  const path = new URL(url).pathname;
  assert.equal(await driver.getTitle(), path === '/frames' ? 'Frames' : `Stand-in ${path}`);
}

async function enterFrame(driver, id) {
  await driver.switchTo().frame(await driver.findElement(By.id(id)));
  assert.equal(await driver.executeScript('return document.title'), 'Stand-in /frame');
}

// Runs all nine commands in the current page and checks what each one answers. Repeating it in
// the same home gives the same answers: the write replaces the file, the entry replaces itself.
async function callAllNine(driver, home) {
  const folder = join(home, 'Downloads', 'Vossel Rovaru');
  const path = join(folder, sample.filename);

  assert.deepEqual(await invoke(driver, 'get_download_folder'), { ok: folder });
  assert.deepEqual(await invoke(driver, 'write_download_file', sample), { ok: path });
  assert.deepEqual([...readFileSync(path)], sample.bytes);

  const listed = await invoke(driver, 'list_download_folder_files');
  assert.deepEqual(listed.ok.map(({ filename, path: p, size }) => ({ filename, path: p, size })),
    [{ filename: sample.filename, path, size: sample.bytes.length }]);

  assert.deepEqual(await invoke(driver, 'register_offline_download', { entry }), { ok: null });
  assert.deepEqual(await invoke(driver, 'sync_offline_downloads', { entries: [entry] }), { ok: null });
  assert.deepEqual(await invoke(driver, 'get_offline_library'), { ok: [{ ...entry, path, on_disk: true }] });

  assert.deepEqual(await invoke(driver, 'read_local_file_for_upload', { path }),
    { ok: { filename: sample.filename, bytes: sample.bytes, mime_type: 'audio/wav' } });

  // A blank path reaches the command and fails there, so no drag is left hanging on the pointer.
  assert.deepEqual(await invoke(driver, 'start_file_drag', { path: ' ' }), { err: 'Empty path' });

  // The folder dialog is real: it must open for this caller, and cancelling it answers null.
  const pick = await startInvoke(driver, 'pick_download_folder');
  const dialog = await waitForXWindow('Choose download folder');
  xdotool('windowfocus', '--sync', dialog);
  xdotool('key', 'Escape');
  assert.deepEqual(await outcome(driver, pick), { ok: null });
}

test('local pages, the web app at any path depth and the secondary host may call all nine commands', async (t) => {
  const webApp = await startStandIn();
  const secondary = await startStandIn({ name: '127.0.0.1' });
  webApp.favicon.status = 503; // start on the offline page, a local page
  const run = await launch({ webApp, secondary });
  try {
    const { driver, home } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    const callers = [
      ['the offline page', null],
      ['the web app at /', `${webApp.origin}/`],
      ['the web app at /a/b/c/deep', `${webApp.origin}/a/b/c/deep`],
      ['the secondary host', `${secondary.origin}/library/kicks`],
    ];
    for (const [name, url] of callers) {
      await t.test(name, async () => {
        if (url) await visit(driver, url);
        await callAllNine(driver, home);
      });
    }
  } finally {
    await run.close();
    await webApp.close();
    await secondary.close();
  }
});

test('any other caller is refused and the command does not run', async (t) => {
  const webApp = await startStandIn();
  const secondary = await startStandIn({ name: '127.0.0.1' });
  // The certificate is trusted by host name, so these two load; their origins still differ.
  const webAppHostOtherPort = await startStandIn();
  const secondaryHostOtherPort = await startStandIn({ name: '127.0.0.1' });
  const thirdHostPlainHttp = await startStandIn({ name: '::1', listen: '::1', certificate: null });
  webApp.pages.set('/frames', standInPage('Frames',
    `<iframe id="foreign" src="${webAppHostOtherPort.origin}/frame"></iframe>` +
    '<iframe id="own" src="/frame"></iframe>'));
  const run = await launch({ webApp, secondary });
  const standIns = [webApp, secondary, webAppHostOtherPort, secondaryHostOtherPort, thirdHostPlainHttp];
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const written = join(home, 'Downloads', 'Vossel Rovaru', 'Refused.wav');

    const callers = [
      ['the web-app host on another port', `${webAppHostOtherPort.origin}/`],
      ['the secondary host on another port', `${secondaryHostOtherPort.origin}/`],
      ['a third host over plain http', `${thirdHostPlainHttp.origin}/`],
      ['a cross-origin frame inside the web app', `${webApp.origin}/frames`, 'foreign'],
    ];
    for (const [name, url, frame] of callers) {
      await t.test(name, async () => {
        await visit(driver, url);
        if (frame) await enterFrame(driver, frame);
        try {
          assert.deepEqual(await invoke(driver, 'get_download_folder'),
            { err: 'Command get_download_folder not allowed by ACL' });
          assert.deepEqual(await invoke(driver, 'write_download_file', { filename: 'Refused.wav', bytes: [1, 2] }),
            { err: 'Command write_download_file not allowed by ACL' });
          assert.equal(existsSync(written), false, 'the refused write left no file');
        } finally {
          await driver.switchTo().defaultContent();
        }
      });
    }

    // The same frame served from the web app's own origin may call: being a frame is not what
    // the refusal above turned on.
    await t.test('a same-origin frame inside the web app is allowed', async () => {
      await visit(driver, `${webApp.origin}/frames`);
      await enterFrame(driver, 'own');
      try {
        assert.deepEqual(await invoke(driver, 'get_download_folder'),
          { ok: join(home, 'Downloads', 'Vossel Rovaru') });
      } finally {
        await driver.switchTo().defaultContent();
      }
    });
  } finally {
    await run.close();
    for (const standIn of standIns) await standIn.close();
  }
});

test('the page sees the bridge\'s own messages and the commands\' bare message strings', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    assert.equal((await leaveStartPage(driver)).url, `${webApp.origin}/`);
    const cases = [
      ['Get_download_folder', {}, 'Command Get_download_folder not found'],
      ['start_file_drag', {},
        'invalid args `path` for command `start_file_drag`: command start_file_drag missing required key path'],
      ['write_download_file', {},
        'invalid args `filename` for command `write_download_file`: command write_download_file missing required key filename'],
      ['start_file_drag', { path: '' }, 'Empty path'],
      ['read_local_file_for_upload', { path: ' \t ' }, 'Empty path'],
      // Line breaks, which part a call from its arguments on the way, in a name and in an
      // argument's text.
      ['get_download_folder\n', {}, 'Command get_download_folder\n not found'],
      ['7\n{}\nget_download_folder', {}, 'Command 7\n{}\nget_download_folder not found'],
      ['start_file_drag', { path: '\n' }, 'Empty path'],
      ['write_download_file', { filename: 'notes.txt', bytes: [1] }, 'File type not allowed'],
      ['register_offline_download', { entry: { ...entry, asset_id: '   ' } }, 'Invalid offline entry'],
    ];
    for (const [name, args, message] of cases) {
      assert.deepEqual(await invoke(driver, name, args), { err: message }, `${name} ${JSON.stringify(args)}`);
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('two calls issued together both get their reply', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const replies = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const call = () => window.__VOSSEL__.invoke('get_download_folder');
      Promise.all([call(), call()]).then(done, (message) => done(['rejected', message]));`);
    const folder = join(home, 'Downloads', 'Vossel Rovaru');
    assert.deepEqual(replies, [folder, folder]);
  } finally {
    await run.close();
    await webApp.close();
  }
});
