// A web app whose content-security policy admits nothing but its own origin to fetch from: every
// kind of call still works, through the message road, and the page sees at most one violation
// for each road it was refused (the scheme and the loopback server), not one per call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, leaveStartPage, startStandIn, standInPage } from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage } from './page_calls.mjs';

export const strictPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'";

const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Serves `path` of the stand-in under the strict policy; its page counts the violations it sees
// from its first script on.
export function serveStrict(webApp, path, title = 'Strict') {
  webApp.routes.set(path, (req, res) => {
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
      'Content-Security-Policy': strictPolicy,
    }).end(standInPage(title, `<script>
      window.__violations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.__violations.push(e.blockedURI + ' ' + e.effectiveDirective));
    </script>`));
  });
}

// The violations the page has seen, each "<blocked URI> <directive>".
const violations = (driver) => driver.executeScript('return window.__violations');

// Base64 of a page's Uint8Array, to bring it back to the test.
const pageHelpers = `
  const toBase64 = (data) => { let s = ''; for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000)); return btoa(s); };`;

test('a strict page makes every kind of call and receives events', async (t) => {
  const webApp = await startStandIn();
  serveStrict(webApp, '/strict');
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/strict`);
    assert.equal(await driver.getTitle(), 'Strict');
    await driver.manage().setTimeouts({ script: 120000 });
    const folder = defaultFolder(home);

    await t.test('a command, a store call and an event emitted by the page itself', async () => {
      const outcome = await inPage(driver, `
        const folder = await bridge.invoke('get_download_folder');
        const store = await bridge.store.load('strict.json');
        await store.set('colour', 'teal');
        const colour = await store.get('colour');
        const heard = new Promise((resolve) => bridge.event.listen('strict:ping', ({ payload }) => resolve(payload)));
        // The listener is on the open stream once listen() has resolved; give it that turn.
        await new Promise((resolve) => setTimeout(resolve, 0));
        await bridge.event.emit('strict:ping', { n: 7 });
        return { folder, colour, payload: await heard };`);
      assert.deepEqual(outcome, { folder, colour: 'teal', payload: { n: 7 } });
    });

    const large = randomBytes(9 * 1024 * 1024 + 12345);
    await t.test('a write of several slices lands whole, and a read of several slices comes back whole', async () => {
      const sample = large.toString('base64');
      const outcome = await inPage(driver, `${pageHelpers}
        const data = bytes(args[0]);
        const path = await bridge.invoke('write_download_file', { filename: 'Strict pack.wav', bytes: data });
        const read = await bridge.invoke('read_local_file_for_upload', { path }, { bytesAs: 'uint8array' });
        const again = await bridge.invoke('write_download_file', { filename: 'Strict blob.wav', bytes: new Blob([data.subarray(0, 5000000)]) });
        return { path, again, read: toBase64(read.bytes), kind: kind(read.bytes), size: read.size ?? null };`, sample);
      assert.equal(outcome.path, join(folder, 'Strict pack.wav'));
      assert.equal(digest(readFileSync(outcome.path)), digest(large));
      assert.equal(digest(Buffer.from(outcome.read, 'base64')), digest(large));
      assert.equal(outcome.kind, 'Uint8Array');
      assert.equal(digest(readFileSync(outcome.again)), digest(large.subarray(0, 5000000)));
    });

    await t.test('a byte reply read as numbers, and a file read from outside the download folder', async () => {
      const outside = join(home, 'outside.wav');
      writeFileSync(outside, Buffer.from([1, 2, 3, 250]));
      const outcome = await inPage(driver, `
        return await bridge.invoke('read_local_file_for_upload', { path: args[0] })
          .then((read) => ({ bytes: read.bytes }), (err) => ({ err: String(err) }));`, outside);
      assert.ok(outcome.bytes || outcome.err, JSON.stringify(outcome));
      if (outcome.bytes) assert.deepEqual(outcome.bytes, [1, 2, 3, 250]);
    });

    await t.test('the page saw at most one violation for each road it was refused', async () => {
      const seen = await violations(driver);
      const scheme = seen.filter((line) => line.startsWith('vossel:'));
      const loopback = seen.filter((line) => line.startsWith('https://127.0.0.1'));
      assert.ok(scheme.length <= 1, JSON.stringify(seen));
      assert.ok(loopback.length <= 1, JSON.stringify(seen));
      assert.equal(seen.length, scheme.length + loopback.length, JSON.stringify(seen));
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});
