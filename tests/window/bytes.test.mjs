// Whole files through invoke: byte arrays as Uint8Array, ArrayBuffer, Blob or plain numbers, on
// every road (the loopback server, the scheme, the JSON text), give the same values; the decoder's
// messages stay; and the loopback server takes nothing but the bytes of a waiting call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { request } from 'node:https';
import { connect } from 'node:net';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import {
  invoke, launch, leaveStartPage, localPage, startStandIn, standInPage,
} from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage, waitingCall } from './page_calls.mjs';

const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');

const arrays = [
  ['empty', Buffer.alloc(0)],
  ['one byte', Buffer.from([7])],
  ['all 255', Buffer.alloc(4096, 255)],
  ['mixed', Buffer.from([0, 1, 9, 10, 99, 100, 127, 128, 200, 254, 255, 0])],
  ['1 MiB random', randomBytes(1048576)],
];

// Each way a page may hand over bytes, on each road that takes them.
const writes = [
  ['Uint8Array', 'auto'], ['Uint8Array', 'loopback'], ['Uint8Array', 'scheme'],
  ['Uint8Array view', 'auto'], ['Uint8Array view', 'scheme'],
  ['ArrayBuffer', 'auto'], ['ArrayBuffer', 'scheme'],
  ['Blob', 'auto'], ['Blob', 'scheme'], ['typed Blob', 'loopback'],
  ['numbers', 'auto'], ['numbers', 'scheme'], ['numbers', 'json'], ['Uint8Array', 'json'],
];

