#!/usr/bin/env node
// Start-up time and idle memory of the app against a bare WebKitGTK window, side by side.
//
//   node bench/window/startup_memory.mjs [--runs N] [--idle SECONDS] [--paint-only]
//                                        [--before <another build of the app>] [--bind-now]
//
// It borrows the window tests' harness, so it needs their packages: (cd tests/window && npm ci).
//
// Under one Xvfb, starts five programs in turn, N times each, each with a fresh home:
//   app     the app with its web app out of reach (an origin on a loopback port that nothing
//           listens on), so that it idles on its offline page;
//   online  the app with a stand-in of the web app on loopback (HTTPS) serving a page of the
//           bare window's size, so that it idles on the web app with the bridge in place;
//   bare    the bare window with its page of the start page's size: the yardstick;
//   pages   the bare window serving the app's own pages (bootstrap, then offline), which shows
//           what those pages cost in WebKit itself, apart from the shell;
//   restored the app as `app`, in a home where an earlier run saved the window's placement;
//   before, before-online
//            with --before, that build as `app` and as `online`, so that a change of the app is
//            measured against the build before it in the same turns (app / before).
// Each program reports its first paint itself ("first-paint <seconds since the process
// started> at <CLOCK_MONOTONIC seconds>" on stderr), timed here from just before it was
// started; after it has idled, the proportional set size of its whole process tree
// is summed. Taking the programs in turn keeps a change of machine load from favouring one.
// With --paint-only each program is ended at its first paint and no memory is read, so that many
// runs fit in little time: first paint is the figure that varies most from one launch to the
// next.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  allowedCpus, appBinary, bareBinary, ensureDisplay, killTree, killTreeNow, loadText, median, quantile,
  root, treePss,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '8' },
    idle: { type: 'string', default: '6' },
    'paint-only': { type: 'boolean', default: false },
    // Another build of the app (an earlier commit's, say), started in the same turns as this
    // one on its offline page and on the stand-in, so that a change is measured against what it
    // changed under the same load rather than in a run of its own.
    before: { type: 'string' },
    // Every program binds all its symbols before it starts, as the package's program does (it
    // is linked with -z now); a test build binds lazily.
    'bind-now': { type: 'boolean', default: false },
  },
});
const bindNow = options['bind-now'] ? { LD_BIND_NOW: '1' } : {};
const runs = Number(options.runs);
const paintOnly = options['paint-only'];
const idleMs = paintOnly ? 0 : Number(options.idle) * 1000;
const firstPaintTimeoutMs = 30000;
const startupGoal = 1.05;  // the app's first paint may take at most this times the bare window's
const memoryGoalMiB = 20;  // the idle app may hold at most this much more than the bare window

const beforeBinary = options.before;
for (const binary of [appBinary, bareBinary, ...(beforeBinary ? [beforeBinary] : [])]) {
  if (!existsSync(binary)) {
    console.error(`missing ${binary}: build the test preset first (cmake --build --preset test)`);
    process.exit(2);
  }
}

// The window tests' harness gives each run a fresh home and the stand-in web app; its homes and
// certificates are removed when this process ends.
process.env.VOSSEL_APP = appBinary;
const { appEnvironment, bundleIdentifier, makeHome, noWebApp, startStandIn, trusted } = await import(
  join(root, 'tests', 'window', 'harness.mjs'));

// The stand-in web app on loopback (HTTPS), answering the start page's probe and serving a page
// of the bare window's size, made the same way: a visible heading, then filler in a comment.
const standIn = await startStandIn({ name: '127.0.0.1' });
{
  const size = readFileSync(join(root, 'public-shell', 'bootstrap.html')).length;
  const head = '<!doctype html><html><head><meta charset="utf-8"><title>stand-in</title></head>' +
    '<body style="background:#060606;color:#f2f2f2"><h1>stand-in web app</h1><!--';
  const tail = '--></body></html>\n';
  standIn.pages.set('/', head + 'x'.repeat(Math.max(0, size - head.length - tail.length)) + tail);
}

