// Files dragged from another application onto the window, with a real pointer: the page hears
// where they are and reads them for upload; nothing else hears them, and the window's own drags
// are not taken for drops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import {
  app, invoke, launch, leaveStartPage, standInPage, startStandIn, startTestWindow, xdotool,
} from './harness.mjs';

const dragSource = process.env.VOSSEL_DRAG_SOURCE || resolve(app, '..', 'vossel_drag_source');
const dragEvents = ['window:drag-enter', 'window:drag-over', 'window:drag-drop', 'window:drag-leave'];

// Records the HTML5 drag events that reach a document, and takes its drops so that WebKit never
// navigates away with one.
const html5Recorder = `<script>
  window.html5 = [];
  for (const type of ['dragenter', 'dragover', 'drop']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      window.html5.push(type === 'drop' ? { type, uris: event.dataTransfer.getData('text/uri-list') } : { type });
    });
  }
</script>`;

// The web app's page: a grip that starts a drag of a sample out of the window, as the web app's
// pages do, and a frame of another origin where the files are dropped.
const dropPage = (frameOrigin) => standInPage('Drop', `
  <div id="grip" style="position:fixed;left:0;top:0;width:300px;height:200px;background:#444"></div>
  <iframe id="foreign" src="${frameOrigin}/frame"
    style="position:fixed;left:600px;top:300px;width:400px;height:300px;border:0"></iframe>
  <script>
    document.getElementById('grip').addEventListener('mousedown', (event) => {
      event.preventDefault();
      window.__VOSSEL__.invoke('start_file_drag', { path: window.dragPath }).then(
        (value) => { window.dragReply = { ok: value }; },
        (message) => { window.dragReply = { err: message }; });
    });
  </script>
  ${html5Recorder}`);

// Starts listening for `names` in the current frame: {ok: null} once listening, or {err}.
function listen(driver, names) {
  return driver.executeAsyncScript(
    `const [names, done] = arguments;
     window.__events = [];
     Promise.all(names.map((name) => window.__VOSSEL__.event.listen(name,
       ({ event, payload }) => window.__events.push({ event, payload }))))
       .then(() => done({ ok: null }), (message) => done({ err: message }));`,
    names);
}

// Every event the page heard up to a marker that the page emits now: the shell writes events in
// order on one stream, so whatever the drag caused has arrived once the marker has.
async function eventsHeard(driver) {
  await driver.executeScript("window.__VOSSEL__.event.emit('test:marker', null)");
  const deadline = Date.now() + 10000;
  while (Date.now() < deadline) {
    const events = await driver.executeScript('return window.__events');
    const marker = events.findIndex((e) => e.event === 'test:marker');
    if (marker >= 0) {
      await driver.executeScript('window.__events = []; window.html5 = [];');
      return events.slice(0, marker);
    }
    await sleep(50);
  }
  throw new Error('the marker event did not come back');
}

// Moves the pointer from `from` through the points of `through` in small steps, as a hand would.
async function moveAlong(from, through) {
  let at = from;
  for (const to of through) {
    for (let step = 1; step <= 8; step += 1) {
      xdotool('mousemove', Math.round(at.x + (to.x - at.x) * step / 8), Math.round(at.y + (to.y - at.y) * step / 8));
      await sleep(50);
    }
    at = to;
  }
  await sleep(200);
}

// Presses button 1 at `from`, moves through `through` and releases at the last point.
async function dragAlong(from, through) {
  xdotool('mousemove', from.x, from.y);
  xdotool('mousedown', 1);
  await moveAlong(from, through);
  xdotool('mouseup', 1);
}

const names = (events) => events.map((e) => e.event);

