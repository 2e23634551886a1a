#!/usr/bin/env node
// Latency of an event from the shell's native emit to the page's handler.
//
//   node bench/window/event_latency.mjs [--events N]
//
// WebKitWebDriver starts the app (test build) on its local offline page, which listens for one
// event name. The page then asks the shell N times, one after another, to emit that event to its
// window (event.emitTo); the shell stamps each line with its wall-clock time just before writing
// it to the page's stream, and the handler reads Date.now() when it runs. Only the stretch from
// the native write to the handler counts, not the page's request that caused the emit.
//
// Date.now() steps in whole milliseconds and is the floor of the real time, while the shell's
// stamp is exact: a reading r of a delay d is d - f, with f the fraction of a millisecond that
// had passed at receipt, so d lies in [r, r + 1). The script prints the readings' quantiles and
// the bounds they give, and mean(r) + 0.5, which is the mean delay when f is spread evenly.
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  ensureDisplay, quantile, runInAppPage,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({ options: { events: { type: 'string', default: '2000' } } });
const events = Number(options.events);
const goalMedianMs = 2;


const inPage = `
const [events, done] = arguments;
const bridge = window.__VOSSEL__;
(async () => {
  const readings = [];
  let waiting = null;
  await bridge.event.listen('bench:tick', ({ time }) => {
    readings.push(Date.now() - time);
    if (waiting) waiting();
  });
  // A few events first, so that the stream and the code paths are warm.
  for (let i = 0; i < events + 50; ++i) {
    const arrived = new Promise((resolve) => { waiting = resolve; });
    await bridge.event.emitTo('main', 'bench:tick', i);
    await arrived;
  }
  return { readings: readings.slice(50) };
})().then(done, (error) => done({ error: String(error) }));
`;

await runInAppPage(inPage, [events], (result, loadBefore, loadAfter) => {
  const readings = result.readings;
  const mean = readings.reduce((sum, value) => sum + value, 0) / readings.length;
  const median = quantile(readings, 0.5);
  console.log(`${readings.length} events, native emit to page handler; load average before ${loadBefore}, after ${loadAfter}`);
  console.log(`readings (ms, Date.now() minus the exact stamp): p50 ${median.toFixed(3)}, p90 ${quantile(readings, 0.9).toFixed(3)}, ` +
              `p99 ${quantile(readings, 0.99).toFixed(3)}, max ${Math.max(...readings).toFixed(3)}`);
  console.log(`median delay in [${median.toFixed(3)}, ${(median + 1).toFixed(3)}) ms; mean delay about ${(mean + 0.5).toFixed(3)} ms`);
  const certain = quantile(readings, 0.5) + 1 <= goalMedianMs;
  const missed = quantile(readings, 0.5) >= goalMedianMs;
  console.log(`goal median <= ${goalMedianMs} ms: ${certain ? 'met (certain)' : missed ? 'MISSED (certain)' : 'the bounds cannot tell'}`);
});
