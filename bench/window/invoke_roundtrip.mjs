#!/usr/bin/env node
// Round trip of small calls from a page in the real app window: a command and the window's
// queries, side by side with the bare roads they travel.
//
//   node bench/window/invoke_roundtrip.mjs [--calls N] [--warmup-ms MS]
//   taskset -c 0 node bench/window/invoke_roundtrip.mjs ...   (everything on one processor)
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app (HTTPS on loopback)
// whose page is cross-origin isolated, so that its performance.now() steps by 20 us rather than
// the 1 ms that the local pages get: fine enough to time each call. Inside the page, N
// sequential calls of each variant are timed, taken in turn (in a new order each round) so
// that all see the same load:
//   invoke get_download_folder     a command: the fast road, a worker of the pool and back
//   window.isMaximized()           window queries, answered on the main thread
//   window.innerSize()
//   invoke __nonexistent           the fast road alone: the shell answers "not found" at once
//   the same, 60 KiB of arguments  with a text of 60 KiB among its arguments (a quote in every
//                                  64 characters), nearly the most the fast road takes: what
//                                  the road's copies and encodings cost per byte
//   fetch POST /ipc/__nonexistent  the same call written as a POST to the app's scheme
//   page events only               two events between listeners of the page's own world, as
//                                  many as a call on the fast road dispatches: their share
// once right after the page has loaded ("cold") and once more after MS milliseconds of further
// calls ("warm"); then the same calls in blocks, whose mean per call needs no fine clock; then
// N calls at once (Promise.allSettled): how many were answered, and when.
//
// Every figure moves with the machine: the script prints the load average and the processors it
// was allowed. On these virtual machines a wake-up of a thread on another processor costs tens
// of microseconds, and a call on the fast road wakes four or six threads in turn (see the
// README), so a run under `taskset -c 0` shows what the code itself costs.
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  allowedCpus, ensureDisplay, estimatedQuantile, quantile, runInAppPage, verdict,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: {
    calls: { type: 'string', default: '2000' },
    'warmup-ms': { type: 'string', default: '3000' },
  },
});
const calls = Number(options.calls);
const warmupMs = Number(options['warmup-ms']);
// Milliseconds, for each of the calls a page makes (the references have none).
const goals = { median: 0.25, p99: 2 };
const judged = ['invoke get_download_folder', 'window.isMaximized()', 'window.innerSize()'];
// The order of the tables; WebDriver hands the page's objects back with their keys in any order.
const order = [...judged, 'invoke __nonexistent', 'the same, 60 KiB of arguments',
  'fetch POST /ipc/__nonexistent', 'page events only'];

