// What a permitted page or another program on this machine may send to harm the app: bodies the
// UI process cannot read, more event streams than it has descriptors for, and connections to the
// loopback server that never speak. Each is refused, and the app goes on answering. The mark that
// lets the scheme tell the bridge's bodies from a page's stays out of every page's reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  descriptorCount, invoke, isRunning, launch, leaveStartPage, openSilentConnections, startStandIn,
  withForeignCallers, withWebApp,
} from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage, waitingCall } from './page_calls.mjs';

const unreadable = "The call's body was not read: send the call through the bridge (window.__VOSSEL__), not with a request of the page's own";
// The request header that carries the bridge's mark, which the page can name but not know.
const markHeader = 'Vossel-Bridge-Mark';
const bridgeType = 'text/plain;charset=UTF-8';

// Each road that reads a body, and a fresh path for it per request: a byte call's token is taken
// by the first request that brings a body, whatever the body holds.
const bodyRoads = (driver) => ({
  'ipc/': async () => 'ipc/get_download_folder',
  'ticket/': async () => 'ticket/write_download_file?parts=bytes:3',
  'bytes/<token>': async () => `bytes/${(await waitingCall(driver, 'Hostile.wav')).token}`,
  'shell/store.load': async () => 'shell/store.load',
  'shell/event.emit': async () => 'shell/event.emit',
  'shell/event.stream': async () => 'shell/event.stream',
});

// Sends the page's own POST to the scheme, with the fetch init's body and headers written as
// `init`: {status, text}, or {thrown} when the request never got an answer.
const postOfPage = (driver, path, init) => inPage(driver, `
  const response = await fetch('vossel://localhost/' + args[0], { method: 'POST', ...${init} });
  return { status: response.status, text: await response.text() };`, path);

// The bridge after the hostile requests, on the same roads from the same page: a command on the
// scheme, a byte call whose bytes go to the scheme, a store's values and an event.
async function bridgeStillWorks(driver, home) {
  const done = await inPage(driver, `
    const store = await bridge.store.load('after.json');
    await store.set('big', 'x'.repeat(70000));
    const heard = new Promise((resolve) => bridge.event.listen('test:after', ({ payload }) => resolve(payload)));
    await bridge.event.emit('test:after', 'heard');
    return {
      folder: await bridge.invoke('get_download_folder', { padding: 'x'.repeat(70000) }),
      written: await bridge.invoke('write_download_file', { filename: 'Scheme.wav', bytes: new Uint8Array([1, 2, 3]) },
        { road: 'scheme' }),
      stored: (await store.get('big')).length,
      heard: await heard,
    };`);
  assert.deepEqual(done, {
    folder: defaultFolder(home),
    written: join(defaultFolder(home), 'Scheme.wav'),
    stored: 70000,
    heard: 'heard',
  });
  assert.deepEqual([...readFileSync(done.written)], [1, 2, 3]);
}

