#!/usr/bin/env node
// The loopback byte server under connections that never speak, as any local program could open.
//
//   node bench/window/loopback_flood.mjs [--silent 1500] [--runs 3]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app. For each run the page
// asks for a ticket, which keeps the server listening; this script then opens N connections to
// the server that send nothing, and the page makes its own call on the loopback road, which does
// not fall back to the scheme. It prints, per run: how long the page's call took (goal: within
// 2 s), how long the server took to close the last silent connection after it was opened, and
// the app's descriptors before the run, while the connections are open, and after the calls
// (goal: back to before within the idle limit).
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { ensureDisplay, loadText, median, launchOwned, runToEnd, windowHarness } from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: { silent: { type: 'string', default: '1500' }, runs: { type: 'string', default: '3' } },
});
const silentCount = Number(options.silent);
const runs = Number(options.runs);
const goalMs = 2000;
const idleLimitMs = 10000;
const closeWaitMs = 30000;

const { harness, pageCalls } = await windowHarness();
const webApp = await harness.startStandIn();
const { session, endSession } = await launchOwned(harness, webApp);
const { driver } = session;

const inPage = (body, ...args) => pageCalls.inPage(driver, body, ...args);

// The page's call, given up after `giveUpMs` so that a server that stalls still gives a figure.
const giveUpMs = 60000;
const writeOnLoopback = (filename) => inPage(`
  const started = performance.now();
  const call = window.__VOSSEL__.invoke('write_download_file',
    { filename: args[0], bytes: new Uint8Array([1, 2, 3]) }, { road: 'loopback' })
    .then((path) => ({ path }), (error) => ({ thrown: String(error) }));
  const givenUp = new Promise((resolve) => setTimeout(() => resolve({ thrown: 'no answer' }), args[1]));
  const outcome = await Promise.race([call, givenUp]);
  return { ...outcome, ms: performance.now() - started };`, filename, giveUpMs);

const succeeded = await runToEnd(session, endSession, webApp, async () => {
  await harness.leaveStartPage(driver);
  await driver.manage().setTimeouts({ script: 120000 });
  const pid = session.appPid();
  // The first call starts the server's thread, whose descriptors stay.
  await writeOnLoopback('Warm.wav');
  await sleep(1000);
  const rows = [];
  for (let run = 0; run < runs; run += 1) {
    const before = harness.descriptorCount(pid);
    const ticket = await pageCalls.waitingCall(driver, 'Waiting.wav');
    const port = Number(new URL(ticket.loopback).port);
    const silent = await harness.openSilentConnections(port, silentCount);
    const during = harness.descriptorCount(pid);
    const call = await writeOnLoopback(`Right ${run}.wav`);
    // Without limits of its own the server keeps them for as long as they stay: the wait for
    // their closing has a bound, and those still open then are counted.
    const openedAt = Date.now();
    while (silent.stillOpen() > 0 && Date.now() - openedAt < closeWaitMs) await sleep(50);
    const leftOpen = silent.stillOpen();
    const lastClosedMs = Math.max(...silent.connections.map((entry) => (entry.closedAt ?? Date.now()) - (entry.openedAt ?? entry.closedAt)));
    await inPage(`await fetch(args[0], { method: 'POST', body: new Uint8Array([1, 2, 3]) });`, ticket.loopback);
    const callsEnded = Date.now();
    let after = harness.descriptorCount(pid);
    while (after > before && Date.now() - callsEnded < idleLimitMs) {
      await sleep(100);
      after = harness.descriptorCount(pid);
    }
    rows.push({ ...call, lastClosedMs, leftOpen, before, during, after, backMs: Date.now() - callsEnded });
    silent.close();
  }
  console.log(`loopback server with ${silentCount} silent connections, ${runs} runs (load ${loadText()})`);
  for (const row of rows) {
    console.log(`  page's call ${row.thrown ? `failed: ${row.thrown}` : 'answered'} in ${row.ms.toFixed(0)} ms;`
      + (row.leftOpen > 0 ? ` ${row.leftOpen} silent connections still open after ${closeWaitMs} ms;`
        : ` last silent connection closed ${row.lastClosedMs} ms after it opened;`)
      + ` descriptors ${row.before} before, ${row.during} with the connections open, ${row.after}`
      + ` ${row.backMs} ms after the calls ended`);
  }
  const callMs = median(rows.map((row) => row.ms));
  const leaked = rows.some((row) => row.after > row.before);
  console.log(`median call ${callMs.toFixed(0)} ms (goal ${goalMs} ms): ${callMs <= goalMs && rows.every((row) => !row.thrown) ? 'met' : 'MISSED'}`);
  console.log(`descriptors back within the idle limit (${idleLimitMs} ms): ${leaked ? 'NO' : 'yes'}`);
});
process.exit(succeeded ? 0 : 1);
