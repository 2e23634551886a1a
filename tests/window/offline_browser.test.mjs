// The offline page as a sample browser in the real window: its title bar moves, maximizes,
// minimizes and closes the window; its list of 100,000 samples shows and scrolls; search, filters
// and sort narrow and order it; the keyboard auditions; and every audio type the app downloads
// plays, while a file the player cannot play alerts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, Key } from 'selenium-webdriver';
import { isRunning, waitForXWindow, withWindowManager, xdotool } from './harness.mjs';
import {
  clickPlay, closeRun, entry, openOfflinePage, prepareHome, readAlert, readLibrary, saveSettledScreenshot,
  settingsFile, startAudio, waitForLibrary, waitForPlayer, wav,
} from './offline_support.mjs';

let audio;
before(() => { audio = startAudio(); });
after(() => audio?.stop());

async function withOfflinePage(layout, body) {
  const { home, folder } = prepareHome(layout);
  const run = await openOfflinePage({ home, env: audio.env });
  try {
    await body(run.driver, folder, run);
  } finally {
    await closeRun(run);
  }
}

// Waits until `read` gives a value that passes `test`, for at most `ms` from now; returns it.
async function settles(read, test, what, ms = 5000) {
  const deadline = Date.now() + ms;
  let last = await read();
  while (!test(last) && Date.now() < deadline) {
    await sleep(50);
    last = await read();
  }
  assert.ok(test(last), `waited for ${what}; last saw ${JSON.stringify(last)}`);
  return last;
}