test('a body of the page\'s own is refused unread on every road that reads one, whatever it states', (t) => withWebApp(async (run) => {
  const { driver, home } = run;
  const pid = run.appPid();
  const typed = `{ 'Content-Type': '${bridgeType}' }`;
  const guessed = `{ 'Content-Type': '${bridgeType}', '${markHeader}': '${'0123456789abcdef'.repeat(2)}' }`;
  const kinds = {
    Blob: "{ body: new Blob(['{}']) }",
    'typed Blob': "{ body: new Blob(['{}'], { type: 'text/plain;charset=utf-8' }) }",
    File: "{ body: new File(['{}'], 'args.json', { type: 'application/json' }) }",
    FormData: "{ body: (() => { const form = new FormData(); form.append('args', new Blob(['{}'])); return form; })() }",
    // The bridge's own content type, stated by hand: it used to end the app.
    'Blob typed by hand': `{ body: new Blob(['{}']), headers: ${typed} }`,
    'File typed by hand': `{ body: new File(['{}'], 'args.json'), headers: ${typed} }`,
    'Blob with a guessed mark': `{ body: new Blob(['{}']), headers: ${guessed} }`,
    // Text would be readable, but nothing tells it from a Blob but the mark.
    'text typed by hand': `{ body: '{}', headers: ${typed} }`,
    'text with a guessed mark': `{ body: '{}', headers: ${guessed} }`,
    // Raw bytes are never read; a page's own are refused as well, not answered as the bridge's.
    'raw bytes of its own': "{ body: new Uint8Array([1]), headers: { 'Content-Type': 'application/octet-stream' } }",
    'raw Blob of its own': "{ body: new Blob(['{}'], { type: 'application/octet-stream' }) }",
  };
  for (const [road, pathFor] of Object.entries(bodyRoads(driver))) {
    await t.test(road, async () => {
      for (const [kind, init] of Object.entries(kinds)) {
        const answer = await postOfPage(driver, await pathFor(), init);
        const text = road === 'bytes/<token>' ? `The call's bytes could not be read: ${unreadable}` : unreadable;
        assert.deepEqual(answer, { status: 400, text }, `${kind} on ${road}`);
        assert.ok(isRunning(pid), `the app lives after a ${kind} on ${road}`);
      }
    });
  }
  await bridgeStillWorks(driver, home);
  assert.equal(existsSync(join(defaultFolder(home), 'Hostile.wav')), false);
}));

test('a page that changes what the bridge calls cannot have it send a Blob under its mark', () => withWebApp(async (run) => {
  const { driver, home } = run;
  const pid = run.appPid();
  const sent = await inPage(driver, `
    const refused = (promise) => promise.then((value) => ({ value }), (message) => String(message));
    const stringify = JSON.stringify;
    JSON.stringify = () => { JSON.stringify = stringify; return new Blob(['{}']); };
    const text = await refused(bridge.window.isMaximized());
    const arrayBuffer = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () { Blob.prototype.arrayBuffer = arrayBuffer; return Promise.resolve(this); };
    const bytes = await refused(bridge.invoke('write_download_file',
      { filename: 'Swapped.wav', bytes: new Blob([new Uint8Array([1, 2, 3])]) }, { road: 'scheme' }));
    return { text, bytes };`);
  const message = 'The call could not be sent: its body is neither text nor bytes';
  assert.deepEqual(sent, { text: message, bytes: message });
  assert.ok(isRunning(pid));
  assert.equal(existsSync(join(defaultFolder(home), 'Swapped.wav')), false);
  await bridgeStillWorks(driver, home);
}));

test('a caller that may not call is refused before its body is touched', () => withForeignCallers(async ({ driver, fromOtherPort, fromForeignFrame }) => {
  const blob = `{ body: new Blob(['{}']), headers: { 'Content-Type': '${bridgeType}' } }`;
  const refusals = {
    'ipc/get_download_folder': 'Command get_download_folder not allowed by ACL',
    'ticket/write_download_file?parts=bytes:3': 'Command write_download_file not allowed by ACL',
    'shell/store.load': 'Command store.load not allowed by ACL',
    'shell/event.emit': 'Command event.emit not allowed by ACL',
    'shell/event.stream': 'Command event.stream not allowed by ACL',
  };
  const unknownCall = 'The desktop app is not waiting for these bytes (the call is unknown, already answered or expired)';
  let ticket;
  const tryEveryRoad = async () => {
    for (const [path, text] of Object.entries(refusals)) {
      assert.deepEqual(await postOfPage(driver, path, blob), { status: 400, text }, path);
    }
    // Another origin's request for the web app's waiting call: its bytes are not read either.
    assert.deepEqual(await postOfPage(driver, `bytes/${ticket.token}`, blob), { status: 400, text: unknownCall });
  };
  // The web app's page holds a call that waits for its bytes; the frame inside it and then a
  // page on another port know its token.
  await fromForeignFrame(tryEveryRoad, async () => { ticket = await waitingCall(driver, 'Waiting.wav'); });
  assert.match(ticket.token, /^[0-9a-f]{64}$/);
  await fromOtherPort(tryEveryRoad);
}));

