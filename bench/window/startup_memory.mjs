#!/usr/bin/env node
// Start-up time and idle memory of the app against a bare WebKitGTK window, side by side.
//
//   node bench/window/startup_memory.mjs [--runs N] [--idle SECONDS]
//
// Under one Xvfb, starts the app and the bare window alternately, N times each, each with a
// fresh home. Each program reports its first paint itself ("first-paint <seconds since the
// process started>" on stderr); after it has idled, the proportional set size of its whole
// process tree is summed. Alternating keeps a change of machine load from favouring one side.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import {
  appBinary, bareBinary, ensureDisplay, killTree, killTreeNow, loadText, median, treePss,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: { runs: { type: 'string', default: '8' }, idle: { type: 'string', default: '6' } },
});
const runs = Number(options.runs);
const idleMs = Number(options.idle) * 1000;
const firstPaintTimeoutMs = 30000;
const startupGoal = 1.15;  // the app's first paint may take at most this times the bare window's
const memoryGoalMiB = 20;  // the idle app may hold at most this much more than the bare window

for (const binary of [appBinary, bareBinary]) {
  if (!existsSync(binary)) {
    console.error(`missing ${binary}: build the test preset first (cmake --build --preset test)`);
    process.exit(2);
  }
}

const programs = [
  { label: 'app', binary: appBinary, env: { VOSSEL_TEST_REPORT_FIRST_PAINT: '1' } },
  { label: 'bare', binary: bareBinary, env: {} },
];

// Programs still running and homes still on disk, so that any way out of the benchmark ends
// the first and removes the second.
const running = new Set();
const homes = new Set();
function cleanUpNow() {
  for (const pid of running) killTreeNow(pid);
  running.clear();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
  homes.clear();
}
process.on('exit', cleanUpNow);
for (const name of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(name, () => {
    cleanUpNow();
    process.exit(130);
  });
}

// A fresh home per run: no WebKit cache, settings or storage from an earlier start.
function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'vossel-bench-home-'));
  homes.add(home);
  for (const sub of ['.config', '.local/share', '.cache', 'Downloads']) {
    mkdirSync(join(home, sub), { recursive: true });
  }
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function measure(program) {
  const home = makeHome();
  const child = spawn(program.binary, [], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY,
      XAUTHORITY: process.env.XAUTHORITY ?? '',
      ...(process.env.XDG_RUNTIME_DIR ? { XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR } : {}),
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      // Neither program gets an accessibility bus; looking for one without a session bus
      // costs seconds and would swamp the difference being measured.
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      ...program.env,
    },
  });
  running.add(child.pid);
  let stderr = '';
  try {
    const firstPaint = await new Promise((done, failed) => {
      const timer = setTimeout(() => failed(new Error('no first paint in time')), firstPaintTimeoutMs);
      child.stderr.on('data', (chunk) => {
        stderr += chunk.toString();
        const match = /^first-paint (\S+)$/m.exec(stderr);
        if (match) {
          clearTimeout(timer);
          done(Number(match[1]));
        }
      });
      child.once('exit', (code, signalName) => {
        clearTimeout(timer);
        failed(new Error(`exited (${code ?? signalName}) before its first paint`));
      });
    });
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
    homes.delete(home);
  }
}

const results = { app: [], bare: [] };
// The two results of one run, taken a few seconds apart: other programs on the machine change
// both alike, so the differences within a run are steadier than the differences of medians.
// Other WebKit programs matter most for PSS, since they share the library pages.
const pairs = [];
const failures = { app: 0, bare: 0 };
console.log(`runs ${runs} each, idle ${idleMs / 1000} s, load average at start ${loadText()}`);
console.log(`app  ${appBinary}\nbare ${bareBinary}`);
for (let run = 1; run <= runs; ++run) {
  const line = [`run ${run}`];
  const pair = {};
  for (const program of programs) {
    try {
      const result = await measure(program);
      results[program.label].push(result);
      pair[program.label] = result;
      line.push(`${program.label} ${result.firstPaint.toFixed(3)} s, PSS ${(result.pssKiB / 1024).toFixed(1)} MiB` +
                ` (private ${(result.privateKiB / 1024).toFixed(1)})`);
    } catch (error) {
      failures[program.label] += 1;
      line.push(`${program.label} failed`);
      console.error(`${program.label} run ${run}: ${error.message}`);
    }
  }
  if (pair.app && pair.bare) pairs.push(pair);
  console.log(`${line.join('  |  ')}  (load ${loadText()})`);
}

if (pairs.length === 0) {
  console.error('no figures: no run where both programs came up');
  process.exit(1);
}