function geometry(window) {
  const text = xdotool('getwindowgeometry', '--shell', window);
  const values = Object.fromEntries(text.split('\n').map((line) => line.split('=')));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

const netState = (window) => execFileSync('xprop', ['-id', window, '_NET_WM_STATE'], { encoding: 'utf8' });

const buttonLabel = (driver, id) =>
  driver.executeScript('return document.getElementById(arguments[0]).getAttribute("aria-label")', id);

test('the title bar moves the window when dragged, maximizes on a double click, and its buttons act', () =>
  withOfflinePage({ files: { 'Kick.wav': { bytes: wav() } } }, async (driver, _folder, run) => {
    await withWindowManager(async () => {
      const window = await waitForXWindow('VOSSEL ROVARU');
      // The window was open before the manager: it is the manager's once the manager has allowed
      // it actions.
      await settles(() => execFileSync('xprop', ['-id', window, '_NET_WM_ALLOWED_ACTIONS'], { encoding: 'utf8' }),
        (text) => /_NET_WM_ACTION_MOVE/.test(text), 'the window manager to manage the window');
      xdotool('windowactivate', '--sync', window);
      const start = await settles(() => geometry(window), (g) => g.width > 0, 'the window to be placed');
      // A press on the bar's empty middle, a few steps of motion and the release.
      const bar = await driver.findElement(By.id('title-bar')).getRect();
      const from = { x: start.x + Math.round(bar.width / 2), y: start.y + 16 };
      xdotool('mousemove', from.x, from.y);
      xdotool('mousedown', 1);
      // The move starts once the pointer has gone a few pixels, and reaches the window manager
      // only once the page's call has gone through the bridge, later on a loaded machine: the
      // steps before it are lost. So the pointer keeps stepping until the window has followed
      // it ten steps along its path, or the time from the press is up.
      const followedSteps = (g) => {
        const along = (start.x - g.x) / 12;
        return Math.abs(along - (g.y - start.y) / 8) <= 3 ? along : 0;
      };
      const pressed = Date.now();
      let step = 0;
      let moved = geometry(window);
      while (followedSteps(moved) < 10 && Date.now() - pressed < 20000 && step < 200) {
        step += 1;
        xdotool('mousemove', from.x - 12 * step, from.y + 8 * step);
        await sleep(50);
        moved = geometry(window);
      }
      xdotool('mouseup', 1);
      assert.ok(followedSteps(moved) >= 10,
        `the pointer went ${step} steps of (-12, 8) from ${JSON.stringify(start)}; the window is at ${JSON.stringify(moved)}`);
      moved = await settles(() => geometry(window), (g) => followedSteps(g) >= 10, 'the window to stay where it was dragged');

      assert.equal(await buttonLabel(driver, 'window-maximize'), 'Maximize');
      xdotool('mousemove', moved.x + Math.round(bar.width / 2), moved.y + 16);
      xdotool('click', '--repeat', 2, '--delay', 80, 1);
      await settles(() => buttonLabel(driver, 'window-maximize'), (label) => label === 'Restore', 'the button to say Restore');
      assert.match(netState(window), /_NET_WM_STATE_MAXIMIZED_VERT/);

      await driver.findElement(By.id('window-maximize')).click();
      await settles(() => buttonLabel(driver, 'window-maximize'), (label) => label === 'Maximize', 'the window to be restored');
      await settles(() => netState(window), (state) => !/MAXIMIZED/.test(state), 'the maximized state to go');

      // The pointer's own click: WebDriver answers a click only once the page has handled it in
      // a window still shown, and a window minimized before that answer (on a loaded machine)
      // left the click unanswered for ever.
      const minimize = await driver.findElement(By.id('window-minimize')).getRect();
      const shown = geometry(window);
      xdotool('mousemove', shown.x + Math.round(minimize.x + minimize.width / 2),
        shown.y + Math.round(minimize.y + minimize.height / 2));
      xdotool('click', 1);
      await settles(() => netState(window), (state) => /_NET_WM_STATE_HIDDEN/.test(state), 'the window to be minimized');
      // Brought back without --sync, which can wait forever for a minimized window's activation.
      xdotool('windowactivate', window);
      await settles(() => netState(window), (state) => !/_NET_WM_STATE_HIDDEN/.test(state), 'the window to be shown again');

      const app = run.appPid();
      // The window, and with it the session's page, goes away while the click is answered.
      await driver.findElement(By.id('window-close')).click().catch(() => {});
      await settles(() => isRunning(app), (running) => !running, 'the app to end', 10000);
    });
  }));

test('the title bar buttons are reached with Tab, by their names', () =>
  withOfflinePage({}, async (driver) => {
    await driver.executeScript('document.activeElement.blur(); window.scrollTo(0, 0);');
    const names = [];
    for (let press = 0; press < 3; press += 1) {
      await driver.actions().sendKeys(Key.TAB).perform();
      names.push(await driver.executeScript('return document.activeElement.getAttribute("aria-label")'));
    }
    assert.deepEqual(names, ['Minimize', 'Maximize', 'Close']);
  }));

const sampleCount = 100000;

test('a library of 100,000 samples shows its first rows, builds only the rows in view, and scrolls to the last', async () => {
  const { home, folder } = prepareHome({ files: { 'seed.txt': { bytes: Buffer.alloc(0) } } });
  const entries = [];
  const empty = Buffer.alloc(0);
  for (let i = 0; i < sampleCount; i += 1) {
    const name = `sample-${String(i).padStart(6, '0')}.wav`;
    writeFileSync(join(folder, name), empty);
    entries.push(entry({ asset_id: `a${i}`, title: `Sample ${i}`, filename: name, bpm: 60 + (i % 120),
      downloaded_at: new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString().replace(/\.\d+Z$/, 'Z') }));
  }
  mkdirSync(join(settingsFile(home), '..'), { recursive: true });
  writeFileSync(settingsFile(home), JSON.stringify({ download_folder: folder, offline_library: entries }));
  const run = await openOfflinePage({ home, env: audio.env });
  try {
    const { driver } = run;
    const first = await driver.executeScript(`
      const rows = [...document.querySelectorAll('#list li.row')];
      return { made: rows.length, first: rows[0].querySelector('.title').textContent,
               position: rows[0].getAttribute('aria-posinset'), size: rows[0].getAttribute('aria-setsize'),
               count: document.getElementById('count').textContent };`);
    // Newest first: the last entry written is the newest.
    assert.equal(first.first, `Sample ${sampleCount - 1}`);
    assert.deepEqual([first.position, first.size], ['1', String(sampleCount)]);
    assert.equal(first.count, String(sampleCount));
    assert.ok(first.made < 60, `${first.made} rows were built for one screen`);
    // The page asked for the newest items first and had them before the whole library came.
    const marks = await driver.executeScript(`
      const at = (name) => performance.getEntriesByName(name).map((mark) => mark.startTime);
      return { newest: at('vossel:first-rows-received'), whole: at('vossel:library-received') };`);
    assert.equal(marks.newest.length, 1);
    assert.equal(marks.whole.length, 1);
    assert.ok(marks.newest[0] < marks.whole[0], JSON.stringify(marks));
    await saveSettledScreenshot(driver, 'offline-large-library');

    await driver.executeScript('const list = document.getElementById("list"); list.scrollTop = list.scrollHeight;');
    const last = await settles(() => driver.executeScript(`
      const rows = [...document.querySelectorAll('#list li.row')];
      const last = rows.find((row) => row.getAttribute('aria-posinset') === arguments[0]);
      return last ? { title: last.querySelector('.title').textContent, made: rows.length } : null;`, String(sampleCount)),
    (seen) => seen !== null, 'the last row to be built');
    assert.equal(last.title, 'Sample 0');
    assert.ok(last.made < 60, `${last.made} rows were built at the end of the list`);
  } finally {
    await closeRun(run);
  }
});

const browsingLayout = {
  entries: [
    entry({ asset_id: 'cafe', title: 'Café Keys', filename: 'cafe_keys.wav', genre: 'Jazz', instrument: 'Piano', bpm: 92, musical_key: 'D minor', sample_type: 'Loop', duration_ms: 8000, downloaded_at: '2024-06-05T10:00:00Z' }),
    entry({ asset_id: 'kick', title: 'Kick Heavy', filename: 'kick_heavy.wav', genre: 'Techno', instrument: 'Drums', bpm: 128, sample_type: 'One-shot', duration_ms: 400, downloaded_at: '2024-06-04T10:00:00Z' }),
    entry({ asset_id: 'bass', title: 'Bass Rumble', filename: 'bass_rumble.wav', genre: 'Techno', instrument: 'Bass', bpm: 125, musical_key: 'F minor', sample_type: 'Loop', duration_ms: 16000, downloaded_at: '2024-06-03T10:00:00Z' }),
    entry({ asset_id: 'pad', title: 'Airy Pad', filename: 'airy_pad.wav', genre: 'Ambient', instrument: 'Synth', bpm: 0, musical_key: 'D minor', sample_type: 'Loop', duration_ms: 30000, downloaded_at: '2024-06-02T10:00:00Z' }),
  ],
  files: Object.fromEntries(['cafe_keys.wav', 'kick_heavy.wav', 'bass_rumble.wav', 'airy_pad.wav'].map((name) => [name, { bytes: wav() }])),
};

const titles = async (driver) => (await readLibrary(driver)).rows.map((row) => row.title);

async function choose(driver, { search, genre, key, instrument, type, low, high, sort }) {
  if (search !== undefined) {
    const field = await driver.findElement(By.css('input[aria-label="Search samples"]'));
    await driver.executeScript('arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input"));', field);
    // Typed key by key, as a user would.
    if (search !== '') await field.sendKeys(search);
  }
  await driver.executeScript(`
    const [choice] = arguments;
    const set = (id, value) => {
      if (value === undefined) return;
      const element = document.getElementById(id);
      element.value = value;
      element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
    };
    set('filter-genre', choice.genre); set('filter-key', choice.key); set('filter-instrument', choice.instrument);
    set('filter-type', choice.type); set('bpm-min', choice.low); set('bpm-max', choice.high); set('sort', choice.sort);`,
  { genre, key, instrument, type, low, high, sort });
}

const reset = { search: '', genre: '', key: '', instrument: '', type: '', low: '', high: '', sort: 'newest' };

const browsingCases = [
  { name: 'no choice lists newest first', choice: {}, titles: ['Café Keys', 'Kick Heavy', 'Bass Rumble', 'Airy Pad'] },
  { name: 'a search without its accent', choice: { search: 'cafe' }, titles: ['Café Keys'] },
  { name: 'a search in capitals', choice: { search: 'KICK' }, titles: ['Kick Heavy'] },
  { name: 'a search of a file name', choice: { search: 'rumble.wav' }, titles: ['Bass Rumble'] },
  { name: 'a search of an instrument and a key', choice: { search: 'synth d min' }, titles: ['Airy Pad'] },
  { name: 'the genre filter', choice: { genre: 'Techno' }, titles: ['Kick Heavy', 'Bass Rumble'] },
  { name: 'the key filter', choice: { key: 'D minor' }, titles: ['Café Keys', 'Airy Pad'] },
  { name: 'the instrument filter', choice: { instrument: 'Bass' }, titles: ['Bass Rumble'] },
  { name: 'the type filter', choice: { type: 'One-shot' }, titles: ['Kick Heavy'] },
  { name: 'a BPM range, which leaves out samples without a tempo', choice: { low: '90', high: '126' }, titles: ['Café Keys', 'Bass Rumble'] },
  { name: 'filters together', choice: { genre: 'Techno', type: 'Loop' }, titles: ['Bass Rumble'] },
  { name: 'the sort by title', choice: { sort: 'title' }, titles: ['Airy Pad', 'Bass Rumble', 'Café Keys', 'Kick Heavy'] },
  { name: 'the sort by BPM, samples without a tempo last', choice: { sort: 'bpm' }, titles: ['Café Keys', 'Bass Rumble', 'Kick Heavy', 'Airy Pad'] },
  { name: 'the sort by duration', choice: { sort: 'duration' }, titles: ['Kick Heavy', 'Café Keys', 'Bass Rumble', 'Airy Pad'] },
];

test('search, filters and sort narrow and order the list, and say so when nothing matches', () =>
  withOfflinePage(browsingLayout, async (driver) => {
    // The menus are filled once the first rows are painted.
    const menus = await settles(() => driver.executeScript(`return Object.fromEntries(['filter-genre', 'filter-key', 'filter-instrument', 'filter-type']
      .map((id) => [id, [...document.getElementById(id).options].map((option) => option.value)]))`),
    (seen) => seen['filter-type'].length > 1, 'the filter menus to be filled');
    assert.deepEqual(menus, {
      'filter-genre': ['', 'Ambient', 'Jazz', 'Techno'],
      'filter-key': ['', 'D minor', 'F minor'],
      'filter-instrument': ['', 'Bass', 'Drums', 'Piano', 'Synth'],
      'filter-type': ['', 'Loop', 'One-shot'],
    });
    for (const row of browsingCases) {
      await choose(driver, { ...reset, ...row.choice });
      assert.deepEqual(await titles(driver), row.titles, row.name);
    }

    // Deleting letters widens the search again, and a filter changed under a search looks through
    // the whole library again, not only through what the search found before.
    const field = await driver.findElement(By.css('input[aria-label="Search samples"]'));
    await choose(driver, { ...reset, search: 'bass' });
    await field.sendKeys(Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE);
    assert.deepEqual(await titles(driver), ['Bass Rumble', 'Airy Pad'], 'b, which the genre Ambient holds too');
    await field.sendKeys('a');
    assert.deepEqual(await titles(driver), ['Bass Rumble'], 'ba');
    await choose(driver, { search: 'a', genre: 'Techno' });
    assert.deepEqual(await titles(driver), ['Kick Heavy', 'Bass Rumble'], 'a in Techno');
    await choose(driver, { genre: '' });
    assert.deepEqual(await titles(driver), ['Café Keys', 'Kick Heavy', 'Bass Rumble', 'Airy Pad'], 'a in every genre');

    await choose(driver, { ...reset, search: 'no such sample' });
    const nothing = await readLibrary(driver);
    assert.deepEqual([nothing.style, nothing.statusShown, nothing.listShown, nothing.status],
      ['empty', true, false, 'No samples match your search.']);

    // What the user chose survives a reload of the library.
    await choose(driver, { ...reset, genre: 'Techno', sort: 'title' });
    await driver.findElement(By.id('refresh-list')).click();
    await waitForLibrary(driver);
    await settles(() => titles(driver), (shown) => shown.join() === 'Bass Rumble,Kick Heavy', 'the list after Refresh');
    await choose(driver, { ...reset, search: 'cafe' });
    await saveSettledScreenshot(driver, 'offline-search');
  }));

const activeRow = (driver) => driver.executeScript(`
  const row = document.activeElement.closest('li.row');
  return row && { title: row.querySelector('.title').textContent, current: row.getAttribute('aria-current') };`);

test('the keyboard moves through the list, plays and pauses the selected row, and Escape stops', () =>
  withOfflinePage({
    files: {
      'Alpha.wav': { bytes: wav({ seconds: 6, hz: 440 }), modified: Date.parse('2024-06-03T00:00:00Z') / 1000 },
      'Beta.wav': { bytes: wav({ seconds: 6, hz: 550 }), modified: Date.parse('2024-06-02T00:00:00Z') / 1000 },
      'Gamma.wav': { bytes: wav({ seconds: 6, hz: 660 }), modified: Date.parse('2024-06-01T00:00:00Z') / 1000 },
    },
  }, async (driver) => {
    const field = await driver.findElement(By.css('input[aria-label="Search samples"]'));
    await field.click();
    await field.sendKeys(Key.ARROW_DOWN);
    assert.deepEqual(await activeRow(driver), { title: 'Alpha', current: 'true' });
    await driver.actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN).perform();
    assert.deepEqual(await activeRow(driver), { title: 'Gamma', current: 'true' }, 'Down stops at the last row');
    await driver.actions().sendKeys(Key.ARROW_UP).perform();
    assert.deepEqual(await activeRow(driver), { title: 'Beta', current: 'true' });

    await driver.actions().sendKeys(Key.ENTER).perform();
    const playing = await waitForPlayer(driver, (s) => s.nowPlaying === 'Playing — Beta' && s.currentTime > 0.2, '"Playing — Beta"');
    await driver.actions().sendKeys(Key.SPACE).perform();
    await waitForPlayer(driver, (s) => s.nowPlaying === 'Paused — Beta' && s.paused, '"Paused — Beta"');
    await driver.actions().sendKeys(Key.SPACE).perform();
    await waitForPlayer(driver, (s) => s.nowPlaying === 'Playing — Beta' && !s.paused && s.src !== playing.src, 'Beta to start again');

    await driver.actions().sendKeys(Key.ESCAPE).perform();
    const stopped = await waitForPlayer(driver, (s) => s.paused && s.nowPlaying === '', 'Escape to stop');
    assert.equal(stopped.currentTime, 0);
  }));

