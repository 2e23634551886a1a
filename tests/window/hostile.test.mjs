// What a permitted page or another program on this machine may send to harm the app: bodies the
// UI process cannot read, more event streams than it has descriptors for, and connections to the
// loopback server that never speak. Each is refused, and the app goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  descriptorCount, invoke, isRunning, openSilentConnections, withWebApp,
} from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage } from './page_calls.mjs';

// A byte call that waits for its bytes, asked for by the page itself: its token and the loopback
// server's address for it.
const waitingCall = (driver, filename) => inPage(driver, `
  const response = await fetch('vossel://localhost/ticket/write_download_file?parts=bytes:3',
    { method: 'POST', body: JSON.stringify({ filename: args[0], bytes: null }) });
  return response.json();`, filename);

const unreadable = "The call's body was not read: send its arguments through the bridge, not as a Blob, File or FormData body";

test('a Blob, File or FormData body is refused unread on every road that reads a body', (t) => withWebApp(async (run) => {
  const { driver } = run;
  const pid = run.appPid();
  // Each road, and a fresh path for it per request: a byte call's token is taken by the first
  // request that brings a body, whatever the body holds.
  const roads = {
    'ipc/': async () => 'ipc/get_download_folder',
    'ticket/': async () => 'ticket/write_download_file?parts=bytes:3',
    'bytes/<token>': async () => `bytes/${(await waitingCall(driver, 'Hostile.wav')).token}`,
    'shell/store/': async () => 'shell/store/load',
    'shell/event/emit': async () => 'shell/event/emit',
  };
  const kinds = {
    Blob: "new Blob(['{}'])",
    'typed Blob': "new Blob(['{}'], { type: 'text/plain;charset=utf-8' })",
    File: "new File(['{}'], 'args.json', { type: 'application/json' })",
    FormData: "(() => { const form = new FormData(); form.append('args', new Blob(['{}'])); return form; })()",
  };
  for (const [road, pathFor] of Object.entries(roads)) {
    await t.test(road, async () => {
      for (const [kind, make] of Object.entries(kinds)) {
        const answer = await inPage(driver, `
          const response = await fetch('vossel://localhost/' + args[0], { method: 'POST', body: ${make} });
          return { status: response.status, text: await response.text() };`, await pathFor());
        const text = road === 'bytes/<token>' ? `The call's bytes could not be read: ${unreadable}` : unreadable;
        assert.deepEqual(answer, { status: 400, text }, `${kind} on ${road}`);
        assert.ok(isRunning(pid), `the app lives after a ${kind} on ${road}`);
      }
    });
  }
  // The bridge's own bodies still go through on the same roads.
  assert.ok((await invoke(driver, 'get_download_folder', {})).ok);
  const written = await inPage(driver, `
    return window.__VOSSEL__.invoke('write_download_file', { filename: 'Scheme.wav', bytes: new Uint8Array([1, 2, 3]) },
      { road: 'scheme' });`);
  assert.equal(written, join(defaultFolder(run.home), 'Scheme.wav'));
  assert.deepEqual([...readFileSync(written)], [1, 2, 3]);
  assert.equal(existsSync(join(defaultFolder(run.home), 'Hostile.wav')), false);
}));

// Opens `count` event streams from the page without reading them, as a hostile page would, and
// holds them; resolves with what each request got: 'open' or the refusal's text.
const openStreams = (driver, count) => inPage(driver, `
  window.__held = window.__held || [];
  const outcomes = [];
  for (let i = 0; i < args[0]; i += 1) {
    const response = await fetch('vossel://localhost/shell/event/stream', { method: 'POST', body: '{}' });
    if (response.status === 200) {
      window.__held.push(response);
      outcomes.push('open');
    } else {
      outcomes.push(await response.text());
    }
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
  const baseline = descriptorCount(pid);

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
