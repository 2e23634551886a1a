// Where the bridge's own script world runs: in the pages whose origin may call, and in no other
// frame, told at once rather than by a call that would never be answered there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { localPage, withForeignCallers } from './harness.mjs';

// Whether the bridge's world takes calls in the current frame. Its listener cancels a call's
// event as it takes it, so dispatching one tells at once; the call, a harmless query, runs only
// where the world is.
const worldTakesCalls = (driver) => driver.executeScript(`
  const call = new CustomEvent('vossel-invoke',
    { detail: '1000000000\\n{}\\nget_download_folder', cancelable: true });
  return !window.dispatchEvent(call);`);

test('the bridge\'s world takes calls in the pages that may call, and in no other frame', () => withForeignCallers(async ({ driver, fromOtherPort, fromForeignFrame }) => {
  assert.equal(await worldTakesCalls(driver), true, 'the web app\'s page');
  await fromForeignFrame(async () => {
    assert.equal(await worldTakesCalls(driver), false, 'a cross-origin frame inside the web app');
  }, async () => {
    assert.equal(await worldTakesCalls(driver), true, 'the web app\'s page around the frame');
  });
  await fromOtherPort(async () => {
    assert.equal(await worldTakesCalls(driver), false, 'the web-app host on another port');
  });
  await driver.get(localPage('offline.html'));
  assert.equal(await worldTakesCalls(driver), true, 'a local page');
}));
