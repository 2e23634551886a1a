// The signals a session ends programs with (logout, shutdown, `kill`, Control-C, a closed
// terminal) end the app as a closed window does: a store change still waiting for its automatic
// save is written, and the app exits with the status of a closed window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { app, appEnvironment, bundleIdentifier, makeHome, startStandIn, trusted } from './harness.mjs';

// The web app's page sets a key on a store that saves five seconds after a change, then tells
// the stand-in, so that the signal follows the change well within those five seconds.
const settingPage = `<!doctype html><html><head><meta charset="utf-8"><title>Setting</title></head><body><script>
  (async () => {
    const store = await window.__VOSSEL__.store.load('closing.json', { autoSave: 5000 });
    await store.set('volume', 7);
    await fetch('/key-set', { method: 'POST' });
  })().catch((error) => fetch('/failed', { method: 'POST', body: String(error) }));
</script></body></html>`;

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} writes a pending automatic save and exits as a closed window does`, async () => {
    const webApp = await startStandIn();
    const home = makeHome();
    const file = join(home, '.local', 'share', bundleIdentifier, 'closing.json');
    let keySet;
    const told = new Promise((done) => { keySet = done; });
    webApp.pages.set('/', settingPage);
    webApp.routes.set('/key-set', (req, res) => { res.end(); keySet('set'); });
    webApp.routes.set('/failed', (req, res) => {
      let text = '';
      req.on('data', (chunk) => { text += chunk; }).on('end', () => { res.end(); keySet(`failed: ${text}`); });
    });
    // Started directly rather than through WebKitWebDriver, so that its exit status is ours to see.
    const child = spawn(resolve(app), [], {
      env: { ...appEnvironment(home), VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin, VOSSEL_TEST_CA_FILE: trusted.certFile },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const exited = new Promise((done) => child.once('exit', (code, by) => done({ code, signal: by })));
    try {
      assert.equal(await Promise.race([told, sleep(30000, 'the page never set its key', { ref: false })]), 'set');
      assert.equal(existsSync(file), false, 'not saved before its time');
      child.kill(signal);
      const ending = await Promise.race([exited, sleep(15000, 'still running', { ref: false })]);
      assert.deepEqual(ending, { code: 0, signal: null });
      assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { volume: 7 });
    } finally {
      child.kill('SIGKILL');
      await webApp.close();
    }
  });
}
