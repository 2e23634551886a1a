#!/usr/bin/env node
// Round trip of a store's get and set from the page, in the real app window.
//
//   node bench/window/store_roundtrip.mjs [--calls N] [--warmup-ms MS]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app (HTTPS on loopback)
// whose page is cross-origin isolated, so that its performance.now() steps by 20 us rather than
// 1 ms; the page loads one store. Inside the page, performance.now() times N sequential calls of
// each variant, taken in turn so that all variants see the same machine load:
//   store.get          the bridge's fast road, answered at once on the main thread while the
//                      store thread has nothing queued, and back
//   store.set          the same, with a change that every page's listeners are told of
//   store.set + get    a set and the get that reads it back, one after the other
//   store.has          a read that always goes to the store thread and back: the hop's cost
//   invoke get_download_folder   a small command, answered at once too, for reference: the
//                      figures of the store are best read as ratios to it, which the load and
//                      the road's own cost move alike
// after MS milliseconds of warm-up; then the same calls in blocks, whose mean per call needs no
// fine clock; then N saves of the store (each writes the file whole and flushes it to the disk),
// and a set with N listeners of the store's changes in the page.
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
const goals = { median: 0.2, p99: 1 };  // for store.get and store.set

// Runs inside the page; returns every reading, so that the figures are worked out here.
const inPage = `
const [calls, warmupMs, done] = arguments;
const bridge = window.__VOSSEL__;
(async () => {
  if (!bridge) return { error: 'no bridge object in ' + location.href };
  const store = await bridge.store.load('bench/roundtrip.json', { defaults: { volume: 0 } });
  let n = 0;
  const variants = {
    'store.get': () => store.get('volume'),
    'store.set': () => store.set('volume', ++n),
    'store.set + get': async () => { await store.set('volume', ++n); await store.get('volume'); },
    'store.has': () => store.has('volume'),
    'invoke get_download_folder': () => bridge.invoke('get_download_folder'),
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

  const saves = Math.max(1, Math.round(calls / 10));
  let start = performance.now();
  for (let i = 0; i < saves; ++i) await store.save();
  const saveMean = (performance.now() - start) / saves;

  // Every set is told to every listener; one page with many listeners pays for them here.
  const listeners = [];
  let heard = 0;
  for (let i = 0; i < 100; ++i) listeners.push(await store.onKeyChange('volume', () => { ++heard; }));
  start = performance.now();
  for (let call = 0; call < perBlock; ++call) await store.set('volume', ++n);
  const listenedSetMean = (performance.now() - start) / perBlock;
  listeners.forEach((unlisten) => unlisten());

  let clockStep = Infinity;
  for (let i = 0; i < 200; ++i) {
    const before = performance.now();
    let after;
    do after = performance.now(); while (after === before);
    clockStep = Math.min(clockStep, after - before);
  }
  return { warm, blockMeans, saves, saveMean, listenedSetMean, heard, clockStep,
           volume: await store.get('volume'), expected: n };
})().then(done, (error) => done({ error: String(error) }));
`;

const mean = (list) => list.reduce((sum, value) => sum + value, 0) / list.length;
const fmt = (ms) => ms.toFixed(3).padStart(8);

await runInAppPage(inPage, [calls, warmupMs], (result, loadBefore, loadAfter) => {
  const step = result.clockStep;
  if (result.volume !== result.expected) {
    throw new Error(`the store holds ${result.volume}, the page set ${result.expected} last`);
  }
  console.log(`${calls} sequential calls of each variant after ${warmupMs} ms of warm-up, taken in turn; times in ms`);
  console.log(`load average before ${loadBefore}, after ${loadAfter}`);
  console.log(`the page clock steps by ${step.toFixed(3)} ms: median, p90 and p99 are estimates from`);
  console.log('its readings, max is a reading, the mean of readings is exact on average');
  console.log('');
  console.log(`${''.padEnd(28)}  median     p90     p99     max    mean  | readings p50/p90/p99/max`);
  for (const [name, readings] of Object.entries(result.warm)) {
    const raw = [0.5, 0.9, 0.99].map((q) => quantile(readings, q)).concat(Math.max(...readings));
    console.log(`${name.padEnd(28)}${[0.5, 0.9, 0.99].map((q) => fmt(estimatedQuantile(readings, step, q))).join('')}` +
                `${fmt(Math.max(...readings))}${fmt(mean(readings))}  | ${raw.map((value) => value.toFixed(0)).join('/')}`);
  }
  const command = result.warm['invoke get_download_folder'];
  for (const name of ['store.get', 'store.set']) {
    const readings = result.warm[name];
    const ratio = estimatedQuantile(readings, step, 0.5) / estimatedQuantile(command, step, 0.5);
    console.log(`  goal ${name} median <= ${goals.median} ms: ${verdict(readings, step, 0.5, goals.median)}; ` +
                `p99 <= ${goals.p99} ms: ${verdict(readings, step, 0.99, goals.p99)}; ` +
                `median ${ratio.toFixed(2)}x the command's`);
  }
  console.log('');
  console.log(`blocks of ${Math.round(calls / 10)} calls, taken in turn: mean per call, median of 10 blocks (min-max)`);
  for (const [name, blocks] of Object.entries(result.blockMeans)) {
    console.log(`${name.padEnd(28)}${fmt(quantile(blocks, 0.5))}  (${Math.min(...blocks).toFixed(3)}-${Math.max(...blocks).toFixed(3)})`);
  }
  console.log('');
  console.log(`store.save, ${result.saves} in a row: ${result.saveMean.toFixed(3)} ms each (the file flushed to the disk)`);
  console.log(`store.set with 100 change listeners in the page: ${result.listenedSetMean.toFixed(3)} ms each ` +
              `(${result.heard} handler calls)`);
}, { page: 'isolated web app' });
