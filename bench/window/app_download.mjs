#!/usr/bin/env node
// The app's own download (download.start) of a large file from a loopback HTTPS server, against
// curl fetching the same bytes from the same server into the same kind of folder, in one run.
//
//   node bench/window/app_download.mjs [--mib 500] [--runs 3]
//
// For each run, in turn: curl (with the test certificate) writes the file to a folder on the
// same file system, then the page calls download.start for it and waits for the landed path.
// Printed: each road's median time and speed, their ratio (the app's speed over curl's; goal at
// least 0.9), and the rise of the resident-set peak (VmHWM) of the app's UI, web and network
// processes during the app's download over their resident size just before it (goal for the UI
// process: at most 32 MiB). The load average stands beside the figures.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  ensureDisplay, launchOwned, loadText, median, processTree, residentKiB, resetPeak, runToEnd,
  windowHarness,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

// User and system time of a process so far, in seconds (Linux, 100 ticks a second).
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};

const { values: options } = parseArgs({
  options: { mib: { type: 'string', default: '500' }, runs: { type: 'string', default: '3' } },
});
const size = Number(options.mib) * 1024 * 1024;
const runs = Number(options.runs);

const { harness } = await windowHarness();
const webApp = await harness.startStandIn();
const body = randomBytes(size);
webApp.routes.set('/pack.zip', (req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': size });
  res.end(body);
});
const { session, endSession } = await launchOwned(harness, webApp);

const ok = await runToEnd(session, endSession, webApp, async () => {
  const { driver } = session;
  await harness.leaveStartPage(driver);
  const folder = (await harness.invoke(driver, 'get_download_folder', {})).ok;
  const tree = processTree(session.appPid());
  const find = (prefix) => tree.find(({ name }) => name.startsWith(prefix))?.pid;
  const processes = { ui: session.appPid(), web: find('WebKitWebProces'), network: find('WebKitNetworkPr') };
  mkdirSync(folder, { recursive: true });
  const scratch = mkdtempSync(join(folder, '..', 'curl-'));
  const curlTimes = [];
  const appTimes = [];
  const rises = [];
  const cpus = [];
  for (let run = 0; run < runs; run += 1) {
    const curlTarget = join(scratch, 'pack.zip');
    const curlStart = process.hrtime.bigint();
    // Asynchronously: the stand-in that answers curl runs in this process.
    await promisify(execFile)('curl', ['--silent', '--fail', '--cacert', harness.trusted.certFile, '-o', curlTarget,
      `${webApp.origin}/pack.zip`]);
    curlTimes.push(Number(process.hrtime.bigint() - curlStart) / 1e9);
    if (statSync(curlTarget).size !== size) throw new Error('curl fetched the wrong size');
    rmSync(curlTarget);

    const cpuBefore = Object.fromEntries(Object.entries(processes).map(([kind, pid]) => [kind, cpuSeconds(pid)]));
    const before = {};
    for (const [kind, pid] of Object.entries(processes)) {
      resetPeak(pid);
      before[kind] = residentKiB(pid).rss;
    }
    const result = await driver.executeAsyncScript(
      `const [url, done] = [arguments[0], arguments[arguments.length - 1]];
       const start = performance.now();
       window.__VOSSEL__.download.start({ url, filename: 'pack.zip' }).then(
         (path) => done({ path, seconds: (performance.now() - start) / 1000 }),
         (err) => done({ err }));`,
      `${webApp.origin}/pack.zip`);
    if (result.err) throw new Error(result.err);
    if (statSync(result.path).size !== size) throw new Error('the app landed the wrong size');
    appTimes.push(result.seconds);
    const rise = {};
    for (const [kind, pid] of Object.entries(processes)) rise[kind] = (residentKiB(pid).peak - before[kind]) / 1024;
    rises.push(rise);
    cpus.push(Object.fromEntries(Object.entries(processes).map(([kind, pid]) => [kind, cpuSeconds(pid) - cpuBefore[kind]])));
    rmSync(result.path);
  }
  rmSync(scratch, { recursive: true, force: true });
  const mib = size / 1024 / 1024;
  const curl = median(curlTimes);
  const app = median(appTimes);
  console.log(`app download of ${mib} MiB from loopback HTTPS, ${runs} runs, load ${loadText()}`);
  console.log(`  curl          ${curl.toFixed(2)} s  ${(mib / curl).toFixed(0)} MiB/s  (${curlTimes.map((t) => t.toFixed(2)).join(', ')})`);
  console.log(`  download.start ${app.toFixed(2)} s  ${(mib / app).toFixed(0)} MiB/s  (${appTimes.map((t) => t.toFixed(2)).join(', ')})`);
  console.log(`  speed ratio app/curl: ${(curl / app).toFixed(2)} (goal >= 0.9)`);
  for (const kind of ['ui', 'web', 'network']) {
    console.log(`  ${kind} CPU during the app's download: ${median(cpus.map((c) => c[kind])).toFixed(2)} s`);
    console.log(`  ${kind} peak rise: ${median(rises.map((r) => r[kind])).toFixed(1)} MiB (${rises.map((r) => r[kind].toFixed(1)).join(', ')})`);
  }
});
process.exit(ok ? 0 : 1);
