// The one window: where it opens, how small it may get, that it has no title bar, and that
// closing it ends the app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { isRunning, waitForXWindow, withWebApp } from './harness.mjs';

const pageSize = (driver) => driver.executeScript('return [innerWidth, innerHeight]');

// The web process learns the window's new size a moment after the window has it, later still on
// a loaded machine: the page's size, once it reaches `wanted` or the time from the change is up.
async function pageSizeSettles(driver, wanted) {
  const deadline = Date.now() + 5000;
  let size = await pageSize(driver);
  while ((size[0] !== wanted[0] || size[1] !== wanted[1]) && Date.now() < deadline) {
    await sleep(50);
    size = await pageSize(driver);
  }
  return size;
}

// The decorations a window manager is asked to draw: the third field of _MOTIF_WM_HINTS, which
// counts only when the first field's decorations bit (2) is set.
function decorationsAsked(windowId) {
  const text = execFileSync('xprop', ['-id', windowId, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
  const fields = text.split('=')[1].split(',').map((f) => Number.parseInt(f, 16));
  return (fields[0] & 2) === 0 ? 'window manager default' : fields[2];
}

// X requests travel on their own connection, so the property may change a moment after the
// page's call has returned.
async function decorationsSettle(windowId, wanted) {
  const deadline = Date.now() + 3000;
  while (decorationsAsked(windowId) !== wanted && Date.now() < deadline) await sleep(50);
  return decorationsAsked(windowId);
}

const setDecorations = (driver, on) => driver.executeAsyncScript(
  'const done = arguments[1]; window.__VOSSEL__.window.setDecorations(arguments[0]).then(done, done);', on);

test('the window opens at 1280 x 840, centred on the screen, with the page filling it', async () => {
  await withWebApp(async ({ driver }) => {
    const [width, height] = await driver.executeScript('return [screen.width, screen.height]');
    assert.deepEqual(await driver.manage().window().getRect(),
      { x: (width - 1280) / 2, y: (height - 840) / 2, width: 1280, height: 840 });
    assert.deepEqual(await pageSize(driver), [1280, 840]);
  });
});

test('the window asks for no title bar or frame, and the page can turn them on and off again', async () => {
  await withWebApp(async ({ driver }) => {
    const window = await waitForXWindow('VOSSEL ROVARU');
    assert.equal(await decorationsSettle(window, 0), 0);
    assert.equal(await setDecorations(driver, true), null);
    assert.equal(await decorationsSettle(window, 1), 1);
    assert.equal(await setDecorations(driver, false), null);
    assert.equal(await decorationsSettle(window, 0), 0);
  });
});

test('the window cannot be made smaller than 960 x 640', async () => {
  await withWebApp(async ({ driver }) => {
    const cases = [
      [{ width: 500, height: 400 }, { width: 960, height: 640 }],
      [{ width: 1500, height: 500 }, { width: 1500, height: 640 }],
      [{ width: 1000, height: 700 }, { width: 1000, height: 700 }],
    ];
    for (const [asked, got] of cases) {
      await driver.manage().window().setRect(asked);
      const rect = await driver.manage().window().getRect();
      assert.deepEqual({ width: rect.width, height: rect.height }, got, JSON.stringify(asked));
      assert.deepEqual(await pageSizeSettles(driver, [got.width, got.height]), [got.width, got.height]);
    }
  });
});

test('closing the window from the page ends the app', async () => {
  await withWebApp(async (run) => {
    const pid = run.appPid();
    assert.ok(pid && isRunning(pid), 'found the app process');
    // The script's own answer may be lost with the window it ran in; the process decides.
    await run.driver.executeScript('window.__VOSSEL__.window.close(); return null;').catch(() => {});
    const deadline = Date.now() + 10000;
    while (isRunning(pid) && Date.now() < deadline) await sleep(100);
    assert.equal(isRunning(pid), false, 'the app process is gone');
  });
});
