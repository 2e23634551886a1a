// The offline page and its commands at the scale of a large sample library: for libraries of
// 0, 10,000 and 100,000 samples on disk, how soon after the offline page starts loading its
// first rows are painted, how long a keystroke in the search field takes to the narrowed list
// painted (p50, p95), the web process's memory against the empty library, and what
// get_offline_library and one register_offline_download cost from the page.
//
//   node bench/window/offline_scale.mjs [SIZES...]     (default: 0 10000 100000)
//
// Prints one line per library size and the load average beside each.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { ensureDisplay, loadText, processTree, quantile, root, treePss, appBinary } from './common.mjs';

ensureDisplay(new URL(import.meta.url).pathname);
process.env.VOSSEL_APP = appBinary;
const support = await import(resolve(root, 'tests', 'window', 'offline_support.mjs'));
const harness = await import(resolve(root, 'tests', 'window', 'harness.mjs'));

const sizes = process.argv.slice(2).map(Number);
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

// Runs in the page: the rows' mark, keystrokes typed one by one into the search field, each
// timed to the frame after it, and the two commands timed from the page.
const inPage = `
  const done = arguments[arguments.length - 1];
  (async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    while (performance.getEntriesByName('vossel:rows-shown').length === 0) await frame();
    const rowsShown = performance.getEntriesByName('vossel:rows-shown')[0].startTime;
    const field = document.getElementById('search');
    const keystrokes = [];
    for (const text of ['s', 'sa', 'sam', 'samp', 'sampl', 'sample', 'sample ', 'sample 9', 'sample 99', 'sample 999',
                        'sample 99', 'sample 9', 'sample ', 'sample', 'techno', 'techn', 'tech', 'tec', 'te', 't', '']) {
      const start = performance.now();
      field.value = text;
      field.dispatchEvent(new Event('input'));
      await frame();
      keystrokes.push(performance.now() - start);
    }
    const bridge = window.__VOSSEL__;
    let start = performance.now();
    const items = await bridge.invoke('get_offline_library', {});
    const library = performance.now() - start;
    start = performance.now();
    await bridge.invoke('register_offline_download', { entry: { asset_id: 'bench-new', title: 'New', filename: 'new.wav', downloaded_at: '2025-01-01T00:00:00Z' } });
    const register = performance.now() - start;
    done({ rowsShown, keystrokes, library, items: items.length, register });
  })().catch((error) => done({ error: String(error) }));`;

let emptyWebKiB = null;
for (const count of sizes) {
  const home = layHome(count);
  const loadBefore = loadText();
  const run = await support.openOfflinePage({ home });
  try {
    await run.driver.manage().setTimeouts({ script: 600000 });
    const seen = await run.driver.executeAsyncScript(inPage);
    if (seen.error) throw new Error(seen.error);
    const web = treePss(run.appPid()).filter((part) => /WebKitWebProces/.test(part.name))
      .reduce((sum, part) => sum + part.pssKiB, 0);
    if (count === 0) emptyWebKiB = web;
    const rise = emptyWebKiB === null ? '' : `, ${((web - emptyWebKiB) / 1024).toFixed(0)} MiB above the empty library`;
    console.log(`${count} samples: first rows painted ${seen.rowsShown.toFixed(0)} ms after the page started; ` +
      `keystroke to narrowed list p50 ${quantile(seen.keystrokes, 0.5).toFixed(1)} ms, p95 ${quantile(seen.keystrokes, 0.95).toFixed(1)} ms; ` +
      `web process ${(web / 1024).toFixed(0)} MiB PSS${rise}; get_offline_library ${seen.library.toFixed(0)} ms (${seen.items} items); ` +
      `register_offline_download ${seen.register.toFixed(0)} ms (load ${loadBefore} -> ${loadText()})`);
  } finally {
    await support.closeRun(run);
  }
}
process.exit(0);
