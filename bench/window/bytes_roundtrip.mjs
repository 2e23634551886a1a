#!/usr/bin/env node
// Whole files through invoke in the real app window: every road side by side in one run.
//
//   node bench/window/bytes_roundtrip.mjs [--sizes 1,10,100,500] [--runs 3] [--large-runs 1]
//                                         [--plain-up-to 100]
//
// WebKitWebDriver starts the app (test build) on a stand-in of the web app (HTTPS on loopback),
// the situation of the real web app. For each size, in turn so that every road sees the same
// machine load, the page times from invoke() to the settled promise:
//   write typed (auto)     write_download_file with a Uint8Array: the call through the scheme,
//                          its bytes through the app's loopback HTTPS server
//   write typed (scheme)   the same with road 'scheme': the bytes through the app's scheme
//   write typed (message)  the same with road 'message': the call and its bytes, in Base64
//                          slices, as script messages of the bridge's own world (the road of a
//                          page whose policy forbids it to fetch from the app)
//   write numbers (auto)   with a plain array of numbers, as today's callers hold it
//   write numbers (json)   the same with road 'json': the JSON text road of before
//   read typed (auto)      read_local_file_for_upload with bytesAs 'uint8array'
//   read typed (scheme)    the same with road 'scheme'
//   read typed (message)   the same with road 'message'
//   read numbers (auto)    without the option: a plain array of numbers, built from the bytes
//   read numbers (json)    road 'json': the reply as JSON text, parsed by the page
//   GET reference          fetch of the same bytes from the stand-in (another process, HTTPS)
//   POST reference         fetch POST of the same bytes to the stand-in
//   build number array     the page's own loop that turns a Uint8Array into an array of numbers,
//                          timed alone: the share of "read numbers (auto)" that builds the array
// and the rise of the resident-set peak (VmHWM) of the app's UI process, its web process and its
// network process during each call, over their resident size just before it.
//
// Plain arrays of numbers above --plain-up-to MiB are left out: 500 Mi numbers take some 4 GB in
// the page before any call (JavaScriptCore keeps 8 bytes per element), and the JSON text road
// cannot carry them at all (its text would pass the page's longest string).
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  ensureDisplay, loadText, median, launchOwned, runToEnd, windowHarness, processTree, residentKiB,
  resetPeak,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: {
    sizes: { type: 'string', default: '1,10,100,500' },
    runs: { type: 'string', default: '3' },
    'large-runs': { type: 'string', default: '1' },
    'plain-up-to': { type: 'string', default: '100' },
  },
});
const sizes = options.sizes.split(',').map(Number);
const runsFor = (mib) => (mib >= 100 ? Number(options['large-runs']) : Number(options.runs));
const plainUpTo = Number(options['plain-up-to']);
const MiB = 1048576;

// The same bytes in the page and here: a xorshift stream, four bytes per step.
function pattern(size, seed) {
  const bytes = Buffer.allocUnsafe(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i += 4) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 255;
    if (i + 1 < size) bytes[i + 1] = (x >>> 8) & 255;
    if (i + 2 < size) bytes[i + 2] = (x >>> 16) & 255;
    if (i + 3 < size) bytes[i + 3] = x >>> 24;
  }
  return bytes;
}

const { harness } = await windowHarness();

// The stand-in also serves the reference transfers, from a buffer of the largest size.
const largest = Math.max(...sizes) * MiB;
const reference = Buffer.alloc(largest, 7);
const webApp = await harness.startStandIn();
webApp.pages.set('/', harness.standInPage('Sample library'));
webApp.routes.set('/bytes', (req, res) => {
  const n = Math.min(Number(new URL(req.url, 'https://x').searchParams.get('n')), largest);
  res.writeHead(200, {
    'Content-Type': 'application/octet-stream', 'Content-Length': n, 'Cache-Control': 'no-store',
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
  }).end(reference.subarray(0, n));
});
webApp.routes.set('/sink', (req, res) => {
  let received = 0;
  req.on('data', (chunk) => { received += chunk.length; });
  req.on('end', () => res.writeHead(200, {
    'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': req.headers.origin ?? '*',
  }).end(String(received)));
});

const { session, endSession } = await launchOwned(harness, webApp);

