#!/usr/bin/env node
// Calls that travel on the app's scheme, from the web app's https page and from the local page.
//
//   node bench/window/scheme_calls.mjs [--calls 300]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app. Inside the web app's
// page and then inside the local offline page, performance.now() times N sequential calls of
// each variant, in blocks taken in turn:
//   shell store.set              a store operation whose value is too large for the script world
//   ipc get_download_folder      a command whose JSON text is too large for the script world
//   byte call on the scheme      a ticket, then 3 bytes to vossel://localhost/bytes/<token>
// The first call of each variant is given apart (to the page clock's millisecond). Every request
// carries the bridge's mark in a header, which CORS lets a browser preflight from the web app's
// origin (its byte call's bytes go to a new address each time, so no cached answer would help
// there); the two origins side by side show what that costs.
// VOSSEL_APP may name another build, to compare the figures with it in the same conditions.
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  appBinary, ensureDisplay, loadText, launchOwned, runToEnd, windowHarness, quantile,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({ options: { calls: { type: 'string', default: '300' } } });
const calls = Number(options.calls);

const { harness, pageCalls } = await windowHarness();
const webApp = await harness.startStandIn();
const { session, endSession } = await launchOwned(harness, webApp);
const { driver } = session;

// The first call of each variant, then the mean per call of blocks of calls, in ms: the page's
// clock steps by a whole millisecond here, too coarse for a single call.
const blocks = 10;
const timeCalls = () => pageCalls.inPage(driver, `
  const [calls, blocks] = args;
  const padding = 'x'.repeat(70000);
  const store = await bridge.store.load('bench-scheme.json');
  const variants = [
    ['shell store.set', () => store.set('bench', padding)],
    ['ipc get_download_folder', () => bridge.invoke('get_download_folder', { padding })],
    ['byte call on the scheme', () => bridge.invoke('write_download_file',
      { filename: 'Bench.wav', bytes: new Uint8Array([1, 2, 3]) }, { road: 'scheme' })],
  ];
  const figures = variants.map(([name]) => ({ name, first: 0, blockMeans: [] }));
  for (const [index, [, run]] of variants.entries()) {
    const start = performance.now();
    await run();
    figures[index].first = performance.now() - start;
  }
  const perBlock = Math.max(1, Math.round(calls / blocks));
  for (let block = 0; block < blocks; ++block) {
    for (const [index, [, run]] of variants.entries()) {
      const start = performance.now();
      for (let call = 0; call < perBlock; ++call) await run();
      figures[index].blockMeans.push((performance.now() - start) / perBlock);
    }
  }
  return figures;`, calls, blocks);

const fmt = (ms) => ms.toFixed(3).padStart(9);
function report(title, figures) {
  console.log(title);
  console.log(`${''.padEnd(28)}    first  mean per call: median of ${blocks} blocks (min-max)`);
  for (const { name, first, blockMeans } of figures) {
    console.log(`${name.padEnd(28)}${fmt(first)}${fmt(quantile(blockMeans, 0.5))}  ` +
                `(${Math.min(...blockMeans).toFixed(3)}-${Math.max(...blockMeans).toFixed(3)})`);
  }
  console.log('');
}

const succeeded = await runToEnd(session, endSession, webApp, async () => {
  await harness.leaveStartPage(driver);
  await driver.manage().setTimeouts({ script: 600000 });
  console.log(`${appBinary}: ${calls} sequential calls of each variant, taken in turn; times in ms`);
  console.log(`load average before ${loadText()}`);
  const fromWebApp = await timeCalls();
  if (!Array.isArray(fromWebApp)) throw new Error(JSON.stringify(fromWebApp));
  report(`from the web app's page (${webApp.origin}), cross-origin`, fromWebApp);
  webApp.favicon.status = 503;
  await driver.get(harness.localPage('bootstrap.html'));
  await harness.waitForUrl(driver, harness.localPage('offline.html'));
  const fromLocalPage = await timeCalls();
  if (!Array.isArray(fromLocalPage)) throw new Error(JSON.stringify(fromLocalPage));
  report('from the local offline page (same origin)', fromLocalPage);
  console.log(`load average after ${loadText()}`);
});
process.exit(succeeded ? 0 : 1);
