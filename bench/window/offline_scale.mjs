// The offline page and its commands at the scale of a large sample library: for libraries of
// 0, 10,000 and 100,000 samples on disk, how soon after the offline page starts loading its
// first rows are painted (from the library's newest items, which the page asks for before the
// whole), how long a keystroke in the search field takes to the narrowed list painted (p50,
// p95), the web process's memory against the empty library, and what
// get_offline_library and one register_offline_download cost from the page. The memory is taken
// after the keystrokes and before the commands are timed, whose replies would be the
// benchmark's own garbage; the figure after them is printed beside it.
//
//   node bench/window/offline_scale.mjs [--paint-runs N] [SIZES...]     (default: 0 10000 100000)
//
// With --paint-runs, the window's first paint is then timed N times with no settings file and N
// times with the largest library's, in turn, since the app starts reading its settings file on
// a thread of its own as it starts: the paired ratio says what that load costs the first paint.
//
// The keystrokes start VOSSEL_BENCH_SETTLE_MS after the whole library is in (default 1000);
// 0 types at once, into a page that is still making its menus and the search's haystacks.
//
// Prints one line per library size and the load average beside each.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { spawn } from 'node:child_process';
import {
  ensureDisplay, killTree, loadText, median, processTree, quantile, root, treePss, appBinary,
} from './common.mjs';

ensureDisplay(new URL(import.meta.url).pathname);
process.env.VOSSEL_APP = appBinary;
const support = await import(resolve(root, 'tests', 'window', 'offline_support.mjs'));
const harness = await import(resolve(root, 'tests', 'window', 'harness.mjs'));

const args = process.argv.slice(2);
const paintAt = args.indexOf('--paint-runs');
const paintRuns = paintAt >= 0 ? Number(args.splice(paintAt, 2)[1]) : 0;
const sizes = args.map(Number);
if (sizes.length === 0) sizes.push(0, 10000, 100000);

function layHome(count) {
  const { home, folder } = support.prepareHome({});
  mkdirSync(folder, { recursive: true });
  const entries = [];
  const genres = ['Techno', 'House', 'Lo-Fi', 'Ambient', 'Trap', 'Jazz'];
  for (let i = 0; i < count; i += 1) {
    const name = `sample-${String(i).padStart(6, '0')}.wav`;
    writeFileSync(join(folder, name), '');
    entries.push(support.entry({
      asset_id: `a${i}`, title: `Sample ${i}`, filename: name, genre: genres[i % genres.length],
      instrument: i % 2 ? 'Drums' : 'Synth', bpm: 70 + (i % 100), musical_key: 'C minor', sample_type: 'Loop',
      duration_ms: 1000 + i, downloaded_at: new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString().replace(/\.\d+Z$/, 'Z'),
    }));
  }
  mkdirSync(join(support.settingsFile(home), '..'), { recursive: true });
  writeFileSync(support.settingsFile(home), JSON.stringify({ download_folder: folder, offline_library: entries }));
  return home;
}

// Runs in the page: the rows' mark and the library's call around it, then keystrokes typed one
// by one into the search field, each timed to the frame after it.
const settleMs = Number(process.env.VOSSEL_BENCH_SETTLE_MS ?? 1000);
const browsing = `
  const settleMs = ${settleMs};
  const done = arguments[arguments.length - 1];
  (async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    while (performance.getEntriesByName('vossel:rows-shown').length === 0) await frame();
    // The first rows may stand on the library's newest items alone: the keystrokes wait for the
    // whole library, so that every search looks through all of it.
    const whole = () => performance.getEntriesByName('vossel:library-complete').length > 0 ||
      (performance.getEntriesByName('vossel:library-received').length > 0 && !document.getElementById('list').hasAttribute('aria-busy'));
    while (!whole()) await frame();
    const mark = (name) => { const [entry] = performance.getEntriesByName(name); return entry ? entry.startTime : NaN; };
    // Typed once the page has settled, as a user who has just seen the list would: the work the
    // page leaves for after the whole library is in (the search's haystacks) is then done.
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    const field = document.getElementById('search');
    const keystrokes = [];
    // Three words typed and deleted letter by letter, so that the 95th percentile stands on more
    // than the slowest two keystrokes.
    const typed = ['s', 'sa', 'sam', 'samp', 'sampl', 'sample', 'sample ', 'sample 9', 'sample 99', 'sample 999',
                   'sample 99', 'sample 9', 'sample ', 'sample', 'techno', 'techn', 'tech', 'tec', 'te', 't', '',
                   'h', 'ho', 'hou', 'hous', 'house', 'house ', 'house d', 'house dr', 'house dru', 'house drum',
                   'house dru', 'house dr', 'house d', 'house ', 'house', 'hous', 'hou', 'ho', 'h', '',
                   'l', 'lo', 'lo-', 'lo-f', 'lo-fi', 'lo-fi 7', 'lo-fi 77', 'lo-fi 7', 'lo-fi', 'lo-', 'lo', 'l', ''];
    for (const text of typed) {
      const start = performance.now();
      field.value = text;
      field.dispatchEvent(new Event('input'));
      await frame();
      keystrokes.push({ text, ms: performance.now() - start });
    }
    done({ rowsShown: mark('vossel:rows-shown'), asked: mark('vossel:library-asked'),
           firstReceived: mark('vossel:first-rows-received'), received: mark('vossel:library-received'),
           complete: mark('vossel:library-complete'), keystrokes });
  })().catch((error) => done({ error: String(error) }));`;