// Page-side helpers, installed once: the data of the current size and one call per road.
const install = `
window.__bench = {
  data: null,
  prepare(mib, seed, plain) {
    const n = mib * 1048576;
    const bytes = new Uint8Array(n);
    let x = seed >>> 0 || 1;
    for (let i = 0; i < n; i += 4) {
      x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
      bytes[i] = x & 255; bytes[i + 1] = (x >>> 8) & 255; bytes[i + 2] = (x >>> 16) & 255; bytes[i + 3] = x >>> 24;
    }
    // As today's callers hold them: Array.from makes the compact kind of array that JSON.parse
    // makes too, which JSON.stringify walks fastest.
    const numbers = plain ? Array.from(bytes) : null;
    this.data = { n, bytes, numbers };
    return n;
  },
  async run(road, path) {
    const { n, bytes, numbers } = this.data;
    const bridge = window.__VOSSEL__;
    const file = { filename: 'bench.wav' };
    const sameBytes = (got) => got.length === n && got[0] === this.expect[0] && got[n - 1] === this.expect[1];
    const calls = {
      'write typed (auto)': () => bridge.invoke('write_download_file', { ...file, bytes }),
      'write typed (scheme)': () => bridge.invoke('write_download_file', { ...file, bytes }, { road: 'scheme' }),
      'write typed (message)': () => bridge.invoke('write_download_file', { ...file, bytes }, { road: 'message' }),
      'write numbers (auto)': () => bridge.invoke('write_download_file', { ...file, bytes: numbers }),
      'write numbers (json)': () => bridge.invoke('write_download_file', { ...file, bytes: numbers }, { road: 'json' }),
      'read typed (auto)': () => bridge.invoke('read_local_file_for_upload', { path }, { bytesAs: 'uint8array' }),
      'read typed (scheme)': () => bridge.invoke('read_local_file_for_upload', { path }, { road: 'scheme', bytesAs: 'uint8array' }),
      'read typed (message)': () => bridge.invoke('read_local_file_for_upload', { path }, { road: 'message', bytesAs: 'uint8array' }),
      'read numbers (auto)': () => bridge.invoke('read_local_file_for_upload', { path }),
      'read numbers (json)': () => bridge.invoke('read_local_file_for_upload', { path }, { road: 'json' }),
      'GET reference': async () => new Uint8Array(await (await fetch('/bytes?n=' + n, { cache: 'no-store' })).arrayBuffer()),
      'POST reference': async () => Number(await (await fetch('/sink', { method: 'POST', body: bytes, cache: 'no-store' })).text()),
      'build number array': async () => { const a = new Array(n); for (let i = 0; i < n; ++i) a[i] = bytes[i]; return a.length; },
    };
    const start = performance.now();
    let outcome;
    try {
      outcome = { value: await calls[road]() };
    } catch (error) {
      outcome = { error: String(error) };
    }
    const ms = performance.now() - start;
    const value = outcome.value;
    let check = outcome.error ?? 'ok';
    if (road.startsWith('read') && value) check = sameBytes(value.bytes) ? 'ok' : 'wrong bytes';
    if (road === 'GET reference' && !outcome.error && value.length !== n) check = 'short';
    if (road === 'POST reference' && !outcome.error && value !== n) check = 'short';
    outcome = null;
    return { ms, check, written: road.startsWith('write') ? value : null };
  },
};
return true;`;

const roadsFor = (mib) => [
  'GET reference', 'POST reference',
  'write typed (auto)', 'write typed (scheme)', 'write typed (message)',
  ...(mib <= plainUpTo ? ['write numbers (auto)', 'write numbers (json)'] : []),
  'read typed (auto)', 'read typed (scheme)', 'read typed (message)',
  ...(mib <= plainUpTo ? ['read numbers (auto)', 'read numbers (json)', 'build number array'] : []),
];

const kinds = (pid) => {
  const tree = processTree(pid);
  const find = (prefix) => tree.find(({ name }) => name.startsWith(prefix))?.pid;
  return { ui: pid, web: find('WebKitWebProces'), network: find('WebKitNetworkPr') };
};

const results = [];
const succeeded = await runToEnd(session, endSession, webApp, async () => {
  const { driver, home } = session;
  await harness.waitForUrl(driver, `${webApp.origin}/`, 30000);
  await driver.manage().setTimeouts({ script: 1800000 });
  await driver.executeScript(install);
  const processes = kinds(session.appPid());
  // The first call of a run starts the loopback server (its thread, its certificate, TLS); that
  // is paid once per app run, not per file, so it is paid here before any figure is taken.
  const warmUp = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const bridge = window.__VOSSEL__;
    bridge.invoke('write_download_file', { filename: 'warm-up.wav', bytes: new Uint8Array(16) })
      .then((path) => bridge.invoke('read_local_file_for_upload', { path }, { bytesAs: 'uint8array' }))
      .then((read) => done(read.bytes.length), (error) => done(String(error)));`);
  if (warmUp !== 16) throw new Error(`the warm-up call failed: ${warmUp}`);
  const folder = join(home, 'Downloads', 'Vossel Rovaru');
  mkdirSync(folder, { recursive: true });
  for (const mib of sizes) {
    const seed = 0x9e3779b9 ^ mib;
    const expected = pattern(mib * MiB, seed);
    const readPath = join(folder, `read-${mib}.wav`);
    writeFileSync(readPath, expected);
    await driver.executeScript(`window.__bench.expect = [arguments[0], arguments[1]];
      return window.__bench.prepare(arguments[2], arguments[3], arguments[4]);`,
    expected[0], expected[expected.length - 1], mib, seed, mib <= plainUpTo);
    for (let run = 0; run < runsFor(mib); ++run) {
      for (const road of roadsFor(mib)) {
        const before = {};
        for (const [kind, pid] of Object.entries(processes)) {
          resetPeak(pid);
          before[kind] = residentKiB(pid).rss;
        }
        const load = loadText().split(' ')[0];
        const outcome = await driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
          window.__bench.run(arguments[0], arguments[1])
            .then(done, (error) => done({ ms: NaN, check: String(error), written: null }));`,
          road, readPath);
        const rise = {};
        for (const [kind, pid] of Object.entries(processes)) {
          rise[kind] = (residentKiB(pid).peak - before[kind]) / 1024;
        }
        if (outcome.check === 'ok' && road.startsWith('write')) {
          const written = readFileSync(outcome.written);
          if (!written.equals(expected)) outcome.check = 'file differs';
        }
        if (outcome.check !== 'ok') failed = true;
        results.push({ mib, road, run, ms: outcome.ms, check: outcome.check, rise, load });
        process.stderr.write(`${mib} MiB ${road}: ${(outcome.ms / 1000).toFixed(3)} s ${outcome.check}\n`);
      }
    }
    await driver.executeScript('window.__bench.data = null;');
    rmSync(readPath, { force: true });
  }
});