// Opens `count` event streams as a hostile page can, one per frame: each of `count` new frames of
// the page's own origin listens through its bridge. Resolves with what each got: 'open' or the
// refusal's text. The frames, and their streams, stay until the page goes.
const openStreams = (driver, count) => inPage(driver, `
  const outcomes = [];
  for (let i = 0; i < args[0]; i += 1) {
    const frame = document.createElement('iframe');
    frame.src = '/streams-' + i + '-' + Math.random();
    const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
    document.body.append(frame);
    await loaded;
    outcomes.push(await frame.contentWindow.__VOSSEL__.event.listen('test:held', () => {})
      .then(() => 'open', (message) => String(message)));
  }
  return outcomes;`, count);

// Waits until `holds` is true of the app's descriptor count; returns the last count.
async function descriptorsUntil(pid, holds, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let count = descriptorCount(pid);
  while (!holds(count) && Date.now() < deadline) {
    await sleep(100);
    count = descriptorCount(pid);
  }
  return count;
}

test('a page\'s event streams are bounded, refused when descriptors run short, and end with the page', () => withWebApp(async (run) => {
  const { driver } = run;
  const pid = run.appPid();
  // The count to compare with is taken once the page's load has let go of the descriptors it
  // held for a moment (two, just after the start): each stream holds exactly two more.
  let baseline = descriptorCount(pid);
  for (let steady = 0, tries = 0; steady < 3 && tries < 50; tries += 1) {
    await sleep(100);
    const count = descriptorCount(pid);
    steady = count === baseline ? steady + 1 : 0;
    baseline = count;
  }

  const outcomes = await openStreams(driver, 40);
  assert.deepEqual(outcomes.slice(0, 32), Array(32).fill('open'));
  assert.deepEqual(outcomes.slice(32), Array(8).fill("The window's pages hold too many event streams (at most 32)"));
  assert.ok(descriptorCount(pid) >= baseline + 64, 'each stream holds two descriptors');

  // A reload ends the page, and its streams with it, although no event was sent since.
  await driver.navigate().refresh();
  const afterReload = await descriptorsUntil(pid, (count) => count <= baseline + 8, 10000);
  assert.ok(afterReload <= baseline + 8, `${afterReload} descriptors after the reload, ${baseline} before the streams`);

  // Under a limit that leaves room for a few streams only, the rest are refused, and the app
  // goes on answering.
  const limit = descriptorCount(pid) + 128 + 12;
  execFileSync('prlimit', [`--pid=${pid}`, `--nofile=${limit}:`]);
  const short = await openStreams(driver, 20);
  const opened = short.filter((outcome) => outcome === 'open').length;
  assert.ok(opened >= 1 && opened <= 8, JSON.stringify(short));
  assert.deepEqual(short.slice(opened),
    Array(20 - opened).fill('The event stream could not be opened: the app is short of file descriptors'));
  assert.ok(isRunning(pid));
  assert.ok((await invoke(driver, 'get_download_folder', {})).ok);
  // A listener of the next page still gets its stream once these are gone.
  await driver.navigate().refresh();
  await descriptorsUntil(pid, (count) => count <= baseline + 8, 10000);
  const heard = await inPage(driver, `
    const bridge = window.__VOSSEL__;
    const got = new Promise((resolve) => bridge.event.listen('test:ping', ({ payload }) => resolve(payload)));
    await bridge.event.emit('test:ping', 'pong');
    return got;`);
  assert.equal(heard, 'pong');
}));