// Runs inside the page; returns every reading, so that the figures are worked out here.
const inPage = `
const [calls, warmupMs, done] = arguments;
const bridge = window.__VOSSEL__;
window.addEventListener('bench-ping', (event) =>
  window.dispatchEvent(new CustomEvent('bench-pong', { detail: event.detail })));
const pingPong = () => new Promise((answered) => {
  window.addEventListener('bench-pong', () => answered(), { once: true });
  window.dispatchEvent(new CustomEvent('bench-ping', { detail: '1\\n{}\\nget_download_folder' }));
});
const padding = ('"' + 'x'.repeat(63)).repeat(960);
const variants = {
  'invoke get_download_folder': () => bridge.invoke('get_download_folder'),
  'window.isMaximized()': () => bridge.window.isMaximized(),
  'window.innerSize()': () => bridge.window.innerSize(),
  'invoke __nonexistent': () => bridge.invoke('__nonexistent').catch(() => {}),
  'the same, 60 KiB of arguments': () => bridge.invoke('__nonexistent', { padding }).catch(() => {}),
  'fetch POST /ipc/__nonexistent': () =>
    fetch('vossel://localhost/ipc/__nonexistent', { method: 'POST', body: '{}', cache: 'no-store' })
      .then((response) => response.text()),
  'page events only': pingPong,
};
const names = Object.keys(variants);
// Each round takes the variants in a new order: a call that leaves work behind it (the scheme's
// request is finished off on the app's main loop after the page has its reply) would otherwise
// always slow down the same neighbour.
function shuffled(list) {
  const copy = [...list];
  for (let i = copy.length - 1; i > 0; --i) {
    const j = Math.floor(Math.random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}
async function rounds(count) {
  const readings = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < count; ++round) {
    for (const name of shuffled(names)) {
      const start = performance.now();
      await variants[name]();
      readings[name].push(performance.now() - start);
    }
  }
  return readings;
}
(async () => {
  if (!bridge) return { error: 'no bridge object in ' + location.href };
  const cold = await rounds(calls);
  const warmupEnd = performance.now() + warmupMs;
  while (performance.now() < warmupEnd) await rounds(10);
  const warm = await rounds(calls);

  const blockMeans = Object.fromEntries(names.map((name) => [name, []]));
  const blocks = 10;
  const perBlock = Math.max(1, Math.round(calls / blocks));
  for (let block = 0; block < blocks; ++block) {
    for (const name of names) {
      const start = performance.now();
      for (let call = 0; call < perBlock; ++call) await variants[name]();
      blockMeans[name].push((performance.now() - start) / perBlock);
    }
  }

  const burst = {};
  for (const name of ['invoke get_download_folder', 'window.isMaximized()', 'fetch POST /ipc/__nonexistent']) {
    const start = performance.now();
    const settled = await Promise.allSettled(Array.from({ length: calls }, variants[name]));
    burst[name] = {
      totalMs: performance.now() - start,
      answered: settled.filter((outcome) => outcome.status === 'fulfilled').length,
      firstError: String(settled.find((outcome) => outcome.status === 'rejected')?.reason ?? ''),
    };
  }

  // The clock's step: the smallest change between two readings (a longer one means the page
  // was off the processor in between).
  let clockStep = Infinity;
  for (let i = 0; i < 200; ++i) {
    const before = performance.now();
    let after;
    do after = performance.now(); while (after === before);
    clockStep = Math.min(clockStep, after - before);
  }
  return { cold, warm, blockMeans, burst, clockStep,
           sample: [await bridge.invoke('get_download_folder'), await bridge.window.isMaximized(),
                    await bridge.window.innerSize()] };
})().then(done, (error) => done({ error: String(error) }));
`;

const mean = (list) => list.reduce((sum, value) => sum + value, 0) / list.length;
const fmt = (ms) => ms.toFixed(3).padStart(8);

function printPhase(title, phase, step) {
  console.log(title);
  console.log(`${''.padEnd(31)}  median     p90     p99     max    mean`);
  for (const name of order) {
    const readings = phase[name];
    console.log(`${name.padEnd(31)}${[0.5, 0.9, 0.99].map((q) => fmt(estimatedQuantile(readings, step, q))).join('')}` +
                `${fmt(Math.max(...readings))}${fmt(mean(readings))}`);
  }
  for (const name of judged) {
    const readings = phase[name];
    console.log(`  ${name}: median <= ${goals.median} ms ${verdict(readings, step, 0.5, goals.median)}; ` +
                `p99 <= ${goals.p99} ms ${verdict(readings, step, 0.99, goals.p99)}`);
  }
  console.log('');
}

await runInAppPage(inPage, [calls, warmupMs], (result, loadBefore, loadAfter) => {
  const step = result.clockStep;

  console.log(`${calls} sequential calls of each variant, taken in turn; times in ms`);
  console.log(`answers: ${result.sample.map((value) => JSON.stringify(value)).join(', ')}`);
  console.log(`load average before ${loadBefore}, after ${loadAfter}; processors allowed ${allowedCpus()}`);
  console.log(`the page clock steps by ${step.toFixed(3)} ms: quantiles are estimated from its readings ` +
              '(see common.mjs), the verdicts say when the readings settle a goal for certain');
  console.log('');
  printPhase('cold: right after the page loaded', result.cold, step);
  printPhase(`warm: after ${warmupMs} ms more of the same calls`, result.warm, step);

  console.log(`blocks of ${Math.round(calls / 10)} calls, taken in turn: mean per call, median of 10 blocks (min-max)`);
  for (const name of order) {
    const blocks = result.blockMeans[name];
    console.log(`${name.padEnd(31)}${fmt(quantile(blocks, 0.5))}  (${Math.min(...blocks).toFixed(3)}-${Math.max(...blocks).toFixed(3)})`);
  }
  console.log('');
  for (const [name, burst] of Object.entries(result.burst)) {
    console.log(`${calls} at once, ${name}: ${burst.answered} answered in ${burst.totalMs.toFixed(1)} ms` +
                (burst.firstError ? ` (first refusal: ${burst.firstError})` : ''));
  }
}, { page: 'isolated web app' });