const programs = [
  // Out of reach on loopback, not by a name that the machine's resolver would be asked for: a
  // benchmark reaches nothing beyond loopback, and a resolver's answer would time the network.
  {
    label: 'app',
    binary: appBinary,
    env: { VOSSEL_TEST_REPORT_FIRST_PAINT: '1', VOSSEL_TEST_WEBAPP_ORIGIN: noWebApp.origin },
  },
  // The app on its offline page again, opening where a placement saved by an earlier run puts
  // it (the default place and size, so that both paint the same window): what reading and
  // applying that placement costs the first paint (restored / app).
  {
    label: 'restored',
    binary: appBinary,
    env: { VOSSEL_TEST_REPORT_FIRST_PAINT: '1', VOSSEL_TEST_WEBAPP_ORIGIN: noWebApp.origin },
    prepare: (home) => {
      const folder = join(home, '.local/share', bundleIdentifier);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'window-state.json'),
        '{"x":320,"y":120,"width":1280,"height":840,"maximized":false}\n');
    },
  },
  {
    label: 'online',
    binary: appBinary,
    env: {
      VOSSEL_TEST_REPORT_FIRST_PAINT: '1',
      VOSSEL_TEST_WEBAPP_ORIGIN: standIn.origin,
      VOSSEL_TEST_CA_FILE: trusted.certFile,
    },
  },
  ...(beforeBinary ? [
    {
      label: 'before',
      binary: beforeBinary,
      env: { VOSSEL_TEST_REPORT_FIRST_PAINT: '1', VOSSEL_TEST_WEBAPP_ORIGIN: noWebApp.origin },
    },
    {
      label: 'before-online',
      binary: beforeBinary,
      env: {
        VOSSEL_TEST_REPORT_FIRST_PAINT: '1',
        VOSSEL_TEST_WEBAPP_ORIGIN: standIn.origin,
        VOSSEL_TEST_CA_FILE: trusted.certFile,
      },
    },
  ] : []),
  { label: 'bare', binary: bareBinary, env: {} },
  { label: 'pages', binary: bareBinary, env: { VOSSEL_BARE_PAGES: join(root, 'public-shell') } },
];

// Programs still running, so that any way out of the benchmark ends them.
const running = new Set();
function cleanUpNow() {
  for (const pid of running) killTreeNow(pid);
  running.clear();
}
process.on('exit', cleanUpNow);
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(name, () => {
    cleanUpNow();
    process.exit(130);
  });
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// The monotonic clock in seconds, the clock that the programs stamp their first paint with.
const monotonicSeconds = () => Number(process.hrtime.bigint()) / 1e9;

async function measure(program) {
  const home = makeHome();
  program.prepare?.(home);
  const spawnedAt = monotonicSeconds();
  const child = spawn(program.binary, [], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...appEnvironment(home), ...program.env, ...bindNow },
  });
  running.add(child.pid);
  let stderr = '';
  try {
    const firstPaint = await new Promise((done, failed) => {
      const timer = setTimeout(() => failed(new Error('no first paint in time')), firstPaintTimeoutMs);
      child.stderr.on('data', (chunk) => {
        stderr += chunk.toString();
        // Seconds from just before the spawn to the paint: the kernel's record of the start
        // that the first figure counts from steps by 10 ms, this one is exact. Both count the
        // dynamic loader's work.
        const match = /^first-paint \S+ at (\S+)$/m.exec(stderr);
        if (match) {
          clearTimeout(timer);
          done(Number(match[1]) - spawnedAt);
        }
      });
      child.once('exit', (code, signalName) => {
        clearTimeout(timer);
        failed(new Error(`exited (${code ?? signalName}) before its first paint`));
      });
    });
    if (paintOnly) return { firstPaint, rootPid: child.pid, parts: [], pssKiB: NaN, privateKiB: NaN };
    await sleep(idleMs);
    if (child.exitCode !== null || child.signalCode !== null) throw new Error('exited while idle');
    const parts = treePss(child.pid);
    const total = (key) => parts.reduce((sum, part) => sum + part[key], 0);
    return {
      firstPaint, rootPid: child.pid, parts, pssKiB: total('pssKiB'), privateKiB: total('privateKiB'),
    };
  } catch (error) {
    error.message += stderr ? `\n${program.label} said:\n${stderr}` : '';
    throw error;
  } finally {
    await killTree(child.pid);
    running.delete(child.pid);
    rmSync(home, { recursive: true, force: true });
  }
}