test('connections to the loopback server that never speak neither stall it nor outlive their call', () => withWebApp(async (run) => {
  let silent;
  try {
    const { driver, home } = run;
    await driver.manage().setTimeouts({ script: 60000 });
    const pid = run.appPid();
    // The server's thread and its TLS library keep a few descriptors once started, so the count
    // to come back to is taken after a first call, once the server has stopped listening.
    assert.ok(await inPage(driver, `
      return window.__VOSSEL__.invoke('write_download_file', { filename: 'Warm.wav', bytes: new Uint8Array([1]) },
        { road: 'loopback' });`));
    await sleep(1000);
    const baseline = descriptorCount(pid);
    // A waiting call keeps the server listening; another program learns its port.
    const ticket = await waitingCall(driver, 'Waiting.wav');
    const port = Number(new URL(ticket.loopback).port);
    silent = await openSilentConnections(port, 600);
    const openedAt = Date.now();

    // The page's own call goes through them, on the loopback road that does not fall back.
    const call = await inPage(driver, `
      const started = performance.now();
      const path = await window.__VOSSEL__.invoke('write_download_file',
        { filename: 'Right.wav', bytes: new Uint8Array([4, 5, 6]) }, { road: 'loopback' });
      return { path, ms: performance.now() - started };`);
    assert.equal(call.path, join(defaultFolder(home), 'Right.wav'), JSON.stringify(call));
    // Without the handshake limit and the cap, 400 silent connections held it for 12 s.
    assert.ok(call.ms < 10000, `the call took ${call.ms} ms`);

    // The server closes every silent connection itself, within its handshake limit.
    while (silent.stillOpen() > 0 && Date.now() - openedAt < 15000) await sleep(100);
    assert.equal(silent.stillOpen(), 0, 'silent connections the server left open');

    // Once the last call is answered, the server closes everything and stops listening.
    const last = await inPage(driver, `
      const response = await fetch(args[0], { method: 'POST', body: new Uint8Array([1, 2, 3]) });
      return response.status;`, ticket.loopback);
    assert.equal(last, 200);
    // The app opens a few descriptors of its own meanwhile (WebKit's, say); the server alone held
    // up to its cap of 64, and without its limits kept about 110 of these connections open.
    const after = await descriptorsUntil(pid, (count) => count <= baseline + 16, 15000);
    assert.ok(after <= baseline + 16, `${after} descriptors after the calls, ${baseline} before`);
  } finally {
    silent?.close();
  }
}));

