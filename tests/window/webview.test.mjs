// The page's webview: what it can learn of the webviews, and WebKit's developer tools, which a
// release build opens only when the app was started with --devtools.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { localPage, withWebApp } from './harness.mjs';
import { call } from './page_calls.mjs';

// WebKit docks the inspector along the bottom of the webview, so while it is there the page's
// own viewport is shorter than the window.
const viewportHeight = (driver) => driver.executeScript('return innerHeight');

async function inspectorDocked(driver, wanted) {
  const deadline = Date.now() + 20000;
  const docked = async () => (await viewportHeight(driver)) < 840;
  while ((await docked()) !== wanted && Date.now() < deadline) await sleep(100);
  return docked();
}

test('the webview queries answer from a local page and from the web app', async (t) => {
  await withWebApp(async ({ driver }) => {
    for (const [caller, url] of [['the web app', null], ['a local page', localPage('offline.html')]]) {
      await t.test(caller, async () => {
        if (url) await driver.get(url);
        assert.deepEqual(await call(driver, 'webview.list'), { ok: [{ label: 'main', windowLabel: 'main' }] });
        assert.deepEqual(await call(driver, 'webview.position'), { ok: { x: 0, y: 0 } });
        assert.deepEqual(await call(driver, 'webview.size'), { ok: { width: 1280, height: 840 } });
      });
    }
    await driver.manage().window().setRect({ width: 1000, height: 700 });
    assert.deepEqual(await call(driver, 'webview.size'), { ok: { width: 1000, height: 700 } });
  });
});

test('the developer tools open and close from the page in a test build', async () => {
  await withWebApp(async ({ driver }) => {
    assert.deepEqual(await call(driver, 'webview.isDevtoolsOpen'), { ok: false });
    assert.deepEqual(await call(driver, 'webview.toggleDevtools'), { ok: true });
    assert.equal(await inspectorDocked(driver, true), true, 'the inspector is docked in the webview');
    assert.deepEqual(await call(driver, 'webview.isDevtoolsOpen'), { ok: true });
    // The webview still fills the window; the inspector lives inside it.
    assert.deepEqual(await call(driver, 'webview.size'), { ok: { width: 1280, height: 840 } });
    assert.deepEqual(await call(driver, 'webview.toggleDevtools'), { ok: false });
    assert.equal(await inspectorDocked(driver, false), false, 'the inspector has gone');
    assert.equal(await viewportHeight(driver), 840);
    assert.deepEqual(await call(driver, 'webview.isDevtoolsOpen'), { ok: false });
  });
});

test('decided as in a release build, the developer tools open only with --devtools', async (t) => {
  const asRelease = { VOSSEL_TEST_DEVTOOLS_AS_RELEASE: '1' };
  await t.test('without the switch the call is refused', async () => {
    await withWebApp(async ({ driver }) => {
      assert.deepEqual(await call(driver, 'webview.toggleDevtools'),
        { err: 'The developer tools are turned off; start the app with --devtools to use them' });
      assert.deepEqual(await call(driver, 'webview.isDevtoolsOpen'), { ok: false });
      assert.equal(await viewportHeight(driver), 840, 'nothing was docked in the webview');
    }, { env: asRelease });
  });
  await t.test('with the switch they open', async () => {
    await withWebApp(async ({ driver }) => {
      assert.deepEqual(await call(driver, 'webview.toggleDevtools'), { ok: true });
      assert.equal(await inspectorDocked(driver, true), true, 'the inspector is docked in the webview');
    }, { env: asRelease, args: ['--devtools'] });
  });
});
