// The bounds that keep a page or another program on this machine within its share, each probed
// right at its edge and alone: the nesting limit of a command's arguments, the life of a silent
// connection to the loopback server, the connection cap that must spare the page's own call, and
// the origin that a waiting call's bytes must come from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';
import { connect as connectTls } from 'node:tls';
import { By } from 'selenium-webdriver';
import { launch, leaveStartPage, standInPage, startStandIn, withWebApp } from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage, waitingCall } from './page_calls.mjs';

const unknownByteCall =
  'The desktop app is not waiting for these bytes (the call is unknown, already answered or expired)';

test('a command\'s argument nests one level less than the limit, the argument object being the first', () => withWebApp(async (run) => {
  const { driver } = run;
  // The page hands the bridge JSON text of its own for the next call (JSON.stringify would give
  // up long before such depths); a long second key sends the same call on the scheme instead of
  // the bridge's world.
  const replies = await inPage(driver, `
    const send = (text) => {
      const stringify = JSON.stringify;
      JSON.stringify = () => { JSON.stringify = stringify; return text; };
      return bridge.invoke('sync_offline_downloads', {}).then((value) => ({ ok: value }), (message) => ({ err: message }));
    };
    const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);
    const replies = {};
    for (const [road, tail] of [['world', ''], ['scheme', ',"padding":"' + 'x'.repeat(70000) + '"']]) {
      replies[road] = {
        below: await send('{"entries":' + deep(511) + tail + '}'),
        at: await send('{"entries":' + deep(512) + tail + '}'),
      };
    }
    return replies;`);
  const prefix = 'invalid args `entries` for command `sync_offline_downloads`: ';
  for (const road of ['world', 'scheme']) {
    // 511 levels under the argument object fit: the value is read, and refused for its type.
    assert.ok(String(replies[road].below.err).startsWith(`${prefix}invalid type`), `${road}: ${JSON.stringify(replies[road].below)}`);
    // 512 do not: the 512th bracket of the value, at column 11 + 512, is the 513th level.
    assert.deepEqual(replies[road].at, { err: `${prefix}recursion limit exceeded at line 1 column 523` }, road);
  }
}));

// When `socket` is closed by the other side, measured from its event `from` (its connection,
// or the end of its TLS handshake): {lifeMs}, or {neverStarted} with the error.
function lifetime(socket, from) {
  return new Promise((done) => {
    let startedAt = null;
    socket.on(from, () => { startedAt = performance.now(); });
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.on('close', () => done(startedAt === null
      ? { neverStarted: true }
      : { lifeMs: performance.now() - startedAt }));
  });
}

test('the loopback server ends a silent connection within its handshake limit, and a handshake that sends nothing within its idle limit', () => withWebApp(async (run) => {
  const { driver } = run;
  // A waiting call keeps the server listening; another program learns its port.
  const ticket = await waitingCall(driver, 'Waiting.wav');
  const port = Number(new URL(ticket.loopback).port);
  // The documented limits: 2 seconds to send the first bytes and finish the handshake, then
  // 10 seconds on which nothing moves. The margin is the server thread's lateness on a loaded
  // machine; either limit raised far past it, or dropped, fails the test.
  const handshakeLimitMs = 2000;
  const idleLimitMs = 10000;
  const marginMs = 1500;
  const bounded = (life) => Promise.race([life, sleep(idleLimitMs + 3 * marginMs, { outlived: true })]);
  const [silent, handshaken] = await Promise.all([
    bounded(lifetime(connect(port, '127.0.0.1'), 'connect')),
    // The certificate is one only the app's webview trusts; this client takes it unchecked.
    bounded(lifetime(connectTls({ port, host: '127.0.0.1', rejectUnauthorized: false }), 'secureConnect')),
  ]);
  assert.ok(silent.lifeMs !== undefined, `the silent connection: ${JSON.stringify(silent)}`);
  assert.ok(silent.lifeMs <= handshakeLimitMs + marginMs, `a silent connection lived ${silent.lifeMs} ms`);
  assert.ok(silent.lifeMs >= handshakeLimitMs - 200, `a silent connection was closed after ${silent.lifeMs} ms only`);
  assert.ok(handshaken.lifeMs !== undefined, `the handshaken connection: ${JSON.stringify(handshaken)}`);
  assert.ok(handshaken.lifeMs <= idleLimitMs + marginMs, `a handshaken silent connection lived ${handshaken.lifeMs} ms`);
  assert.ok(handshaken.lifeMs >= idleLimitMs - 1000,
    `a handshaken connection was closed after ${handshaken.lifeMs} ms only`);
}));

