// Dragging a downloaded sample out of the window into another application, with a real pointer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  app, invoke, launch, leaveStartPage, standInPage, startStandIn, startTestWindow, xdotool,
} from './harness.mjs';

const dropTarget = process.env.VOSSEL_DROP_TARGET || resolve(app, '..', 'vossel_drop_target');

// A page of the web app whose grip starts the drag on mousedown, as the web app's own pages do.
const dragPage = standInPage('Drag', `
  <div id="grip" style="position:fixed;left:0;top:0;width:400px;height:300px;background:#444"></div>
  <script>
    document.getElementById('grip').addEventListener('mousedown', (event) => {
      event.preventDefault();
      window.__VOSSEL__.invoke('start_file_drag', { path: window.dragPath }).then(
        (value) => { window.dragReply = { ok: value }; },
        (message) => { window.dragReply = { err: message }; });
    });
  </script>`);

test('a sample dragged from the page drops into another application as its file URI, for copying', { skip: !existsSync(dropTarget) && `no drop target at ${dropTarget}` }, async () => {
  const webApp = await startStandIn();
  webApp.pages.set('/drag', dragPage);
  const run = await launch({ webApp });
  let target;
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    // The target sits to the right of the centred window, level with the grip.
    const window = await driver.manage().window().getRect();
    const screenWidth = await driver.executeScript('return screen.width');
    const size = Math.min(250, screenWidth - (window.x + window.width) - 20);
    assert.ok(size >= 100, 'the screen has room right of the window for the drop target');
    const to = { x: window.x + window.width + 10, y: window.y };
    target = await startTestWindow(dropTarget, [to.x, to.y, size, size]);
    await driver.get(`${webApp.origin}/drag`);
    const written = await invoke(driver, 'write_download_file', { filename: 'Loop 01.wav', bytes: [82, 73, 70, 70] });
    await driver.executeScript('window.dragPath = arguments[0];', written.ok);

    const from = { x: window.x + 100, y: window.y + 100 }; // on the grip
    const drop = { x: to.x + size / 2, y: to.y + size / 2 };
    xdotool('mousemove', from.x, from.y);
    xdotool('mousedown', 1);
    const deadline = Date.now() + 5000;
    let reply = null;
    while (!reply && Date.now() < deadline) reply = await driver.executeScript('return window.dragReply ?? null');
    assert.deepEqual(reply, { ok: null }, 'the command replied once the drag had begun');
    for (let step = 1; step <= 12; step += 1) {
      xdotool('mousemove', Math.round(from.x + (drop.x - from.x) * step / 12),
        Math.round(from.y + (drop.y - from.y) * step / 12));
      await sleep(60);
    }
    await sleep(200);
    xdotool('mouseup', 1);

    const dropDeadline = Date.now() + 5000;
    while (!target.lines.some((l) => l.startsWith('actions')) && Date.now() < dropDeadline) await sleep(50);
    assert.deepEqual(target.lines.slice(1), [
      `uri ${pathToFileURL(written.ok).href}`,
      'actions copy suggested copy',
    ]);
  } finally {
    target?.stop();
    await run.close();
    await webApp.close();
  }
});
