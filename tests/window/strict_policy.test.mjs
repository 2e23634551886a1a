// A web app whose content-security policy admits nothing but its own origin to fetch from: every
// kind of call still works, through the message road, and the page sees at most one violation
// for each road it was refused (the scheme and the loopback server), not one per call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, leaveStartPage, serveStrict, startStandIn } from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage } from './page_calls.mjs';

const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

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
        // A call too large for the fast road, and a raw body, which every command refuses.
        const large = 'x'.repeat(100000);
        await store.set('large', large);
        const same = (await store.get('large')) === large;
        const raw = await bridge.invoke('read_local_file_for_upload', new Uint8Array([1])).catch(String);
        return { folder, colour, payload: await heard, same, raw };`);
      assert.deepEqual(outcome, {
        folder, colour: 'teal', payload: { n: 7 }, same: true,
        raw: 'invalid args `path` for command `read_local_file_for_upload`: command read_local_file_for_upload expected a value for key path but the IPC call used a bytes payload',
      });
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

    await t.test('a download the app makes reports its progress on the message road', async () => {
      const body = randomBytes(2 * 1024 * 1024);
      webApp.routes.set('/files/strict.wav', async (req, res) => {
        if (!(req.headers.cookie ?? '').includes('session=strict')) return res.writeHead(403).end('signed out');
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
        for (let at = 0; at < body.length; at += 256 * 1024) {
          res.write(body.subarray(at, at + 256 * 1024));
          await sleep(30);
        }
        res.end();
      });
      const outcome = await inPage(driver, `
        document.cookie = 'session=strict; path=/; secure';
        const events = [];
        const path = await bridge.download.start({ url: args[0], filename: 'Strict download.wav' }, (event) => events.push(event));
        return { path, events };`, `${webApp.origin}/files/strict.wav`);
      assert.equal(outcome.path, join(folder, 'Strict download.wav'), JSON.stringify(outcome));
      assert.ok(readFileSync(outcome.path).equals(body));
      const [started, ...progress] = outcome.events;
      assert.equal(started.event, 'started');
      assert.ok(progress.length >= 1, JSON.stringify(outcome.events));
      const received = progress.map((event) => event.received);
      assert.deepEqual(received, [...received].sort((a, b) => a - b));
      assert.equal(received.at(-1), body.length);
    });

    await t.test('an event that the shell emits for the window reaches the page', async () => {
      const outcome = await inPage(driver, `
        const heard = new Promise((resolve) => bridge.event.listen('window:resized', ({ payload }) => resolve(payload)));
        await new Promise((resolve) => setTimeout(resolve, 0));
        const size = await bridge.window.innerSize();
        await bridge.window.setSize({ width: size.width - 40, height: size.height - 30 });
        return { heard: await heard, asked: { width: size.width - 40, height: size.height - 30 } };`);
      assert.equal(typeof outcome.heard.width, 'number', JSON.stringify(outcome));
      assert.ok(outcome.heard.width <= outcome.asked.width + 40 && outcome.heard.width !== outcome.asked.width + 40,
        JSON.stringify(outcome));
    });

    await t.test('an event still arrives after the shell has answered an idle ask with nothing', async () => {
      await inPage(driver, `
        window.__late = new Promise((resolve) => bridge.event.listen('strict:late', ({ payload }) => resolve(payload)));
        return null;`);
      // Longer than the shell holds an ask (15 s): the page has asked again since.
      await sleep(17000);
      const payload = await inPage(driver, `
        await bridge.event.emit('strict:late', 'still here');
        return window.__late;`);
      assert.equal(payload, 'still here');
    });

    await t.test('the page saw at most one violation for each road it was refused', async () => {
      const seen = await violations(driver);
      const scheme = seen.filter((line) => line.startsWith('vossel:'));
      const loopback = seen.filter((line) => line.startsWith('https://127.0.0.1'));
      assert.ok(scheme.length <= 1, JSON.stringify(seen));
      assert.ok(loopback.length <= 1, JSON.stringify(seen));
      assert.equal(seen.length, scheme.length + loopback.length, JSON.stringify(seen));
    });

    await t.test('calls that a fresh document starts at the same moment meet each refusal once', async () => {
      serveStrict(webApp, '/strict-again', 'Strict again');
      await driver.get(`${webApp.origin}/strict-again`);
      assert.equal(await driver.getTitle(), 'Strict again');
      const paths = await inPage(driver, `
        return Promise.all([0, 1, 2, 3].map((i) => bridge.invoke('write_download_file',
          { filename: 'Together ' + i + '.wav', bytes: new Uint8Array([82, 73, 70, 70, i]) })));`);
      assert.deepEqual(paths, [0, 1, 2, 3].map((i) => join(folder, `Together ${i}.wav`)));
      for (const [i, path] of paths.entries()) assert.deepEqual([...readFileSync(path)], [82, 73, 70, 70, i]);
      const seen = await violations(driver);
      assert.equal(seen.filter((line) => line.startsWith('vossel:')).length, 1, JSON.stringify(seen));
      assert.equal(seen.filter((line) => line.startsWith('https://127.0.0.1')).length, 1, JSON.stringify(seen));
      assert.equal(seen.length, 2, JSON.stringify(seen));
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});

// The page's own hand on the message road, as a hostile page has it: a message of its own to
// the bridge's world, and the reply's text.
const rawRoad = `
  const road = (kind, fields) => new Promise((resolve) => {
    const id = 'raw' + Math.random();
    const listener = (event) => {
      if (!event.detail.startsWith(id + '\\n')) return;
      window.removeEventListener('vossel-reply', listener);
      resolve(event.detail.slice(id.length + 1));
    };
    window.addEventListener('vossel-reply', listener);
    window.dispatchEvent(new CustomEvent('vossel-road', { detail: id + '\\n' + kind + '\\n' + fields.join('\\n'), cancelable: true }));
  });
  const ticket = async (filename, size) => JSON.parse((await road('ticket',
    [JSON.stringify({ filename, bytes: null }), 'bytes:' + size, 'write_download_file'])).slice(1)).token;`;

test('a cut transfer on the message road leaves no file and the older file intact', async (t) => {
  const webApp = await startStandIn();
  serveStrict(webApp, '/strict');
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/strict`);
    await driver.manage().setTimeouts({ script: 60000 });
    const folder = defaultFolder(home);
    const older = Buffer.from('RIFF older sample');
    const olderPath = (await inPage(driver, `
      return bridge.invoke('write_download_file', { filename: 'Cut.wav', bytes: bytes(args[0]) }, { road: 'message' });`,
    older.toString('base64')));
    assert.equal(olderPath, join(folder, 'Cut.wav'));
    const untouched = () => {
      assert.deepEqual(readdirSync(folder), ['Cut.wav']);
      assert.ok(readFileSync(olderPath).equals(older));
    };
    // Each case: the slices a page sends (offset, last, Base64) after a ticket for `size` bytes,
    // and the reply the last of them must get.
    const b64 = (text) => Buffer.from(text).toString('base64');
    const cases = [
      ['a slice missing', 8, [[0, '0', b64('RIFF')], [6, '1', b64('ab')]], /^eThe call's bytes could not be read: a slice of them is missing$/],
      ['a slice that is not Base64', 8, [[0, '0', 'RIFF*!==']], /^eThe call's bytes could not be read: a slice is not Base64 text$/],
      ['more bytes than announced', 4, [[0, '1', b64('RIFFRIFF')]], /^eThe call's bytes could not be read: the call sent more bytes than its table announced$/],
      ['fewer bytes than announced', 8, [[0, '1', b64('RIFF')]], /^eThe call's bytes could not be read: the call sent 4 of the 8 bytes/],
      ['a slice after the last', 4, [[0, '1', b64('RIFF')], [4, '1', b64('RIFF')]], /^eThe desktop app is not waiting for these bytes/],
    ];
    for (const [name, size, slices, expected] of cases) {
      await t.test(name, async () => {
        const replies = await inPage(driver, `${rawRoad}
          const token = await ticket('Cut.wav', args[0]);
          const replies = [];
          for (const [offset, last, text] of args[1]) replies.push(await road('slice', [token, String(offset), last, text]));
          return replies;`, size, slices);
        assert.match(replies.at(-1), expected, JSON.stringify(replies));
        if (name === 'a slice after the last') assert.match(replies[0], /^o/, 'the write itself lands');
        else untouched();
      });
      if (name === 'a slice after the last') {
        // That write landed in the older file's place; put the older one back for the next case.
        writeFileSync(olderPath, older);
      }
    }

    await t.test('a page that goes away halfway', async () => {
      // The bridge sends the first slice of a Blob and never the second: the page is left while
      // the shell waits for it.
      const started = await inPage(driver, `
        const data = new Uint8Array(6 * 1024 * 1024).fill(7);
        const blob = new Blob([data]);
        let sliced = 0;
        blob.slice = function (...range) {
          const part = Blob.prototype.slice.apply(this, range);
          if (sliced++ >= 1) part.arrayBuffer = () => new Promise(() => {});
          return part;
        };
        bridge.invoke('write_download_file', { filename: 'Cut.wav', bytes: blob }, { road: 'message' });
        await new Promise((resolve) => setTimeout(resolve, 500));
        return sliced;`);
      assert.equal(started, 2);
      await driver.get(`${webApp.origin}/strict`);
      // The shell gives up on the transfer once the page has been silent for its limit (10 s).
      await sleep(12000);
      untouched();
      const again = await inPage(driver, `
        return bridge.invoke('write_download_file', { filename: 'Cut.wav', bytes: new Uint8Array([1, 2]) }, { road: 'message' });`);
      assert.equal(again, olderPath);
      assert.deepEqual([...readFileSync(olderPath)], [1, 2]);
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});
