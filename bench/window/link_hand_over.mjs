#!/usr/bin/env node
// How long a link opened while the app runs takes to reach the page.
//
//   node bench/window/link_hand_over.mjs [--runs 30]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app, whose page listens
// for `app:open-url`. Each run starts the app a second time with one link as its argument, as a
// desktop's opener does (`vossel-rovaru 'vossel-rovaru://bench/<n>'`), and waits until the page
// has heard it. Per run it takes, on the system's real-time clock, the moment the second start
// was spawned, the moment it ended, the moment the shell sent the event and the moment the
// page's handler ran. It prints the median, 95th percentile and largest time from the second
// start to the page's handler (goal: at most 300 ms), and the medians of its parts.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { appBinary, ensureDisplay, launchOwned, loadText, median, quantile, runToEnd, windowHarness } from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '30' } } });
const runs = Number(options.runs);
const goalMs = 300;

const { harness, pageCalls } = await windowHarness();
const webApp = await harness.startStandIn();
const { session, endSession } = await launchOwned(harness, webApp);
const { driver } = session;

// The page keeps each link with the shell's sending time and its own time of hearing it.
const listen = () => pageCalls.inPage(driver, `
  window.__heard = new Map();
  await bridge.event.listen('app:open-url', ({ payload, time }) => {
    window.__heard.set(payload.url, { sent: time, heard: performance.timeOrigin + performance.now() });
  });
  return 'listening';`);

const heard = (url) => driver.executeScript('return window.__heard.get(arguments[0]) ?? null', url);

function secondStart(url) {
  const spawnedAt = Date.now();
  const child = spawn(appBinary, [url], {
    env: { ...harness.appEnvironment(session.home), VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin },
    stdio: 'ignore',
  });
  const ended = new Promise((done) => child.once('exit', (code) => done({ code, at: Date.now() })));
  return { spawnedAt, ended };
}

const succeeded = await runToEnd(session, endSession, webApp, async () => {
  await harness.leaveStartPage(driver);
  const listening = await listen();
  if (listening !== 'listening') throw new Error(`the page could not listen: ${JSON.stringify(listening)}`);
  const rows = [];
  for (let run = 0; run < runs; run += 1) {
    const url = `vossel-rovaru://bench/${run}`;
    const start = secondStart(url);
    const { code, at: endedAt } = await start.ended;
    if (code !== 0) throw new Error(`the second start ended with ${code}`);
    const deadline = Date.now() + 10000;
    let times = await heard(url);
    while (times === null && Date.now() < deadline) times = await heard(url);
    if (times === null) throw new Error(`the page did not hear ${url} within 10 s of the second start's end`);
    rows.push({
      total: times.heard - start.spawnedAt,
      untilEnded: endedAt - start.spawnedAt,
      untilSent: times.sent - start.spawnedAt,
      sentToHeard: times.heard - times.sent,
    });
  }
  const column = (key) => rows.map((row) => row[key]);
  const total = column('total');
  const largest = Math.max(...total);
  console.log(`a link from a second start to the page's handler, ${runs} runs (load ${loadText()})`);
  console.log(`  second start to handler: median ${median(total).toFixed(1)} ms, ` +
    `p95 ${quantile(total, 0.95).toFixed(1)} ms, largest ${largest.toFixed(1)} ms ` +
    `(goal <= ${goalMs} ms: ${largest <= goalMs ? 'met' : 'MISSED'})`);
  console.log(`  medians of the parts: the shell sent the event ${median(column('untilSent')).toFixed(1)} ms ` +
    `after the second start, which ended after ${median(column('untilEnded')).toFixed(1)} ms; ` +
    `the page heard it ${median(column('sentToHeard')).toFixed(1)} ms after it was sent`);
});
process.exit(succeeded ? 0 : 1);