test('files dragged from another application onto the window', { skip: !existsSync(dragSource) && `no drag source at ${dragSource}` }, async (t) => {
  const webApp = await startStandIn();
  const otherOrigin = await startStandIn();
  webApp.pages.set('/drop', dropPage(otherOrigin.origin));
  otherOrigin.pages.set('/frame', standInPage('Frame', html5Recorder));
  const outside = mkdtempSync(join(tmpdir(), 'vossel-drop-'));
  const run = await launch({ webApp });
  let source;
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/drop`);
    assert.deepEqual(await listen(driver, [...dragEvents, 'test:marker']), { ok: null });
    const frame = await driver.findElement(By.id('foreign'));
    await driver.switchTo().frame(frame);
    try {
      assert.equal(await driver.executeScript('return document.title'), 'Frame');
      assert.deepEqual(await listen(driver, dragEvents), { err: 'Command event.stream not allowed by ACL' });
    } finally {
      await driver.switchTo().defaultContent();
    }

    // A sample in the user's folders, whose name needs escapes in a URI, and one outside them.
    const sample = join(run.home, 'Music', 'Kick #1 é.wav');
    mkdirSync(join(run.home, 'Music'));
    const sampleBytes = [82, 73, 70, 70, 0, 255, 10, 13];
    writeFileSync(sample, Buffer.from(sampleBytes));
    const stray = join(outside, 'Snare.wav');
    writeFileSync(stray, 'RIFF');
    const inner = (await driver.executeScript('return window.__VOSSEL__.window.innerPosition()'));
    const inWindow = (x, y) => ({ x: inner.x + x, y: inner.y + y });
    // The source sits left of the centred window; a web link among the files is no file.
    assert.ok(inner.x >= 200, 'the screen has room left of the window for the drag source');
    source = await startTestWindow(dragSource, [10, inner.y, inner.x - 20, 200,
      pathToFileURL(sample).href, 'https://example.test/pack.zip', pathToFileURL(stray).href]);
    const onSource = { x: 10 + (inner.x - 20) / 2, y: inner.y + 100 };
    const overPage = inWindow(400, 250);
    const overFrame = inWindow(800, 450);

    await t.test('a drop gives the page enter, over and drop with the paths, and nothing to the frame', async () => {
      await dragAlong(onSource, [overPage, overFrame]);
      await source.waitFor('end');
      assert.ok(!source.lines.includes('failed'), 'the drop was taken');
      const events = await eventsHeard(driver);
      assert.ok(events.length >= 3, JSON.stringify(events));
      assert.deepEqual(events[0].event, 'window:drag-enter');
      assert.deepEqual(events[0].payload.paths, [sample, stray]);
      const { x, y } = events[0].payload.position;
      assert.ok(x >= 0 && x < 1280 && y >= 0 && y < 840, `entered inside the content: ${x}, ${y}`);
      assert.deepEqual(names(events.slice(1, -1)), Array(events.length - 2).fill('window:drag-over'));
      assert.ok(events.length > 3, 'the moves over the window were heard');
      assert.deepEqual(events.at(-1), {
        event: 'window:drag-drop',
        payload: { paths: [sample, stray], position: { x: 800, y: 450 } },
      });
      // The drop was the shell's: no HTML5 drag event reached the page or the frame under it.
      assert.deepEqual(await driver.executeScript('return window.html5'), []);
      await driver.switchTo().frame(frame);
      try {
        assert.deepEqual(await driver.executeScript('return window.html5'), []);
      } finally {
        await driver.switchTo().defaultContent();
      }
    });

    await t.test('the page reads a dropped file for upload; the guard still refuses one outside the user\'s folders', async () => {
      const read = await invoke(driver, 'read_local_file_for_upload', { path: sample });
      assert.deepEqual(read, { ok: { filename: 'Kick #1 é.wav', bytes: sampleBytes, mime_type: 'audio/wav' } });
      assert.deepEqual(await invoke(driver, 'read_local_file_for_upload', { path: stray }),
        { err: 'File must be in your user folders (Downloads, Documents, Desktop, etc.)' });
    });

    await t.test('files dragged over the window and away again give enter, over and leave', async () => {
      source.lines.length = 0;
      await dragAlong(onSource, [overPage, inWindow(500, 300), onSource]);
      await source.waitFor('end');
      assert.ok(source.lines.includes('failed'), 'nothing took the drop');
      const events = await eventsHeard(driver);
      assert.equal(events[0].event, 'window:drag-enter');
      assert.deepEqual(events[0].payload.paths, [sample, stray]);
      assert.deepEqual(events.at(-1), { event: 'window:drag-leave', payload: null });
      assert.deepEqual(names(events.slice(1, -1)), Array(events.length - 2).fill('window:drag-over'));
      assert.ok(events.length > 2, 'the moves over the window were heard');
    });

    await t.test('a drag of a web link is no file drop and stays the page\'s own', async () => {
      source.stop();
      source = await startTestWindow(dragSource, [10, inner.y, inner.x - 20, 200, 'https://example.test/pack.zip']);
      await dragAlong(onSource, [overPage, inWindow(450, 280)]);
      await source.waitFor('end');
      const html5 = await driver.executeScript('return window.html5');
      assert.deepEqual(await eventsHeard(driver), []);
      assert.ok(html5.some((e) => e.type === 'dragenter'), JSON.stringify(html5));
      const drop = html5.at(-1);
      assert.equal(drop.type, 'drop');
      assert.deepEqual(drop.uris.split('\r\n').filter(Boolean), ['https://example.test/pack.zip']);
    });

    await t.test('a sample dragged out of the window and released on it is no drop', async () => {
      const written = await invoke(driver, 'write_download_file', { filename: 'Loop 01.wav', bytes: [82, 73, 70, 70] });
      await driver.executeScript('window.dragPath = arguments[0]; window.dragReply = null;', written.ok);
      const grip = inWindow(100, 100);
      xdotool('mousemove', grip.x, grip.y);
      xdotool('mousedown', 1);
      const deadline = Date.now() + 5000;
      let reply = null;
      while (!reply && Date.now() < deadline) reply = await driver.executeScript('return window.dragReply');
      assert.deepEqual(reply, { ok: null }, 'the drag out began');
      await moveAlong(grip, [inWindow(400, 250), overFrame]);
      xdotool('mouseup', 1);
      await sleep(500);
      assert.deepEqual(await eventsHeard(driver), []);
      assert.equal(await driver.getCurrentUrl(), `${webApp.origin}/drop`, 'the window still shows the page');
    });
  } finally {
    source?.stop();
    await run.close();
    await webApp.close();
    await otherOrigin.close();
    rmSync(outside, { recursive: true, force: true });
  }
});

test('file drags that name no file the pages can be told of are refused, even on a page that takes no drops', { skip: !existsSync(dragSource) && `no drag source at ${dragSource}` }, async (t) => {
  const webApp = await startStandIn();
  // A page that does not call preventDefault: WebKit would open a drag handed on to it.
  webApp.pages.set('/bare', standInPage('Bare', '<p>No drop zone here.</p>'));
  const run = await launch({ webApp });
  let source;
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/bare`);
    assert.deepEqual(await listen(driver, [...dragEvents, 'test:marker']), { ok: null });
    const inner = await driver.executeScript('return window.__VOSSEL__.window.innerPosition()');
    assert.ok(inner.x >= 200, 'the screen has room left of the window for the drag source');
    const onSource = { x: 10 + (inner.x - 20) / 2, y: inner.y + 100 };
    const overPage = { x: inner.x + 400, y: inner.y + 250 };
    const lists = [
      ['an escaped NUL', ['file:///tmp/a%00.wav']],
      ['an escaped slash', ['file:///tmp/..%2F..%2Fetc%2Fpasswd']],
      ['another machine\'s file', ['file://otherhost/tmp/a.wav']],
      ['a path over 64 KiB', [`file:///tmp/${'a'.repeat(70 * 1024)}.wav`]],
      ['all of them and a web link', ['https://example.test/pack.zip', 'file://otherhost/tmp/a.wav', 'file:///tmp/a%00.wav']],
    ];
    for (const [name, uris] of lists) {
      await t.test(name, async () => {
        source?.stop();
        source = await startTestWindow(dragSource, [10, inner.y, inner.x - 20, 200, ...uris]);
        await dragAlong(onSource, [overPage, { x: overPage.x + 50, y: overPage.y + 30 }]);
        await source.waitFor('end');
        assert.ok(source.lines.includes('failed'), 'nothing took the drop');
        assert.deepEqual(await eventsHeard(driver), []);
        assert.equal(await driver.getCurrentUrl(), `${webApp.origin}/bare`, 'the window still shows the page');
      });
    }
  } finally {
    source?.stop();
    await run.close();
    await webApp.close();
  }
});