// One table per size: median time, its ratio to the GET reference, and the largest rise of each
// process's peak over its runs.
const summary = new Map();
for (const mib of sizes) {
  const rows = results.filter((r) => r.mib === mib);
  if (rows.length === 0) continue;
  const of = (road) => rows.filter((r) => r.road === road);
  const time = (road) => median(of(road).map((r) => r.ms));
  const get = time('GET reference');
  const loads = rows.map((r) => Number(r.load));
  console.log(`\n${mib} MiB, ${runsFor(mib)} run(s) per road, load average ${Math.min(...loads).toFixed(2)}-${Math.max(...loads).toFixed(2)}`);
  console.log(`${'road'.padEnd(22)}${'median s'.padStart(10)}${'x GET'.padStart(8)}${'peak rise MiB: UI'.padStart(20)}${'web'.padStart(8)}${'network'.padStart(9)}  check`);
  for (const road of roadsFor(mib)) {
    const list = of(road);
    if (list.length === 0) continue;
    const worst = (kind) => Math.max(...list.map((r) => r.rise[kind]));
    const checks = [...new Set(list.map((r) => r.check))].join(', ');
    console.log(`${road.padEnd(22)}${(time(road) / 1000).toFixed(3).padStart(10)}${(time(road) / get).toFixed(2).padStart(8)}` +
      `${worst('ui').toFixed(0).padStart(20)}${worst('web').toFixed(0).padStart(8)}${worst('network').toFixed(0).padStart(9)}  ${checks}`);
    summary.set(`${mib} ${road}`, { ms: time(road), rise: { ui: worst('ui'), web: worst('web') } });
  }
}

// The goals, read off the tables.
const at = (mib, road) => summary.get(`${mib} ${road}`);
console.log('\ngoals');
// The time of a call against a loopback GET of the same bytes, and the UI process's peak rise,
// which stays within a few pieces of the file now that neither direction holds it whole.
const timeGoal = { 'write typed (auto)': { 100: 1.0, 500: 1.1 }, 'read typed (auto)': { 100: 0.9 } };
const uiRiseLimit = 32;
for (const mib of sizes) {
  const get = at(mib, 'GET reference');
  for (const road of ['write typed (auto)', 'read typed (auto)']) {
    const row = at(mib, road);
    if (!row || !get) continue;
    const ratio = row.ms / get.ms;
    const limit = timeGoal[road][mib] ?? 2;
    console.log(`  ${mib} MiB ${road} <= ${limit} x GET: ${ratio.toFixed(2)} ${ratio <= limit ? 'met' : 'MISSED'}`);
    console.log(`  ${mib} MiB ${road} ui peak rise <= ${uiRiseLimit} MiB: ${row.rise.ui.toFixed(0)} ${row.rise.ui <= uiRiseLimit ? 'met' : 'MISSED'}`);
    const webLimit = 3 * mib;
    console.log(`  ${mib} MiB ${road} web peak rise <= ${webLimit} MiB: ${row.rise.web.toFixed(0)} ${row.rise.web <= webLimit ? 'met' : 'MISSED'}`);
  }
}
for (const [road, today, factor] of [['write numbers (auto)', 'write numbers (json)', 3], ['read numbers (auto)', 'read numbers (json)', 2]]) {
  const now = at(100, road);
  const before = at(100, today);
  if (!now || !before) continue;
  const speedup = before.ms / now.ms;
  console.log(`  100 MiB ${road} >= ${factor}x faster than ${today}: ${speedup.toFixed(2)}x ${speedup >= factor ? 'met' : 'MISSED'}`);
}
const build = at(100, 'build number array');
if (build) console.log(`  100 MiB: building the page's number array alone takes ${(build.ms / 1000).toFixed(3)} s`);
process.exit(succeeded ? 0 : 1);