const labels = programs.map((program) => program.label);
const results = Object.fromEntries(labels.map((label) => [label, []]));
const failures = Object.fromEntries(labels.map((label) => [label, 0]));
// The results of one run, taken seconds apart: other programs on the machine change them alike,
// so differences within a run are steadier than differences of medians. Other WebKit programs
// matter most for PSS, since they share the library pages.
const runsDone = [];
console.log(`runs ${runs} each, ${paintOnly ? 'ended at first paint' : `idle ${idleMs / 1000} s`}, ` +
            `${options['bind-now'] ? 'every symbol bound at start (LD_BIND_NOW), ' : ''}` +
            `load average at start ${loadText()}, processors allowed ${allowedCpus()}`);
console.log(`app  ${appBinary}\nbare ${bareBinary}\nstand-in ${standIn.origin}`);
if (beforeBinary) console.log(`before ${beforeBinary}`);
for (let run = 1; run <= runs; ++run) {
  const line = [`run ${run}`];
  const byLabel = {};
  for (const program of programs) {
    try {
      const result = await measure(program);
      results[program.label].push(result);
      byLabel[program.label] = result;
      line.push(`${program.label} ${result.firstPaint.toFixed(3)} s` +
                (paintOnly ? '' : ` ${(result.pssKiB / 1024).toFixed(1)} MiB`));
    } catch (error) {
      failures[program.label] += 1;
      line.push(`${program.label} failed`);
      console.error(`${program.label} run ${run}: ${error.message}`);
    }
  }
  runsDone.push(byLabel);
  console.log(`${line.join(' | ')}  (load ${loadText()})`);
}

const mib = (kib) => kib / 1024;
const pad = (text, width) => String(text).padEnd(width);
const num = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '-');

// The median over the runs where both programs came up of what `of` gives for the pair.
const paired = (a, b, of) => median(runsDone.filter((r) => r[a] && r[b]).map((r) => of(r[a], r[b])));
const summary = (label) => {
  const list = results[label];
  return {
    firstPaint: median(list.map((result) => result.firstPaint)),
    pssMiB: mib(median(list.map((result) => result.pssKiB))),
    privateMiB: mib(median(list.map((result) => result.privateKiB))),
  };
};

if (results.app.length === 0 || results.bare.length === 0) {
  console.error('no figures: the app or the bare window never came up');
  process.exit(1);
}

console.log('');
console.log(`medians over ${labels.map((label) => `${results[label].length} ${label}`).join(', ')} runs`);
console.log(`${pad('', 15)}${pad('first paint (s)', 17)}${pad('PSS (MiB)', 11)}${pad('private (MiB)', 15)}` +
            `${pad('PSS - bare, paired', 20)}first paint / bare, paired`);
for (const label of labels) {
  const own = summary(label);
  const overBare = mib(paired(label, 'bare', (a, b) => a.pssKiB - b.pssKiB));
  const paintRatio = paired(label, 'bare', (a, b) => a.firstPaint / b.firstPaint);
  console.log(`${pad(label, 15)}${pad(num(own.firstPaint, 3), 17)}${pad(num(own.pssMiB, 1), 11)}` +
              `${pad(num(own.privateMiB, 1), 15)}${pad(label === 'bare' ? '' : `+${num(overBare, 1)}`, 20)}` +
              `${label === 'bare' ? '' : num(paintRatio, 3)}`);
}