// Runs in the page after the memory is taken, since the library it asks for again would be the
// benchmark's own garbage: the two commands timed from the page.
const commands = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const bridge = window.__VOSSEL__;
    let start = performance.now();
    const items = await bridge.invoke('get_offline_library', {});
    const library = performance.now() - start;
    start = performance.now();
    await bridge.invoke('register_offline_download', { entry: { asset_id: 'bench-new', title: 'New', filename: 'new.wav', downloaded_at: '2025-01-01T00:00:00Z' } });
    const register = performance.now() - start;
    done({ library, items: items.length, register });
  })().catch((error) => done({ error: String(error) }));`;

// A mark the page did not set comes back as null.
const whole = (ms) => (typeof ms === 'number' ? ms.toFixed(0) : '?');

const webProcessKiB = (run) => treePss(run.appPid()).filter((part) => /WebKitWebProces/.test(part.name))
  .reduce((sum, part) => sum + part.pssKiB, 0);

// Seconds from just before the spawn to the window's first paint, as the app reports it.
async function firstPaint(home) {
  const spawnedAt = Number(process.hrtime.bigint()) / 1e9;
  const child = spawn(appBinary, [], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...harness.appEnvironment(home), VOSSEL_TEST_REPORT_FIRST_PAINT: '1', VOSSEL_TEST_WEBAPP_ORIGIN: harness.noWebApp.origin },
  });
  try {
    return await new Promise((done, failed) => {
      let stderr = '';
      const timer = setTimeout(() => failed(new Error(`no first paint in time:\n${stderr}`)), 30000);
      child.stderr.on('data', (chunk) => {
        stderr += chunk.toString();
        const match = /^first-paint \S+ at (\S+)$/m.exec(stderr);
        if (match) {
          clearTimeout(timer);
          done(Number(match[1]) - spawnedAt);
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        failed(new Error(`exited (${code}) before its first paint:\n${stderr}`));
      });
    });
  } finally {
    await killTree(child.pid);
  }
}

let emptyWebKiB = null;
let largestHome = null;
for (const count of sizes) {
  const home = layHome(count);
  if (count === Math.max(...sizes)) largestHome = home;
  const loadBefore = loadText();
  const run = await support.openOfflinePage({ home });
  try {
    await run.driver.manage().setTimeouts({ script: 600000 });
    const seen = await run.driver.executeAsyncScript(browsing);
    if (seen.error) throw new Error(seen.error);
    const web = webProcessKiB(run);
    const timed = await run.driver.executeAsyncScript(commands);
    if (timed.error) throw new Error(timed.error);
    const webAfter = webProcessKiB(run);
    if (count === 0) emptyWebKiB = web;
    const rise = emptyWebKiB === null ? '' : `, ${((web - emptyWebKiB) / 1024).toFixed(0)} MiB above the empty library`;
    const times = seen.keystrokes.map(({ ms }) => ms);
    const slowest = [...seen.keystrokes].sort((a, b) => b.ms - a.ms).slice(0, 3)
      .map(({ text, ms }) => `${JSON.stringify(text)} ${ms.toFixed(0)}`).join(', ');
    console.log(`${count} samples: first rows painted ${seen.rowsShown.toFixed(0)} ms after the page started ` +
      `(library asked at ${whole(seen.asked)} ms, its newest items in the page at ${whole(seen.firstReceived)} ms, ` +
      `the whole at ${whole(seen.received)} ms, menus and search ready at ${whole(seen.complete)} ms); ` +
      `keystroke to narrowed list p50 ${quantile(times, 0.5).toFixed(1)} ms, p95 ${quantile(times, 0.95).toFixed(1)} ms ` +
      `(slowest ${slowest}); web process ${(web / 1024).toFixed(0)} MiB PSS${rise} ` +
      `(${(webAfter / 1024).toFixed(0)} MiB after the library is asked for again); ` +
      `get_offline_library ${timed.library.toFixed(0)} ms (${timed.items} items); ` +
      `register_offline_download ${timed.register.toFixed(0)} ms (load ${loadBefore} -> ${loadText()})`);
  } finally {
    await support.closeRun(run);
  }
}
if (paintRuns > 0 && largestHome !== null) {
  const { home: bareHome } = support.prepareHome({});
  const ratios = [];
  const empty = [];
  const large = [];
  const loadBefore = loadText();
  for (let run = 0; run < paintRuns; run += 1) {
    empty.push(await firstPaint(bareHome));
    large.push(await firstPaint(largestHome));
    ratios.push(large.at(-1) / empty.at(-1));
  }
  const quartiles = `${quantile(ratios, 0.25).toFixed(3)}-${quantile(ratios, 0.75).toFixed(3)}`;
  console.log(`first paint, ${paintRuns} runs each: no settings file ${median(empty).toFixed(3)} s, ` +
    `${Math.max(...sizes)} samples ${median(large).toFixed(3)} s; paired ratio ${median(ratios).toFixed(3)} ` +
    `(quartiles ${quartiles}) (load ${loadBefore} -> ${loadText()})`);
}
process.exit(0);