test('silent connections opened while the page\'s own byte calls run close none of those calls', (t) => withWebApp(async (run) => {
  const { driver, home } = run;
  await driver.manage().setTimeouts({ script: 120000 });
  const ticket = await waitingCall(driver, 'Waiting.wav');
  const port = Number(new URL(ticket.loopback).port);
  // Another program opens connections that never speak, 10 every 20 ms, for as long as the
  // page's calls run: some 500 a second, far past the server's cap of 64, so that each new one
  // pushes out an older one that never spoke. The page's connections speak at once, and its
  // calls go through. (The order in which the cap pushes connections out is tested on its own
  // below: the moment in which a page's connection has spoken but not finished its handshake is
  // too short to be hit on purpose from here.)
  const size = 64 << 20;
  const open = new Set();
  let opened = 0;
  let flooding = true;
  const flood = (async () => {
    while (flooding) {
      for (let i = 0; i < 10 && open.size < 300; i += 1) {
        const socket = connect(port, '127.0.0.1');
        open.add(socket);
        opened += 1;
        socket.on('error', () => {});
        socket.on('close', () => open.delete(socket));
      }
      await sleep(20);
    }
  })();
  let calls;
  try {
    calls = await inPage(driver, `
      const [size, count] = args;
      const started = performance.now();
      const big = new Uint8Array(size);
      for (let i = 0; i < size; i += 4096) big[i] = (i / 4096) & 255;
      const outcome = (promise) => promise.then((value) => ({ ok: value }), (message) => ({ err: String(message) }));
      const written = [];
      for (let i = 0; i < count; i += 1) {
        written.push(await outcome(bridge.invoke('write_download_file', { filename: 'Big ' + i + '.wav', bytes: big },
          { road: 'loopback' })));
      }
      const read = [];
      for (const { ok: path } of written) {
        if (!path) continue;
        const reply = await outcome(bridge.invoke('read_local_file_for_upload', { path },
          { road: 'loopback', bytesAs: 'uint8array' }));
        read.push(reply.ok ? { ok: reply.ok.bytes.length, first: reply.ok.bytes[4096] } : reply);
      }
      return { written, read, ms: Math.round(performance.now() - started) };`, size, 2);
  } finally {
    flooding = false;
    await flood;
    for (const socket of open) socket.destroy();
  }
  const paths = [0, 1].map((i) => join(defaultFolder(home), `Big ${i}.wav`));
  assert.deepEqual(calls.written, paths.map((path) => ({ ok: path })));
  assert.deepEqual(calls.read, paths.map(() => ({ ok: size, first: 1 })));
  for (const path of paths) assert.equal(statSync(path).size, size);
  // The pressure was real: far more connections than the server's cap of 64 came meanwhile.
  assert.ok(opened > 64 * 4, `only ${opened} silent connections were opened`);
  t.diagnostic(`${opened} silent connections were opened during the calls, ${calls.ms} ms`);
}));