test('a page that replaces what the bridge might use never sees the bridge\'s mark', () => withWebApp(async (run) => {
  const { driver, home } = run;
  const outcome = await inPage(driver, `
    // What the page's traps are shown: every own property's name and text value, read without
    // running a getter, and every argument's text.
    const seen = [];
    const own = Object.getOwnPropertyNames;
    const describe = Object.getOwnPropertyDescriptor;
    const record = (value) => {
      if (typeof value === 'string') {
        seen.push(value);
      } else if (value !== null && (typeof value === 'object' || typeof value === 'function')) {
        for (const key of own(value)) {
          seen.push(key);
          const found = describe(value, key);
          if (found && typeof found.value === 'string') seen.push(found.value);
          if (found && found.value !== null && typeof found.value === 'object') {
            for (const inner of own(found.value)) {
              seen.push(inner);
              const text = describe(found.value, inner);
              if (text && typeof text.value === 'string') seen.push(text.value);
            }
          }
        }
      }
    };
    const realApply = Reflect.apply;
    const realFetch = window.fetch;
    // Getters for every member that fetch reads of its init, and for the headers' names; an
    // iterator on every object, which fetch asks of a headers object; and wrappers of what a
    // script may call.
    const members = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
      'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
      'then', 'Content-Type', 'content-type', '${markHeader}', '${markHeader.toLowerCase()}'];
    for (const name of members) {
      Object.defineProperty(Object.prototype, name,
        { configurable: true, get() { record(this); return undefined; } });
    }
    Object.defineProperty(Object.prototype, Symbol.iterator,
      { configurable: true, get() { record(this); return undefined; } });
    window.fetch = function (...given) { given.forEach(record); return realApply(realFetch, this, given); };
    const RealHeaders = window.Headers;
    window.Headers = class extends RealHeaders { constructor(init) { record(init); super(init); } };
    for (const method of ['append', 'set']) {
      const real = RealHeaders.prototype[method];
      RealHeaders.prototype[method] = function (...given) { given.forEach(record); return realApply(real, this, given); };
    }
    const RealRequest = window.Request;
    window.Request = class extends RealRequest { constructor(url, init) { record(init); super(url, init); } };
    const realCall = Function.prototype.call;
    const realFunctionApply = Function.prototype.apply;
    Function.prototype.call = function (...given) { given.forEach(record); return realApply(realCall, this, given); };
    Function.prototype.apply = function (...given) { given.forEach(record); return realApply(realFunctionApply, this, given); };
    Reflect.apply = (target, self, given) => { given.forEach(record); return realApply(target, self, given); };
    const realStringify = JSON.stringify;
    JSON.stringify = (...given) => { given.forEach(record); return realStringify(...given); };

    let probe;
    const outcomes = {};
    try {
      // The page's own request shows that the traps see what is given to fetch.
      probe = await fetch('vossel://localhost/ipc/get_download_folder',
        { method: 'POST', body: '{}', headers: { 'Content-Language': 'probe-value' } }).then((response) => response.status);
      const store = await bridge.store.load('traps.json');
      await store.set('big', 'x'.repeat(70000));
      const heard = new Promise((resolve) => bridge.event.listen('test:traps', ({ payload }) => resolve(payload)));
      await bridge.event.emit('test:traps', 'heard');
      Object.assign(outcomes, {
        folder: await bridge.invoke('get_download_folder', { padding: 'x'.repeat(70000) }),
        scheme: await bridge.invoke('write_download_file', { filename: 'Scheme.wav', bytes: new Uint8Array([1]) },
          { road: 'scheme' }),
        loopback: await bridge.invoke('write_download_file', { filename: 'Loopback.wav', bytes: new Uint8Array([2]) },
          { road: 'loopback' }),
        raw: await bridge.invoke('read_local_file_for_upload', new Uint8Array([1])).catch((message) => message),
        maximized: typeof await bridge.window.isMaximized(),
        stored: (await store.get('big')).length,
        heard: await heard,
      });
    } finally {
      for (const name of members) delete Object.prototype[name];
      delete Object.prototype[Symbol.iterator];
      Object.assign(Function.prototype, { call: realCall, apply: realFunctionApply });
      Reflect.apply = realApply;
    }
    // Nor is the mark in the text of any function the page can reach, nor in a URL it can see.
    const texts = [];
    const walk = (value, depth) => {
      if (depth > 3 || value === null || (typeof value !== 'object' && typeof value !== 'function')) return;
      if (typeof value === 'function') texts.push(Function.prototype.toString.call(value));
      for (const key of own(value)) {
        const found = describe(value, key);
        if (found && 'value' in found) walk(found.value, depth + 1);
      }
    };
    walk(bridge, 0);
    const urls = performance.getEntriesByType('resource').map((entry) => entry.name);
    return { probe, outcomes, seen: [...new Set(seen)], texts, urls };`);

  assert.deepEqual(outcome.outcomes, {
    folder: defaultFolder(home),
    scheme: join(defaultFolder(home), 'Scheme.wav'),
    loopback: join(defaultFolder(home), 'Loopback.wav'),
    raw: 'invalid args `path` for command `read_local_file_for_upload`: command read_local_file_for_upload expected a value for key path but the IPC call used a bytes payload',
    maximized: 'boolean',
    stored: 70000,
    heard: 'heard',
  });
  // The traps work: they were shown the page's own header, and its request was refused.
  assert.equal(outcome.probe, 400);
  assert.ok(outcome.seen.includes('probe-value'), 'the traps saw the header of the page\'s own fetch');
  // A mark is 32 hex digits; a byte call's token (64 digits) may be seen, and is not one.
  const markLike = /(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])/i;
  assert.deepEqual(outcome.seen.filter((text) => markLike.test(text) || text.toLowerCase() === markHeader.toLowerCase()), []);
  assert.ok(outcome.texts.length > 40, `${outcome.texts.length} functions of the bridge read`);
  assert.deepEqual(outcome.texts.filter((text) => markLike.test(text)), []);
  // The scheme's requests are not among the entries; the loopback server's are.
  assert.ok(outcome.urls.some((url) => url.includes('/bytes/')), JSON.stringify(outcome.urls));
  assert.deepEqual(outcome.urls.filter((url) => markLike.test(url)), []);
}));

