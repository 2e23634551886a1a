// Large files through the loopback server in the real window: the bytes of a write go into their
// file as they arrive, so a transfer that is cut (by the page or on the wire) leaves the folder
// as it was, and a file at the size limit lands whole; the bytes of a read come from the file
// that passed the checks, as they are sent, and never from another.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  closeSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, renameSync, statSync, truncateSync, writeFileSync,
} from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launch, leaveStartPage, startStandIn } from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage, waitingCall } from './page_calls.mjs';

const MiB = 1024 * 1024;
// The largest file a write accepts.
const kMaxDownloadBytes = 524288000;

const write = (driver, filename, base64) => inPage(driver, `
  return bridge.invoke('write_download_file', { filename: args[0], bytes: bytes(args[1]) });`,
filename, base64);

// Waits until the folder holds exactly `names`, for at most `ms`; returns what it holds then.
async function settledNames(folder, names, ms = 10000) {
  const deadline = Date.now() + ms;
  let found = readdirSync(folder).sort();
  while (JSON.stringify(found) !== JSON.stringify(names) && Date.now() < deadline) {
    await sleep(50);
    found = readdirSync(folder).sort();
  }
  return found;
}

test('a write cut halfway leaves the old file as it was and nothing beside it', async (t) => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    const folder = defaultFolder(home);
    const file = join(folder, 'Cut.wav');
    assert.equal(await write(driver, 'Cut.wav', Buffer.from('old').toString('base64')), file);

    await t.test('on the wire, after half of the bytes', async () => {
      const size = 64 * MiB;
      const ticket = await waitingCall(driver, 'Cut.wav', size);
      assert.match(ticket.token ?? '', /^[0-9a-f]{64}$/, JSON.stringify(ticket));
      // A program that holds the page's ticket sends half of the bytes and then drops the
      // connection: the command has been writing them away all along.
      await new Promise((resolve, reject) => {
        const req = request(ticket.loopback, {
          method: 'POST',
          headers: { Origin: webApp.origin, 'Content-Length': String(size) },
          rejectUnauthorized: false,
        });
        req.on('error', () => resolve());
        req.on('response', () => reject(new Error('the server answered a body that never ended')));
        req.write(randomBytes(size / 2), async () => {
          await sleep(500);
          req.destroy();
          resolve();
        });
      });
      assert.deepEqual(await settledNames(folder, ['Cut.wav'], 2000), ['Cut.wav']);
      assert.equal(readFileSync(file, 'utf8'), 'old');
    });

    await t.test('by the page, aborting its own request', async () => {
      const size = 400 * MiB;
      const ticket = await waitingCall(driver, 'Cut.wav', size);
      const aborted = await inPage(driver, `
        const controller = new AbortController();
        const sent = fetch(args[0], { method: 'POST', body: new Blob([new Uint8Array(args[1])]), signal: controller.signal });
        setTimeout(() => controller.abort(), 150);
        try { const response = await sent; return { status: response.status }; } catch (error) { return { name: error.name }; }`,
      ticket.loopback, size);
      assert.deepEqual(aborted, { name: 'AbortError' });
      assert.deepEqual(await settledNames(folder, ['Cut.wav'], 2000), ['Cut.wav']);
      assert.equal(readFileSync(file, 'utf8'), 'old');
    });

    // The server still takes the next call whole.
    assert.equal(await write(driver, 'Cut.wav', Buffer.from('new').toString('base64')), file);
    assert.equal(readFileSync(file, 'utf8'), 'new');
    assert.deepEqual(readdirSync(folder).sort(), ['Cut.wav']);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('a file at the size limit lands whole, replacing the old one', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.manage().setTimeouts({ script: 300000 });
    const folder = defaultFolder(home);
    const file = join(folder, 'Pack.wav');
    assert.equal(await write(driver, 'Pack.wav', Buffer.from('old').toString('base64')), file);
    // The page repeats one random MiB with a running number in its first bytes, so that a lost,
    // repeated or misplaced MiB shows.
    const block = randomBytes(MiB);
    const written = await inPage(driver, `
      const block = bytes(args[0]);
      const all = new Uint8Array(args[1]);
      for (let at = 0, n = 0; at < all.length; at += block.length, n += 1) {
        all.set(block.subarray(0, Math.min(block.length, all.length - at)), at);
        new DataView(all.buffer).setUint32(at, n);
      }
      return bridge.invoke('write_download_file', { filename: 'Pack.wav', bytes: all });`,
    block.toString('base64'), kMaxDownloadBytes);
    assert.equal(written, file);
    assert.equal(statSync(file).size, kMaxDownloadBytes);
    const fd = openSync(file, 'r');
    try {
      const got = Buffer.alloc(MiB);
      for (let n = 0; n * MiB < kMaxDownloadBytes; n += 1) {
        const count = readSync(fd, got, 0, MiB, n * MiB);
        const wanted = Buffer.from(block.subarray(0, count));
        wanted.writeUInt32BE(n, 0);
        if (!got.subarray(0, count).equals(wanted)) assert.fail(`MiB ${n} differs`);
      }
    } finally {
      closeSync(fd);
    }
    assert.deepEqual(readdirSync(folder).sort(), ['Pack.wav']);
  } finally {
    await run.close();
    await webApp.close();
  }
});