// Each compressed audio type the app downloads, made by GStreamer's own encoders from a test tone.
const encoders = {
  mp3: ['lamemp3enc', '!', 'id3v2mux'],
  flac: ['flacenc'],
  ogg: ['vorbisenc', '!', 'oggmux'],
};

// A mono 16-bit AIFF of a sine tone, written here: its big-endian frames follow the COMM and
// SSND chunks, and the rate is an 80-bit extended float.
function aiff({ seconds = 4, hz = 440, rate = 22050 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = frames * 2;
  const file = Buffer.alloc(54 + data);
  file.write('FORM', 0, 'ascii');
  file.writeUInt32BE(46 + data, 4);
  file.write('AIFFCOMM', 8, 'ascii');
  file.writeUInt32BE(18, 16);
  file.writeUInt16BE(1, 20); // one channel
  file.writeUInt32BE(frames, 22);
  file.writeUInt16BE(16, 26);
  // The rate as sign, 15-bit exponent and 64-bit mantissa with its leading one.
  const exponent = Math.floor(Math.log2(rate));
  file.writeUInt16BE(16383 + exponent, 28);
  file.writeBigUInt64BE(BigInt(rate) << BigInt(63 - exponent), 30);
  file.write('SSND', 38, 'ascii');
  file.writeUInt32BE(8 + data, 42);
  for (let i = 0; i < frames; i++) {
    file.writeInt16BE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12000), 54 + i * 2);
  }
  return file;
}