test('the answer to a preflight allows the mark\'s header and may be kept', async () => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // the offline page, whose same-origin requests see every header
  const run = await launch({ webApp });
  try {
    await leaveStartPage(run.driver);
    const answer = await inPage(run.driver, `
      const response = await fetch('vossel://localhost/ipc/get_download_folder', { method: 'OPTIONS' });
      const header = (name) => response.headers.get(name);
      return { status: response.status, methods: header('Access-Control-Allow-Methods'),
        headers: header('Access-Control-Allow-Headers'), maxAge: header('Access-Control-Max-Age') };`);
    assert.deepEqual(answer, { status: 204, methods: 'POST', headers: `Content-Type, ${markHeader}`, maxAge: '600' });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('a service worker of the web app sees none of the bridge\'s marked requests', () => withWebApp(async (run, webApp) => {
  const { driver, home } = run;
  // The worker tells its pages every request it is asked to fetch, with its headers.
  webApp.routes.set('/worker.js', (req, res) => res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(`
    self.addEventListener('install', () => self.skipWaiting());
    self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));
    self.addEventListener('fetch', (event) => {
      const seen = { url: event.request.url, headers: [...event.request.headers] };
      event.waitUntil(self.clients.matchAll().then((pages) => pages.forEach((page) => page.postMessage(seen))));
    });`));
  assert.equal(await inPage(driver, `
    await navigator.serviceWorker.register('/worker.js');
    await navigator.serviceWorker.ready;
    return 'registered';`), 'registered');
  await driver.navigate().refresh();
  const outcome = await inPage(driver, `
    const seen = [];
    navigator.serviceWorker.addEventListener('message', (event) => seen.push(event.data));
    await fetch('/through-the-worker');
    const heard = new Promise((resolve) => bridge.event.listen('test:worker', ({ payload }) => resolve(payload)));
    await bridge.event.emit('test:worker', 'heard');
    const written = [
      await bridge.invoke('write_download_file', { filename: 'Scheme.wav', bytes: new Uint8Array([1]) }, { road: 'scheme' }),
      await bridge.invoke('write_download_file', { filename: 'Loopback.wav', bytes: new Uint8Array([2]) }, { road: 'loopback' }),
    ];
    const folder = await bridge.invoke('get_download_folder', { padding: 'x'.repeat(70000) });
    await heard;
    // The worker's messages of the last requests may still be on their way.
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { controlled: navigator.serviceWorker.controller !== null, folder, written, seen };`);
  assert.equal(outcome.controlled, true);
  assert.equal(outcome.folder, defaultFolder(home));
  assert.deepEqual(outcome.written, ['Scheme.wav', 'Loopback.wav'].map((name) => join(defaultFolder(home), name)));
  const urls = outcome.seen.map(({ url }) => url);
  // The worker does see the page's requests, the loopback server's among them, which carry no mark.
  assert.ok(urls.includes(`${webApp.origin}/through-the-worker`), JSON.stringify(urls));
  assert.ok(urls.some((url) => url.startsWith('https://127.0.0.1:')), JSON.stringify(urls));
  assert.deepEqual(urls.filter((url) => url.startsWith('vossel:')), []);
  assert.deepEqual(outcome.seen.filter(({ headers }) => headers.some(([name]) => name === markHeader.toLowerCase())), []);
}));