// A read whose call waits under its ticket: the page's bridge asks for the ticket and is then
// kept from sending the request that fetches the bytes (its JSON.parse of the ticket throws), so
// that this test can send that request itself and read the reply at its own pace.
const heldRead = (driver, path) => inPage(driver, `
  const parse = JSON.parse;
  return new Promise((resolve) => {
    JSON.parse = (text) => {
      JSON.parse = parse;
      resolve(parse(text));
      throw new Error('held by the test');
    };
    bridge.invoke('read_local_file_for_upload', { path: args[0] }, { bytesAs: 'uint8array' })
      .catch(() => { JSON.parse = parse; });
  });`, path);

// Fetches a held read's reply as the page would, but stops after its first bytes until
// `meanwhile` has run. Resolves with the reply's headers, the bytes that came and whether the
// connection ended before the announced length.
function readSlowly(ticket, origin, meanwhile) {
  return new Promise((resolve, reject) => {
    const req = request(ticket.loopback, { method: 'POST', headers: { Origin: origin }, rejectUnauthorized: false });
    req.on('error', reject);
    req.on('response', (res) => {
      const chunks = [];
      let started = false;
      res.on('data', (chunk) => {
        chunks.push(chunk);
        if (started) return;
        started = true;
        res.pause();
        // The server has sent what the connection's buffers hold and waits; the rest is still in
        // the file when `meanwhile` runs.
        sleep(300).then(meanwhile).then(() => res.resume(), reject);
      });
      const finish = (cut) => resolve({ headers: res.headers, bytes: Buffer.concat(chunks), cut });
      res.on('end', () => finish(false));
      res.on('aborted', () => finish(true));
      res.on('error', () => finish(true));
    });
    req.end();
  });
}

test('a read sends the bytes of the file that passed the checks, and only those', async (t) => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    const folder = defaultFolder(home);
    const file = join(folder, 'Loop.wav');
    const size = 64 * MiB;
    const original = randomBytes(size);
    mkdirSync(folder, { recursive: true });

    await t.test('a file put in its name while it is sent is not what is sent', async () => {
      writeFileSync(file, original);
      const ticket = await heldRead(driver, file);
      assert.match(ticket.token ?? '', /^[0-9a-f]{64}$/, JSON.stringify(ticket));
      const other = join(folder, 'Other.wav');
      const reply = await readSlowly(ticket, webApp.origin, () => {
        writeFileSync(other, randomBytes(size));
        renameSync(other, file);
      });
      assert.equal(reply.headers['vossel-parts'], `bytes:${size}`);
      assert.deepEqual(JSON.parse(decodeURIComponent(reply.headers['vossel-reply'])),
        { filename: 'Loop.wav', bytes: null, mime_type: 'audio/wav' });
      assert.equal(reply.cut, false);
      assert.equal(reply.bytes.length, size);
      assert.ok(reply.bytes.equals(original), 'the bytes sent are not the checked file\'s');
    });

    await t.test('a file cut short while it is sent ends the reply early', async () => {
      writeFileSync(file, original);
      const ticket = await heldRead(driver, file);
      const reply = await readSlowly(ticket, webApp.origin, () => truncateSync(file, 0));
      assert.equal(reply.cut, true);
      assert.ok(reply.bytes.length < size, `${reply.bytes.length} bytes came`);
      assert.ok(reply.bytes.equals(original.subarray(0, reply.bytes.length)), 'the bytes that came are not the file\'s');
    });

    await t.test('a reader that goes away halfway leaves the file and the server as they were', async () => {
      writeFileSync(file, original);
      const ticket = await heldRead(driver, file);
      await new Promise((resolve, reject) => {
        const req = request(ticket.loopback, { method: 'POST', headers: { Origin: webApp.origin }, rejectUnauthorized: false });
        req.on('error', () => resolve());
        req.on('response', (res) => {
          res.once('data', () => { req.destroy(); resolve(); });
          res.on('error', () => resolve());
        });
        req.end();
        setTimeout(() => reject(new Error('no reply came')), 30000).unref();
      });
      assert.ok(readFileSync(file).equals(original));
      const whole = await inPage(driver, `
        const reply = await bridge.invoke('read_local_file_for_upload', { path: args[0] }, { bytesAs: 'uint8array' });
        let sum = 0;
        for (let i = 0; i < reply.bytes.length; i += 4096) sum = (sum + reply.bytes[i]) % 65521;
        return { length: reply.bytes.length, sum };`, file);
      let sum = 0;
      for (let i = 0; i < size; i += 4096) sum = (sum + original[i]) % 65521;
      assert.deepEqual(whole, { length: size, sum });
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});