function encodedTone(kind) {
  const dir = mkdtempSync(join(tmpdir(), 'vossel-tone-'));
  const out = join(dir, `tone.${kind}`);
  try {
    execFileSync('gst-launch-1.0', ['-q', 'audiotestsrc', 'num-buffers=200', 'freq=440', '!', 'audioconvert', '!',
      ...encoders[kind], '!', 'filesink', `location=${out}`], { stdio: 'ignore' });
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

for (const kind of ['wav', 'mp3', 'flac', 'aiff', 'ogg']) {
  test(`a ${kind.toUpperCase()} sample plays`, () => {
    const made = { wav: () => wav({ seconds: 4 }), aiff: () => aiff() };
    const bytes = made[kind] ? made[kind]() : encodedTone(kind);
    return withOfflinePage({ files: { [`Tone.${kind}`]: { bytes } } }, async (driver) => {
      await clickPlay(driver, 'Tone');
      const state = await waitForPlayer(driver, (s) => s.nowPlaying === 'Playing — Tone' && s.currentTime > 0.5,
        `the ${kind} sample to play past 0.5 s`);
      assert.equal(state.paused, false);
      const error = await driver.executeScript('const e = document.getElementById("player").error; return e && e.code;');
      assert.equal(error, null);
    });
  });
}

test('a MIDI file, which the player cannot play, alerts and never says it plays', () =>
  withOfflinePage({ files: { 'Groove.mid': { bytes: Buffer.from('4d546864000000060000000100604d54726b0000000400ff2f00', 'hex') } } }, async (driver) => {
    await driver.executeScript(`
      window.__lines = [];
      new MutationObserver(() => window.__lines.push(document.getElementById('now-playing').textContent))
        .observe(document.getElementById('now-playing'), { childList: true, characterData: true, subtree: true });`);
    await clickPlay(driver, 'Groove');
    const alert = await readAlert(driver);
    assert.ok(alert !== '', 'the alert says something');
    await sleep(500);
    const lines = await driver.executeScript('return window.__lines');
    assert.ok(!lines.some((line) => line.startsWith('Playing — ')), `the line read ${JSON.stringify(lines)}`);
    assert.equal((await readLibrary(driver)).rows.length, 1);
  }));