test('byte arrays keep their values on every road, both ways', async (t) => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    assert.equal((await leaveStartPage(driver)).url, `${webApp.origin}/`);
    await driver.manage().setTimeouts({ script: 120000 });
    for (const [name, array] of arrays) {
      await t.test(name, async () => {
        const written = await inPage(driver, `
          const [base64, writes] = args;
          const data = bytes(base64);
          const make = {
            'Uint8Array': () => data,
            // The view's own bytes, not the whole buffer around them, must travel.
            'Uint8Array view': () => { const around = new Uint8Array(data.length + 8); around.set(data, 3); return around.subarray(3, 3 + data.length); },
            'ArrayBuffer': () => data.slice().buffer,
            'Blob': () => new Blob([data]),
            // A type that is not a simple one makes the loopback request ask for a preflight.
            'typed Blob': () => new Blob([data], { type: 'audio/wav' }),
            'numbers': () => Array.from(data),
          };
          const results = [];
          for (const [form, road] of writes) {
            const filename = form.replaceAll(' ', '-') + '.' + road + '.wav';
            try {
              results.push({ ok: await bridge.invoke('write_download_file', { filename, bytes: make[form]() }, { road }) });
            } catch (message) {
              results.push({ err: String(message) });
            }
          }
          return results;`, array.toString('base64'), writes);
        for (const [index, [form, road]] of writes.entries()) {
          const file = join(defaultFolder(home), `${form.replaceAll(' ', '-')}.${road}.wav`);
          assert.deepEqual(written[index], { ok: file }, `${form} on ${road}`);
          assert.equal(digest(readFileSync(file)), digest(array), `${form} on ${road}`);
        }

        // The JSON text road's reply is the reference; the other forms must equal it.
        const path = join(defaultFolder(home), 'Uint8Array.auto.wav');
        const read = await inPage(driver, `
          const [path] = args;
          const call = (options) => bridge.invoke('read_local_file_for_upload', { path }, options);
          const reference = await call({ road: 'json' });
          const forms = {};
          for (const road of ['auto', 'loopback', 'scheme']) {
            const numbers = await call({ road });
            const typed = await call({ road, bytesAs: 'uint8array' });
            forms[road] = {
              numbers, numbersKind: kind(numbers.bytes),
              typed: { ...typed, bytes: Array.from(typed.bytes) }, typedKind: kind(typed.bytes),
              // A single byte array is a whole buffer of its own, not a view into a larger one.
              typedBuffer: typed.bytes.buffer.byteLength === typed.bytes.length && typed.bytes.byteOffset === 0,
            };
          }
          return { reference, forms };`, path);
        assert.deepEqual(read.reference, { filename: 'Uint8Array.auto.wav', bytes: [...array], mime_type: 'audio/wav' });
        for (const [road, form] of Object.entries(read.forms)) {
          assert.deepEqual(form.numbers, read.reference, `numbers on ${road}`);
          assert.equal(form.numbersKind, 'Array', road);
          assert.deepEqual(form.typed, read.reference, `Uint8Array on ${road}`);
          assert.equal(form.typedKind, 'Uint8Array', road);
          assert.equal(form.typedBuffer, true, road);
        }
      });
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('arrays that are not all bytes, and raw bodies, get the messages they always got', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const invalid = 'invalid args `bytes` for command `write_download_file`: ';
    const rawBody = 'invalid args `filename` for command `write_download_file`: command ' +
      'write_download_file expected a value for key filename but the IPC call used a bytes payload';
    const cases = [
      ['[1, 256]', '[1, 256]', `${invalid}invalid value: integer \`256\`, expected u8`],
      ['[1.5]', '[1.5]', `${invalid}invalid type: floating point \`1.5\`, expected u8`],
      ['["1"]', '["1"]', `${invalid}invalid type: string "1", expected u8`],
      ['[-1]', '[-1]', `${invalid}invalid value: integer \`-1\`, expected u8`],
      ['a hole', '[1, , 2]', `${invalid}invalid type: null, expected u8`],
      ['an object', '{ 0: 1, length: 1 }', `${invalid}invalid type: map, expected a sequence`],
    ];
    for (const road of ['auto', 'loopback', 'scheme', 'json']) {
      for (const [name, source, message] of cases) {
        const outcome = await inPage(driver, `
          const [road] = args;
          return bridge.invoke('write_download_file', { filename: 'bad.wav', bytes: ${source} }, { road })
            .then((ok) => ({ ok }), (err) => ({ err }));`, road);
        assert.deepEqual(outcome, { err: message }, `${name} on ${road}`);
      }
      for (const raw of ['new Uint8Array([1, 2])', 'new Uint8Array([1, 2]).buffer', 'new Blob([new Uint8Array([1, 2])])']) {
        const outcome = await inPage(driver, `
          const [road] = args;
          return bridge.invoke('write_download_file', ${raw}, { road }).then((ok) => ({ ok }), (err) => ({ err }));`, road);
        assert.deepEqual(outcome, { err: rawBody }, `${raw} on ${road}`);
      }
    }
    assert.equal(existsSync(join(defaultFolder(home), 'bad.wav')), false);
    // A byte array where a command wants text fails as the same array of numbers does.
    assert.deepEqual(await inPage(driver, `
      return bridge.invoke('read_local_file_for_upload', { path: new Uint8Array([47]) })
        .then((ok) => ({ ok }), (err) => ({ err }));`),
    { err: 'invalid args `path` for command `read_local_file_for_upload`: invalid type: sequence, expected a string' });
    assert.deepEqual(await inPage(driver, `
      return bridge.invoke('get_download_folder', {}, { road: 'sideways' }).then((ok) => ({ ok }), (err) => ({ err }));`),
    { err: 'Unknown road sideways: use auto, loopback, scheme, message or json' });
    // Arguments JSON cannot write reject with a message string, like every other failure.
    const unwritable = await inPage(driver, `
      const looped = {}; looped.self = looped;
      const outcome = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err, kind: typeof err }));
      return [await outcome(bridge.invoke('get_download_folder', { big: 1n })),
              await outcome(bridge.invoke('get_download_folder', looped)),
              await outcome(bridge.event.emit('test:unwritable', { big: 1n }))];`);
    for (const reply of unwritable) {
      assert.equal(reply.kind, 'string', JSON.stringify(reply));
      assert.match(reply.err, /^The arguments cannot be sent: /);
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

// Sends a POST to the loopback server from here, as any local program could.
function postFromOutside(url, origin, body) {
  return new Promise((resolve, reject) => {
    const headers = origin ? { Origin: origin } : {};
    const req = request(url, { method: 'POST', headers, rejectUnauthorized: false }, (res) => {
      let text = '';
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, text, allowOrigin: res.headers['access-control-allow-origin'] }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

test('the loopback server takes only the bytes of a waiting call, once, from its page', async () => {
  const webApp = await startStandIn();
  const otherPort = await startStandIn();
  webApp.pages.set('/frames', standInPage('Frames', `<iframe id="foreign" src="${otherPort.origin}/frame"></iframe>`));
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const ticketFor = (filename) => waitingCall(driver, filename);

    const ticket = await ticketFor('Ticket.wav');
    // A second call waiting keeps the server listening while the first one's token is tried again.
    const short = await ticketFor('Short.wav');
    const url = new URL(ticket.loopback);
    assert.equal(new URL(short.loopback).port, url.port);
    assert.equal(url.protocol, 'https:');
    assert.equal(url.hostname, '127.0.0.1');
    assert.equal(url.pathname, `/bytes/${ticket.token}`);
    assert.match(ticket.token, /^[0-9a-f]{64}$/);

    // Another program on this machine: no origin, or a forged one that is not the page's.
    const unknown = 'The desktop app is not waiting for these bytes (the call is unknown, already answered or expired)';
    assert.deepEqual(await postFromOutside(ticket.loopback, null, 'abc'), { status: 403, text: unknown, allowOrigin: undefined });
    assert.deepEqual(await postFromOutside(ticket.loopback, 'https://elsewhere.example', 'abc'),
      { status: 403, text: unknown, allowOrigin: 'https://elsewhere.example' });
    const guessed = `${url.origin}/bytes/${'0'.repeat(64)}`;
    assert.equal((await postFromOutside(guessed, webApp.origin, 'abc')).status, 403);

    // The page's own bytes are taken once; the same token again is refused.
    const twice = await inPage(driver, `
      const send = () => fetch(args[0], { method: 'POST', body: new Uint8Array([1, 2, 3]) })
        .then(async (response) => ({ status: response.status, text: await response.text() }));
      return [await send(), await send()];`, ticket.loopback);
    assert.deepEqual(twice, [
      { status: 200, text: JSON.stringify(join(defaultFolder(home), 'Ticket.wav')) },
      { status: 403, text: unknown },
    ]);
    assert.deepEqual([...readFileSync(join(defaultFolder(home), 'Ticket.wav'))], [1, 2, 3]);
    // Bytes that do not match the table are refused and the command does not run.
    assert.deepEqual(await inPage(driver, `
      const response = await fetch(args[0], { method: 'POST', body: new Uint8Array([1, 2]) });
      return { status: response.status, text: await response.text() };`, short.loopback),
    { status: 400, text: "The call's bytes could not be read: the call sent 2 of the 3 bytes that its table announced" });
    assert.equal(existsSync(join(defaultFolder(home), 'Short.wav')), false);

    // With no call waiting any more, nothing listens.
    const deadline = Date.now() + 10000;
    while (await portOpen(Number(url.port)) && Date.now() < deadline) await sleep(100);
    assert.equal(await portOpen(Number(url.port)), false, 'the server still listens with no call waiting');

    // A frame that may not call gets no ticket.
    await driver.get(`${webApp.origin}/frames`);
    await driver.switchTo().frame(await driver.findElement(By.id('foreign')));
    try {
      assert.deepEqual(await invoke(driver, 'write_download_file', { filename: 'Refused.wav', bytes: [1, 2] }),
        { err: 'Command write_download_file not allowed by ACL' });
      assert.deepEqual(await invoke(driver, 'read_local_file_for_upload', { path: join(defaultFolder(home), 'Ticket.wav') }),
        { err: 'Command read_local_file_for_upload not allowed by ACL' });
    } finally {
      await driver.switchTo().defaultContent();
    }
    assert.equal(existsSync(join(defaultFolder(home), 'Refused.wav')), false);
  } finally {
    await run.close();
    await webApp.close();
    await otherPort.close();
  }
});

test('a page whose policy keeps it from the loopback server sends its bytes through the scheme', async () => {
  const webApp = await startStandIn();
  // The web app's own policy may name the servers it talks to; the app's server is not one.
  webApp.routes.set('/strict', (req, res) => {
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': "connect-src 'self' vossel:",
    }).end(standInPage('Strict'));
  });
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/strict`);
    assert.equal(await driver.getTitle(), 'Strict');
    const outcome = await inPage(driver, `
      const data = new Uint8Array([82, 73, 70, 70]);
      const forced = await bridge.invoke('write_download_file', { filename: 'Forced.wav', bytes: data }, { road: 'loopback' })
        .then((ok) => ({ ok }), (err) => ({ err: String(err) }));
      const path = await bridge.invoke('write_download_file', { filename: 'Strict.wav', bytes: data });
      const read = await bridge.invoke('read_local_file_for_upload', { path }, { bytesAs: 'uint8array' });
      return { forced, path, read: Array.from(read.bytes) };`);
    assert.match(outcome.forced.err, /^The desktop app did not answer: /);
    assert.equal(existsSync(join(defaultFolder(home), 'Forced.wav')), false);
    assert.equal(outcome.path, join(defaultFolder(home), 'Strict.wav'));
    assert.deepEqual(outcome.read, [82, 73, 70, 70]);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('the local pages reach the loopback server under their own policy', async () => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // stay on the offline page
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    const sample = randomBytes(64 * 1024);
    const path = join(defaultFolder(home), 'Local.wav');
    const outcome = await inPage(driver, `
      const [base64, path] = args;
      const written = await bridge.invoke('write_download_file', { filename: 'Local.wav', bytes: bytes(base64) }, { road: 'loopback' });
      const read = await bridge.invoke('read_local_file_for_upload', { path }, { road: 'loopback', bytesAs: 'uint8array' });
      let text = '';
      for (const byte of read.bytes) text += String.fromCharCode(byte);
      return { written, read: btoa(text) };`, sample.toString('base64'), path);
    assert.equal(outcome.written, path);
    assert.equal(outcome.read, sample.toString('base64'));
  } finally {
    await run.close();
    await webApp.close();
  }
});
