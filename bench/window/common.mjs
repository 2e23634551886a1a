// Shared pieces of the window benchmarks: where the builds are, one display for a whole run,
// process trees and their memory, and the summary figures.
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const appBinary = resolve(process.env.VOSSEL_APP ?? `${root}/build/test/vossel-rovaru`);
export const bareBinary = resolve(process.env.VOSSEL_BARE_WINDOW ?? `${root}/build/test/vossel-bare-window`);

// Runs the calling script again inside one Xvfb started for it, so that every program the run
// starts shares a display and no figure pays for a display of its own. Returns only inside the
// display; the outer process ends with the inner one's status.
export function ensureDisplay(script) {
  if (process.env.VOSSEL_BENCH_DISPLAY === '1') return;
  const run = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1920x1080x24', process.execPath, script, ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, VOSSEL_BENCH_DISPLAY: '1' } },
  );
  process.exit(run.status ?? 1);
}

export const loadText = () => loadavg().map((value) => value.toFixed(2)).join(' ');

// Every live process as pid -> {ppid, name, zombie}, read from /proc in one pass.
function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // ended while the table was read
    }
    // The name may hold spaces and parentheses; the fields after it start at the last paren.
    const close = stat.lastIndexOf(')');
    const [state, ppid] = stat.slice(close + 2).split(' ');
    table.set(Number(entry), {
      ppid: Number(ppid),
      name: stat.slice(stat.indexOf('(') + 1, close),
      zombie: state === 'Z',
    });
  }
  return table;
}

