#!/usr/bin/env node
// Round trip of a small command in the real app window, against the bare transport.
//
//   node bench/window/invoke_roundtrip.mjs [--calls N] [--warmup-ms MS]
//
// WebKitWebDriver starts the app (test build) on its local offline page. Inside the page,
// performance.now() times N sequential calls of each variant, taken in turn so that all
// variants see the same machine load:
//   invoke get_download_folder     the bridge, the scheme, the dispatcher, a worker and back
//   invoke __nonexistent           the bridge and the scheme; the shell answers "not found" at once
//   fetch POST /ipc/__nonexistent  the same request written in the benchmark's own script
// once right after the page has loaded ("cold") and once more after MS milliseconds of further
// calls ("warm"); then the same calls in blocks, whose mean per call needs no fine clock; then
// N calls of the command at once (Promise.allSettled): how many were answered, and when.
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  ensureDisplay, estimatedQuantile, quantile, runInAppPage, verdict,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: {
    calls: { type: 'string', default: '1000' },
    'warmup-ms': { type: 'string', default: '3000' },
  },
});
const calls = Number(options.calls);
const warmupMs = Number(options['warmup-ms']);
const goals = { median: 1, p99: 5 };  // milliseconds, for invoke get_download_folder


// Runs inside the page; returns every reading, so that the figures are worked out here.
const inPage = `
const [calls, warmupMs, done] = arguments;
const bridge = window.__VOSSEL__;
const variants = {
  'invoke get_download_folder': () => bridge.invoke('get_download_folder'),
  'invoke __nonexistent': () => bridge.invoke('__nonexistent').catch(() => {}),
  'fetch POST /ipc/__nonexistent': () =>
    fetch('vossel://localhost/ipc/__nonexistent', { method: 'POST', body: '{}', cache: 'no-store' })
      .then((response) => response.text()),
};
const names = Object.keys(variants);
async function rounds(count) {
  const readings = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = 0; round < count; ++round) {
    for (const name of names) {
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
  for (const name of ['invoke get_download_folder', 'fetch POST /ipc/__nonexistent']) {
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
           sample: await bridge.invoke('get_download_folder') };
})().then(done, (error) => done({ error: String(error) }));
`;

const mean = (list) => list.reduce((sum, value) => sum + value, 0) / list.length;
const fmt = (ms) => ms.toFixed(3).padStart(8);

function printPhase(title, phase, step) {
  console.log(title);
  console.log(`${''.padEnd(31)}  median     p90     p99     max    mean  | readings p50/p90/p99/max`);
  for (const [name, readings] of Object.entries(phase)) {
    const raw = [0.5, 0.9, 0.99].map((q) => quantile(readings, q)).concat(Math.max(...readings));
    console.log(`${name.padEnd(31)}${[0.5, 0.9, 0.99].map((q) => fmt(estimatedQuantile(readings, step, q))).join('')}` +
                `${fmt(Math.max(...readings))}${fmt(mean(readings))}  | ${raw.map((value) => value.toFixed(0)).join('/')}`);
  }
  const command = phase['invoke get_download_folder'];
  console.log(`  goal median <= ${goals.median} ms: ${verdict(command, step, 0.5, goals.median)}`);
  console.log(`  goal p99 <= ${goals.p99} ms: ${verdict(command, step, 0.99, goals.p99)}`);
  console.log('');
}

await runInAppPage(inPage, [calls, warmupMs], (result, loadBefore, loadAfter) => {
  const step = result.clockStep;

  console.log(`${calls} sequential calls of each variant, taken in turn; times in ms`);
  console.log(`get_download_folder answered ${JSON.stringify(result.sample)}`);
  console.log(`load average before ${loadBefore}, after ${loadAfter}`);
  console.log(`the page clock steps by ${step.toFixed(3)} ms: median, p90 and p99 are estimates from`);
  console.log('its readings (see the script), max is a reading, the mean of readings is exact on average');
  console.log('');
  printPhase('cold: right after the page loaded', result.cold, step);
  printPhase(`warm: after ${warmupMs} ms more of the same calls`, result.warm, step);

  console.log(`blocks of ${Math.round(calls / 10)} calls, taken in turn: mean per call, median of 10 blocks (min-max)`);
  for (const [name, blocks] of Object.entries(result.blockMeans)) {
    console.log(`${name.padEnd(31)}${fmt(quantile(blocks, 0.5))}  (${Math.min(...blocks).toFixed(3)}-${Math.max(...blocks).toFixed(3)})`);
  }
  console.log('');
  for (const [name, burst] of Object.entries(result.burst)) {
    console.log(`${calls} at once, ${name}: ${burst.answered} answered in ${burst.totalMs.toFixed(1)} ms` +
                (burst.firstError ? ` (first refusal: ${burst.firstError})` : ''));
  }
});