// Per-process medians show which process a memory difference lives in.
const memoryFigures = () => {
const byName = (label) => {
  const names = new Map();
  for (const result of results[label]) {
    const perRun = new Map();
    for (const part of result.parts) {
      const name = part.pid === result.rootPid ? 'UI process' : part.name;
      perRun.set(name, (perRun.get(name) ?? 0) + part.pssKiB);
    }
    for (const [name, kib] of perRun) {
      if (!names.has(name)) names.set(name, []);
      names.get(name).push(kib);
    }
  }
  return new Map([...names].map(([name, list]) => [name, mib(median(list))]));
};
const parts = Object.fromEntries(labels.map((label) => [label, byName(label)]));
console.log('PSS by process (MiB, medians):');
console.log(`${pad('', 20)}${labels.map((label) => pad(label, 10)).join('')}`);
for (const name of new Set(labels.flatMap((label) => [...parts[label].keys()]))) {
  console.log(`${pad(`  ${name}`, 20)}${labels.map((label) => pad(num(parts[label].get(name), 1), 10)).join('')}`);
}

// The app's idle memory split in two: what WebKit needs for the app's pages (pages - bare) and
// what the shell adds around the same pages (app - pages).
const shellShare = mib(paired('app', 'pages', (a, b) => a.pssKiB - b.pssKiB));
const pagesShare = mib(paired('pages', 'bare', (a, b) => a.pssKiB - b.pssKiB));
console.log('');
console.log(`offline page idle: the pages themselves +${num(pagesShare, 1)} MiB over bare; ` +
            `the shell around them +${num(shellShare, 1)} MiB (app - pages, paired)`);
};
if (!paintOnly) memoryFigures();

// The spread of the paired first-paint ratios says how small a difference this many runs can
// tell apart from none.
const pairedRatios = (a, b) => runsDone.filter((r) => r[a] && r[b]).map((r) => r[a].firstPaint / r[b].firstPaint);
console.log('');
console.log('first paint, paired ratios: median (quartiles)');
for (const [a, b, what] of [['app', 'bare', 'the app on its offline page'],
  ['online', 'bare', 'the app on the stand-in web app'],
  ['pages', 'bare', 'the app\'s own pages in the bare window'],
  ['app', 'pages', 'the shell around the same pages'],
  ['restored', 'app', 'the app opening at a saved placement against its default one'],
  ['app', 'before', 'this build against the earlier one, offline'],
  ['online', 'before-online', 'this build against the earlier one, on the stand-in']]) {
  const ratios = pairedRatios(a, b);
  if (ratios.length === 0) continue;
  console.log(`  ${pad(`${a} / ${b}`, 28)}${num(median(ratios), 3)} (${num(quantile(ratios, 0.25), 3)}-` +
              `${num(quantile(ratios, 0.75), 3)})  ${what}`);
}
console.log(`failed runs: ${labels.map((label) => `${label} ${failures[label]}`).join(', ')}; ` +
            `load average at end ${loadText()}`);

const judge = (value, limit) => (value <= limit ? 'met' : `MISSED by ${num(value - limit, 3)}`);
for (const label of ['app', 'online', ...(beforeBinary ? ['before', 'before-online'] : [])]) {
  if (results[label].length === 0) continue;
  const ratio = paired(label, 'bare', (a, b) => a.firstPaint / b.firstPaint);
  const over = mib(paired(label, 'bare', (a, b) => a.pssKiB - b.pssKiB));
  console.log(`goal first paint (${label}), <= ${startupGoal} x bare: paired ${num(ratio, 3)} ${judge(ratio, startupGoal)}`);
  if (paintOnly) continue;
  console.log(`goal idle memory (${label}), <= bare + ${memoryGoalMiB} MiB PSS: paired +${num(over, 1)} MiB ` +
              `${judge(over, memoryGoalMiB)}`);
}
await standIn.close();