// The process and everything it started, still running: WebKit's web and network processes
// and any sandbox helpers between them and the program.
export function processTree(rootPid) {
  const table = processTable();
  const children = new Map();
  for (const [pid, { ppid }] of table) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const tree = [];
  const pending = table.has(rootPid) ? [rootPid] : [];
  while (pending.length > 0) {
    const pid = pending.pop();
    const info = table.get(pid);
    if (!info.zombie) tree.push({ pid, name: info.name });
    pending.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// Proportional set size in KiB of each process of the tree: shared library pages are split
// between the processes that map them, so the sum is what the tree costs the machine. How many
// other processes share those pages moves it, though (other WebKit programs running at the same
// time lower it), so the pages that only this process maps are given too.
export function treePss(rootPid) {
  const parts = [];
  for (const { pid, name } of processTree(rootPid)) {
    let rollup;
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch (error) {
      if (error.code === 'ENOENT' || error.code === 'ESRCH') continue;
      throw new Error(`cannot read the memory of ${name} (${pid}): ${error.message}`);
    }
    const field = (label) => Number(new RegExp(`^${label}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    parts.push({
      pid,
      name,
      pssKiB: field('Pss'),
      privateKiB: field('Private_Clean') + field('Private_Dirty'),
    });
  }
  return parts;
}

const alive = (pid) => {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
};

const signal = (pid, name) => {
  try {
    process.kill(pid, name);
  } catch {
    // Already gone.
  }
};

// Ends a program and all it started. The tree is read before the first signal: once the
// program is gone its helpers belong to init and could no longer be found through it.
export async function killTree(rootPid, graceMs = 2000) {
  const pids = processTree(rootPid).map(({ pid }) => pid);
  for (const pid of pids) signal(pid, 'SIGTERM');
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && pids.some(alive)) await new Promise((done) => setTimeout(done, 50));
  for (const pid of pids.filter(alive)) signal(pid, 'SIGKILL');
}

// The same, at once and without waiting, for the moment the benchmark itself is ending.
export function killTreeNow(rootPid) {
  for (const { pid } of processTree(rootPid)) signal(pid, 'SIGKILL');
}

// Resident memory of a process and its peak since the last reset, in KiB (Linux). The peak is
// the kernel's high-water mark of the resident set, which catches a rise that lasts only a moment
// between two samples; writing 5 to clear_refs sets it back to the current resident size.
export function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

export function resetPeak(pid) {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  const high = Math.ceil(at);
  return sorted[low] + (sorted[high] - sorted[low]) * (at - low);
}

export const median = (values) => quantile(values, 0.5);

// The page's clock steps in whole milliseconds (WebKit coarsens performance.now() for pages
// that are not cross-origin isolated), about the size of the figures sought. A reading k of a
// call that took d is k = floor(start + d) - floor(start); with the start's phase within a step
// spread evenly, the share of readings <= k equals the true distribution F averaged over
// [k, k + 1] steps. That gives firm bounds, F(k) <= share(<= k) <= F(k + 1), and an estimate,
// share(<= k) ~ F(k + 1/2), from which quantiles are read by linear interpolation.
export function shareAtMost(readings, step, k) {
  return readings.filter((reading) => Math.round(reading / step) <= k).length / readings.length;
}

export function estimatedQuantile(readings, step, q) {
  let previous = { at: 0, share: 0 };
  for (let k = 0; ; ++k) {
    const point = { at: (k + 0.5) * step, share: shareAtMost(readings, step, k) };
    if (point.share >= q) {
      return previous.at + ((q - previous.share) / (point.share - previous.share)) * (point.at - previous.at);
    }
    previous = point;
  }
}

// Whether the q-quantile is at most `limit`: "met" and "MISSED" are certain from the bounds;
// between them only the estimate speaks. A limit between two steps is judged by the step below
// it for "met" and the step above it for "MISSED".
export function verdict(readings, step, q, limit) {
  const steps = limit / step;
  // The quotient of two decimal fractions is a whole number only nearly.
  const below = Math.floor(steps + 1e-9);
  const above = Math.ceil(steps - 1e-9);
  const estimate = estimatedQuantile(readings, step, q);
  const over = `${(estimate - limit).toFixed(3)} ms over`;
  if (shareAtMost(readings, step, below - 1) >= q) return `met (certain), estimate ${estimate.toFixed(3)} ms`;
  if (shareAtMost(readings, step, above) < q) return `MISSED (certain), estimate ${estimate.toFixed(3)} ms, ${over}`;
  return estimate <= limit
    ? `met by the estimate ${estimate.toFixed(3)} ms (the bounds cannot tell)`
    : `MISSED by the estimate ${estimate.toFixed(3)} ms, ${over} (the bounds cannot tell)`;
}

// Programs that another program started for us (WebKitWebDriver starts the app) are found by
// the home they were given, which is a fresh temporary folder that nothing else uses.
export function processesWithHome(home) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (environ.includes(`HOME=${home}`)) found.push(Number(entry));
    } catch {
      // Ended, or not ours to read: not one of ours either way.
    }
  }
  return found;
}

// Whatever way a benchmark ends, nothing of its app session outlives it: the driver, the app
// and the app's WebKit processes all carry the session's home. Returns the function that ends
// the session and everything it started.
export function ownSession(session) {
  const leftovers = () => processesWithHome(session.home);
  process.on('exit', () => leftovers().forEach(killTreeNow));
  for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(name, () => process.exit(130));
  }
  return async () => {
    await session.close();
    for (const pid of leftovers()) await killTree(pid);
  };
}

// The processors this benchmark (and so the app it starts, which inherits the set) may run on,
// as the kernel lists them: "0-14" unpinned, "0" under `taskset -c 0`.
export function allowedCpus() {
  return /^Cpus_allowed_list:\s*(\S+)/m.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '?';
}

// The window tests' harness and page helpers, set to drive the build this benchmark runs.
export async function windowHarness() {
  process.env.VOSSEL_APP = appBinary;
  return {
    harness: await import(resolve(root, 'tests', 'window', 'harness.mjs')),
    pageCalls: await import(resolve(root, 'tests', 'window', 'page_calls.mjs')),
  };
}

// Starts the app on `webApp`, a stand-in of the web app (or none: the harness's loopback origin
// where nothing answers), for this process alone: the session and the function that ends it and
// everything it started (see ownSession).
export async function launchOwned(harness, webApp) {
  const session = await harness.launch({
    webApp: webApp ?? undefined, env: { XAUTHORITY: process.env.XAUTHORITY ?? '' },
  });
  return { session, endSession: ownSession(session) };
}

// Runs `body` to its end, however it ends: a failure prints its message with what WebKitWebDriver
// and the app said; the session, everything it started and the web-app stand-in (if any) are
// ended either way. Resolves with whether it succeeded; the caller ends the process with it.
export async function runToEnd(session, endSession, webApp, body) {
  let failed = false;
  try {
    await body();
  } catch (error) {
    failed = true;
    console.error(`${error.message}\nWebKitWebDriver and the app said:\n${session.log()}`);
  } finally {
    await endSession();
    if (webApp) await webApp.close();
  }
  return !failed;
}

// The headers that make a page cross-origin isolated. WebKit gives such a page a performance.now()
// that steps by 20 us instead of 1 ms, fine enough to time a single call of a fraction of a
// millisecond.
export const isolationHeaders = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
};

// A stand-in of the web app on loopback (HTTPS) whose page is served cross-origin isolated.
export async function isolatedStandIn(harness) {
  const webApp = await harness.startStandIn();
  webApp.routes.set('/', (request, response) => {
    response.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store', ...isolationHeaders,
    }).end(harness.standInPage('Sample library'));
  });
  return webApp;
}

// Starts the app (through the window tests' harness), runs the page script `inPage` with `args`
// in its window, and hands the result to `report` with the load average before and after. The
// page is the app's local offline page, or with `page: 'isolated web app'` a stand-in of the web
// app on loopback (HTTPS) served cross-origin isolated, where the bridge works as for the real
// web app and the page's clock is fine. Ends the process: 0, or 1 on failure.
export async function runInAppPage(inPage, args, report, { page = 'offline' } = {}) {
  const { harness } = await windowHarness();
  let webApp = null;
  if (page === 'isolated web app') webApp = await isolatedStandIn(harness);
  const { session, endSession } = await launchOwned(harness, webApp);
  const succeeded = await runToEnd(session, endSession, webApp, async () => {
    if (webApp) {
      await harness.waitForUrl(session.driver, `${webApp.origin}/`, 30000);
      if (!(await session.driver.executeScript('return self.crossOriginIsolated'))) {
        throw new Error('the stand-in web app\'s page is not cross-origin isolated');
      }
    } else {
      await harness.waitForUrl(session.driver, harness.localPage('offline.html'), 30000);
    }
    await session.driver.manage().setTimeouts({ script: 600000 });
    const loadBefore = loadText();
    const result = await session.driver.executeAsyncScript(inPage, ...args);
    const loadAfter = loadText();
    if (result.error) throw new Error(result.error);
    report(result, loadBefore, loadAfter);
  });
  process.exit(succeeded ? 0 : 1);
}
