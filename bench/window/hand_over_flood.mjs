#!/usr/bin/env node
// Page calls while other programs hold silent connections to the hand-over socket.
//
//   node bench/window/hand_over_flood.mjs [--counts 0,10,100] [--calls 200]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app. For each count the
// script opens that many connections to the app's hand-over socket that never send a byte, and
// opens each one again shortly after the app closes it, so that the count stays open for the
// whole run. Meanwhile the page calls `app.version()` one after another and times each call with
// its own clock (whole milliseconds). It prints, per count, the median, 95th percentile and
// largest time of a call (goal: at most 50 ms with 100 connections) and how many connections the
// app closed meanwhile.
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { ensureDisplay, launchOwned, loadText, median, quantile, root, runToEnd, windowHarness } from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: { counts: { type: 'string', default: '0,10,100' }, calls: { type: 'string', default: '200' } },
});
const counts = options.counts.split(',').map(Number);
const calls = Number(options.calls);
const goalMs = 50;

const { harness, pageCalls } = await windowHarness();
const { handOverName, holdSilentConnections } = await import(resolve(root, 'tests', 'window', 'hand_over_support.mjs'));
const webApp = await harness.startStandIn();
const { session, endSession } = await launchOwned(harness, webApp);
const { driver } = session;

const timeCalls = (count) => pageCalls.inPage(driver, `
  const times = [];
  for (let i = 0; i < args[0]; ++i) {
    const started = performance.now();
    await bridge.app.version();
    times.push(performance.now() - started);
  }
  return times;`, count);

const succeeded = await runToEnd(session, endSession, webApp, async () => {
  await harness.leaveStartPage(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  const name = handOverName(session.home);
  await timeCalls(50);
  const rows = [];
  for (const count of counts) {
    const silent = count > 0 ? await holdSilentConnections(name, count) : null;
    try {
      const times = await timeCalls(calls);
      if (times.thrown) throw new Error(`a page call failed: ${times.thrown}`);
      rows.push({ count, times, closedByApp: silent?.stats.closedByApp ?? 0 });
    } finally {
      silent?.stop();
    }
  }
  console.log(`app.version() from the page, ${calls} calls per count (load ${loadText()})`);
  for (const { count, times, closedByApp } of rows) {
    const largest = Math.max(...times);
    console.log(`  ${String(count).padStart(4)} silent hand-over connections held open: ` +
      `median ${median(times).toFixed(1)} ms, p95 ${quantile(times, 0.95).toFixed(1)} ms, ` +
      `largest ${largest.toFixed(1)} ms (goal <= ${goalMs} ms: ${largest <= goalMs ? 'met' : 'MISSED'}); ` +
      `the app closed ${closedByApp} of them meanwhile`);
  }
});
process.exit(succeeded ? 0 : 1);