const mib = (kib) => kib / 1024;
const summary = (label) => {
  const list = results[label];
  return {
    firstPaint: median(list.map((result) => result.firstPaint)),
    pssMiB: mib(median(list.map((result) => result.pssKiB))),
    privateMiB: mib(median(list.map((result) => result.privateKiB))),
  };
};
const app = summary('app');
const bare = summary('bare');
const paired = {
  ratio: median(pairs.map(({ app: a, bare: b }) => a.firstPaint / b.firstPaint)),
  firstPaint: median(pairs.map(({ app: a, bare: b }) => a.firstPaint - b.firstPaint)),
  pssMiB: mib(median(pairs.map(({ app: a, bare: b }) => a.pssKiB - b.pssKiB))),
  privateMiB: mib(median(pairs.map(({ app: a, bare: b }) => a.privateKiB - b.privateKiB))),
};

// Per-process medians show which process a memory difference lives in.
const byName = (label) => {
  const names = new Map();
  for (const result of results[label]) {
    const perRun = new Map();
    for (const part of result.parts) {
      const name = part.pid === result.rootPid ? 'UI process' : part.name;
      perRun.set(name, (perRun.get(name) ?? [0, 0]).map((sum, i) => sum + [part.pssKiB, part.privateKiB][i]));
    }
    for (const [name, kib] of perRun) {
      if (!names.has(name)) names.set(name, []);
      names.get(name).push(kib);
    }
  }
  return new Map([...names].map(([name, list]) => [
    name, [0, 1].map((i) => mib(median(list.map((entry) => entry[i])))),
  ]));
};
const appParts = byName('app');
const bareParts = byName('bare');

const pad = (text, width) => String(text).padEnd(width);
const num = (value, digits) => (Number.isFinite(value) ? value.toFixed(digits) : '-');
const row = (label, a, b, digits, pairedDifference, pairedRatio = '') =>
  console.log(`${pad(label, 38)}${pad(num(a, digits), 9)}${pad(num(b, digits), 9)}${pad(num(a - b, digits), 9)}` +
              `${pad(num(a / b, 3), 9)}${pad(num(pairedDifference, digits), 9)}${pairedRatio}`);
console.log('');
console.log(`medians over ${results.app.length} app and ${results.bare.length} bare runs; ` +
            `"paired": median over the ${pairs.length} runs of app - bare (and app / bare) within a run`);
console.log(`${pad('', 38)}${pad('app', 9)}${pad('bare', 9)}${pad('a - b', 9)}${pad('a / b', 9)}${pad('paired', 9)}paired a / b`);
row('first paint (s)', app.firstPaint, bare.firstPaint, 3, paired.firstPaint, num(paired.ratio, 3));
row('idle PSS of the tree (MiB)', app.pssMiB, bare.pssMiB, 1, paired.pssMiB);
row('idle private pages of the tree (MiB)', app.privateMiB, bare.privateMiB, 1, paired.privateMiB);
console.log('by process, PSS / private (MiB):');
for (const name of new Set([...appParts.keys(), ...bareParts.keys()])) {
  const [appPss, appPrivate] = appParts.get(name) ?? [0, 0];
  const [barePss, barePrivate] = bareParts.get(name) ?? [0, 0];
  console.log(`${pad(`  ${name}`, 38)}${pad(`${num(appPss, 1)} / ${num(appPrivate, 1)}`, 16)}` +
              `${pad(`${num(barePss, 1)} / ${num(barePrivate, 1)}`, 16)}` +
              `${num(appPss - barePss, 1)} / ${num(appPrivate - barePrivate, 1)}`);
}
console.log('');
console.log(`failed runs: app ${failures.app}, bare ${failures.bare}; load average at end ${loadText()}`);
const judge = (value, limit, over) => (value <= limit ? 'met' : `MISSED by ${over}`);
console.log(`goal first paint, app <= ${startupGoal} x bare: medians ${num(app.firstPaint / bare.firstPaint, 3)} ` +
            `${judge(app.firstPaint / bare.firstPaint, startupGoal, `${num((app.firstPaint / bare.firstPaint / startupGoal - 1) * 100, 1)} %`)}; ` +
            `paired ${num(paired.ratio, 3)} ${judge(paired.ratio, startupGoal, `${num((paired.ratio / startupGoal - 1) * 100, 1)} %`)}`);
console.log(`goal idle memory, app <= bare + ${memoryGoalMiB} MiB (PSS): medians +${num(app.pssMiB - bare.pssMiB, 1)} MiB ` +
            `${judge(app.pssMiB - bare.pssMiB, memoryGoalMiB, `${num(app.pssMiB - bare.pssMiB - memoryGoalMiB, 1)} MiB`)}; ` +
            `paired +${num(paired.pssMiB, 1)} MiB ${judge(paired.pssMiB, memoryGoalMiB, `${num(paired.pssMiB - memoryGoalMiB, 1)} MiB`)}`);