test('the connection cap pushes out connections that never spoke, before one that has begun its handshake', () => withWebApp(async (run) => {
  const { driver } = run;
  const ticket = await waitingCall(driver, 'Waiting.wav');
  const port = Number(new URL(ticket.loopback).port);
  const cap = 64;
  const silentCount = 150;
  // A client that sends the first bytes of a TLS handshake and then stalls, as a page's
  // connection is for a moment: it has spoken, and its handshake is under way.
  const begun = connect(port, '127.0.0.1');
  let silentClosed = 0;
  const begunLife = new Promise((done) => {
    let openedAt = null;
    begun.on('connect', () => {
      openedAt = performance.now();
      // A handshake record's header announcing 512 bytes, and the first of them.
      begun.write(Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01]));
    });
    begun.on('error', () => {});
    begun.on('close', () => done({ lifeMs: performance.now() - openedAt, silentClosedBefore: silentClosed }));
  });
  // The server sees those bytes at once; then come far more silent connections than the cap.
  await sleep(300);
  const silent = Array.from({ length: silentCount }, () => {
    const socket = connect(port, '127.0.0.1');
    socket.on('error', () => {});
    socket.on('close', () => { silentClosed += 1; });
    return socket;
  });
  try {
    const life = await Promise.race([begunLife, sleep(10000, { outlived: true })]);
    // Room was made from the silent ones, so the begun one was not pushed out: it lasted until
    // its handshake limit of 2 s, by which time every silent one beyond the cap was gone.
    assert.ok(life.silentClosedBefore >= silentCount - cap,
      `the begun connection closed after ${life.lifeMs} ms, when only ${life.silentClosedBefore} silent ones had gone`);
    assert.ok(life.lifeMs >= 1800 && life.lifeMs <= 3500, `the begun connection lived ${life.lifeMs} ms`);
  } finally {
    begun.destroy();
    for (const socket of silent) socket.destroy();
  }
}));

test('the bytes of a waiting call are refused from any origin but the one that asked, on both roads', async () => {
  const webApp = await startStandIn();
  // A second permitted origin in the same window: everything about its request is right but the
  // Origin its browser states.
  const secondary = await startStandIn({ name: '127.0.0.1' });
  webApp.pages.set('/frames', standInPage('Frames', `<iframe id="secondary" src="${secondary.origin}/frame"></iframe>`));
  const run = await launch({ webApp, secondary });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/frames`);
    assert.equal(await driver.getTitle(), 'Frames');
    const ticket = await waitingCall(driver, 'Waiting.wav');
    assert.match(ticket.token, /^[0-9a-f]{64}$/);
    await driver.switchTo().frame(await driver.findElement(By.id('secondary')));
    let replies;
    try {
      // The frame's own bridge takes a ticket of its own and sends its bytes, marked as the
      // bridge marks them, to the web app's waiting call: the page swaps the ticket as the bridge
      // reads it.
      replies = await inPage(driver, `
        const [ticket] = args;
        const replies = {};
        for (const road of ['scheme', 'loopback']) {
          const parse = JSON.parse;
          JSON.parse = (text) => {
            JSON.parse = parse;
            parse(text);
            return { token: ticket.token, loopback: road === 'loopback' ? ticket.loopback : null };
          };
          replies[road] = await bridge.invoke('write_download_file',
            { filename: 'Secondary ' + road + '.wav', bytes: new Uint8Array([7, 8, 9]) }, { road })
            .then((value) => ({ ok: value }), (message) => ({ err: String(message) }));
        }
        return replies;`, ticket);
    } finally {
      await driver.switchTo().defaultContent();
    }
    assert.deepEqual(replies, { scheme: { err: unknownByteCall }, loopback: { err: unknownByteCall } });
    assert.equal(existsSync(join(defaultFolder(home), 'Waiting.wav')), false);
    // The call still waits for the bytes of the page that asked, and takes them.
    const own = await inPage(driver, `
      const response = await fetch(args[0], { method: 'POST', body: new Uint8Array([1, 2, 3]) });
      return { status: response.status, text: await response.text() };`, ticket.loopback);
    assert.equal(own.status, 200, JSON.stringify(own));
    assert.deepEqual([...readFileSync(join(defaultFolder(home), 'Waiting.wav'))], [1, 2, 3]);
  } finally {
    await run.close();
    await webApp.close();
    await secondary.close();
  }
});
