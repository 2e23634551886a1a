// What the offline-page and download tests share on top of the harness: generated samples, homes
// with a library already on disk, a sound server for the webview, and ways to read what the
// offline page shows and plays.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { By, until } from 'selenium-webdriver';
import {
  app, bundleIdentifier, freePort, here, launch, localPage, makeHome, saveScreenshot, startStandIn,
  waitForUrl,
} from './harness.mjs';

export const offlinePage = localPage('offline.html');
export const emptyLibraryText =
  'No local samples found. Connect once, download from the library, then you can use them offline.';

// A mono 16-bit PCM WAV holding a sine tone, loud enough to tell from silence on the sound
// server's monitor.
export function wav({ seconds = 0.5, hz = 440, rate = 22050 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = frames * 2;
  const file = Buffer.alloc(44 + data);
  file.write('RIFF', 0, 'ascii');
  file.writeUInt32LE(36 + data, 4);
  file.write('WAVEfmt ', 8, 'ascii');
  file.writeUInt32LE(16, 16);
  file.writeUInt16LE(1, 20); // PCM
  file.writeUInt16LE(1, 22); // one channel
  file.writeUInt32LE(rate, 24);
  file.writeUInt32LE(rate * 2, 28);
  file.writeUInt16LE(2, 32);
  file.writeUInt16LE(16, 34);
  file.write('data', 36, 'ascii');
  file.writeUInt32LE(data, 40);
  for (let i = 0; i < frames; i++) {
    file.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12000), 44 + i * 2);
  }
  return file;
}

// The smallest valid ZIP archive: only its end-of-central-directory record.
export const emptyZip = Buffer.concat([Buffer.from('PK\x05\x06', 'latin1'), Buffer.alloc(18)]);

// A sound server for one test file (see audio.sh): `env` goes into the app's environment,
// `record()` captures what reaches the server's default sink.
export function startAudio() {
  const dir = mkdtempSync(join(tmpdir(), 'vossel-audio-'));
  const script = join(here, 'audio.sh');
  const printed = execFileSync(script, ['start', dir, String(process.pid)], { encoding: 'utf8' });
  const env = Object.fromEntries(printed.trim().split('\n').map((line) => {
    const at = line.indexOf('=');
    return [line.slice(0, at), line.slice(at + 1)];
  }));
  return {
    env,
    // Records the default sink's monitor as mono 16-bit samples until `stop()` is awaited.
    record(rate = 22050) {
      const chunks = [];
      const child = spawn('parec', ['--device=@DEFAULT_MONITOR@', '--raw', '--format=s16le',
        '--channels=1', `--rate=${rate}`], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
      child.stdout.on('data', (chunk) => chunks.push(chunk));
      // 'close' rather than 'exit': it comes only once everything parec wrote has been read.
      const exited = new Promise((done) => child.once('close', done));
      return {
        rate,
        async stop() {
          child.kill('SIGTERM');
          await exited;
          const bytes = Buffer.concat(chunks);
          const samples = new Int16Array(Math.floor(bytes.length / 2));
          for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(i * 2);
          return samples;
        },
      };
    },
    stop() {
      execFileSync(script, ['stop', dir], { stdio: 'ignore' });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The loudest sample and the pitch of the part that is not silent, told from its zero crossings.
export function describeSound(samples, rate) {
  let peak = 0;
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    const level = Math.abs(samples[i]);
    peak = Math.max(peak, level);
    if (level > 1000) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return { peak, seconds: 0, hz: 0 };
  // The pitch comes from the periods between rising zero crossings, not from the crossings over
  // the whole span: on a loaded machine the sound server can drop a few blocks, and a gap of
  // silence (or the noise within it) would otherwise read as a lower or higher pitch, although
  // every period that was played is right. A period far from the median is such a gap.
  const rising = [];
  for (let i = first + 1; i <= last; i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) rising.push(i);
  }
  const periods = [];
  for (let k = 1; k < rising.length; k++) periods.push(rising[k] - rising[k - 1]);
  const median = [...periods].sort((a, b) => a - b)[Math.floor(periods.length / 2)] ?? 0;
  const kept = periods.filter((period) => period >= median * 0.5 && period <= median * 1.5);
  const mean = kept.reduce((sum, period) => sum + period, 0) / (kept.length || 1);
  const seconds = (last - first) / rate;
  return { peak, seconds, hz: kept.length > 0 ? rate / mean : 0 };
}

export const settingsFile = (home) => join(home, '.local/share', bundleIdentifier, 'vossel-settings.json');
export const defaultFolder = (home) => join(home, 'Downloads', 'Vossel Rovaru');

// A home whose download folder and offline library are laid out before the app starts.
// `files` maps names to {bytes, modified (seconds since the epoch)}; `entries` is the stored
// offline library, written only when given.
export function prepareHome({ entries, files = {} } = {}) {
  const home = makeHome();
  const folder = defaultFolder(home);
  if (entries !== undefined || Object.keys(files).length > 0) mkdirSync(folder, { recursive: true });
  if (entries !== undefined) {
    mkdirSync(join(settingsFile(home), '..'), { recursive: true });
    writeFileSync(settingsFile(home), JSON.stringify({ download_folder: folder, offline_library: entries }, null, 2));
  }
  for (const [name, { bytes, modified }] of Object.entries(files)) addFile(folder, name, bytes, modified);
  return { home, folder };
}

export function addFile(folder, name, bytes, modified) {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  if (modified !== undefined) utimesSync(path, modified, modified);
  return path;
}

// An entry as the web app registers it; every optional field given, so that only the ones a
// test changes matter.
export const entry = (fields) => ({
  genre: null, instrument: null, bpm: null, musical_key: null, sample_type: null, duration_ms: null,
  ...fields,
});

// The app processes that run with this home: every run has a home of its own, so these are the
// processes that one launch started and no others.
function appProcesses(home) {
  const binary = resolve(app);
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === binary &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`);
    } catch {
      return false; // Gone meanwhile, or not ours to read.
    }
  });
}

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};

// A process with its children and their children, the webview's helper processes among them.
function withDescendants(pid) {
  let children = [];
  try {
    children = readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    // Already gone.
  }
  return [pid, ...children.flatMap(withDescendants)];
}

// Ends a launch. The app does not always leave when the WebDriver session ends, and an app or a
// webview helper left running holds the test's output pipes open, so that the test file never
// finishes; whatever of this launch survives the session is asked to stop, then made to.
export async function closeRun(run) {
  const pids = appProcesses(run.home).flatMap(withDescendants);
  await run.close();
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    const left = pids.filter(alive);
    if (left.length === 0) return;
    for (const pid of left) {
      try {
        process.kill(pid, signal);
      } catch {
        // It left between the look and the signal.
      }
    }
    const deadline = Date.now() + 3000;
    while (Date.now() < deadline && pids.some(alive)) await sleep(50);
  }
}

// Starts the app against a web app that nothing answers for (a port of its own unless `webApp`
// names one), so that the start page gives way to the offline page at once, and waits until the
// library has been loaded there.
export async function openOfflinePage({ home, env, webApp }) {
  const origin = webApp?.origin ?? `https://localhost:${await freePort()}`;
  const run = await launch({ webApp: { origin }, home, env });
  try {
    await waitForUrl(run.driver, offlinePage);
    await waitForLibrary(run.driver);
  } catch (error) {
    await closeRun(run);
    throw error;
  }
  return run;
}

// What the library panel shows once loading is over: the status area's style and text, and one
// record per row.
export async function waitForLibrary(driver) {
  // The status area keeps its last style while hidden, so a shown list also ends the wait, once
  // it holds the whole library rather than only its newest items.
  await driver.wait(() => driver.executeScript(`
    const content = document.getElementById('content');
    const list = document.getElementById('list');
    return !!content && ((!list.hidden && list.getAttribute('aria-busy') !== 'true') ||
      (!content.hidden && content.dataset.style !== 'neutral'));`),
  10000, 'the offline page kept loading its library');
  return readLibrary(driver);
}

export function readLibrary(driver) {
  return driver.executeScript(`
    const content = document.getElementById('content');
    const list = document.getElementById('list');
    return {
      style: content.dataset.style,
      statusShown: !content.hidden,
      status: content.textContent,
      listShown: !list.hidden,
      rows: [...list.querySelectorAll('li.row')].map((row) => ({
        title: row.querySelector('.title').textContent,
        meta: row.querySelector('.meta').textContent,
        label: row.querySelector('button.play').getAttribute('aria-label'),
        badge: row.querySelector('.badge').textContent,
      })),
    };`);
}

// A real click on the play button of the row with this title, so that the webview counts it as
// the user's gesture that lets the page start sound.
export async function clickPlay(driver, title) {
  const rows = await driver.findElements(By.css('#list li.row'));
  for (const row of rows) {
    if (await row.findElement(By.css('.title')).getText() === title) {
      await row.findElement(By.css('button.play')).click();
      return;
    }
  }
  throw new Error(`no row titled ${title}`);
}

export function playerState(driver) {
  return driver.executeScript(`
    const player = document.getElementById('player');
    return {
      nowPlaying: document.getElementById('now-playing').textContent,
      currentTime: player.currentTime,
      paused: player.paused,
      src: player.getAttribute('src'),
    };`);
}

// Waits until the player's state passes `test`; returns that state.
export async function waitForPlayer(driver, test, what, timeoutMs = 10000) {
  let last;
  try {
    await driver.wait(async () => test(last = await playerState(driver)), timeoutMs);
  } catch {
    throw new Error(`waited for ${what}; the player stayed at ${JSON.stringify(last)}`);
  }
  return last;
}

// Plays a row and waits until the page says so and the sound has moved on past `beyond` seconds.
export async function playUntil(driver, title, beyond = 0.2) {
  await clickPlay(driver, title);
  return waitForPlayer(driver,
    (state) => state.nowPlaying === `Playing — ${title}` && !state.paused && state.currentTime > beyond,
    `"Playing — ${title}" past ${beyond} s`);
}

// Saves a screenshot once the page has drawn what its script last changed: the snapshot shows
// the last frame painted, which can lag behind the document by a frame or two.
export async function saveSettledScreenshot(driver, name) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  await saveScreenshot(driver, name);
}

export async function readAlert(driver, timeoutMs = 10000) {
  await driver.wait(until.alertIsPresent(), timeoutMs, 'no alert appeared');
  const alert = await driver.switchTo().alert();
  const text = await alert.getText();
  await alert.accept();
  return text;
}

// Counts the object addresses the page makes and releases, from wrappers put around the two URL
// functions before any click; `live` is what has been made and not yet released.
export function watchAddresses(driver) {
  return driver.executeScript(`
    if (window.__addressWatch) return;
    const make = URL.createObjectURL.bind(URL);
    const release = URL.revokeObjectURL.bind(URL);
    const watch = { live: new Set(), made: 0 };
    URL.createObjectURL = (object) => { const address = make(object); watch.live.add(address); watch.made += 1; return address; };
    URL.revokeObjectURL = (address) => { watch.live.delete(address); release(address); };
    window.__addressWatch = watch;`);
}

export function addresses(driver) {
  return driver.executeScript(
    'const w = window.__addressWatch; return { live: [...w.live], made: w.made };');
}

export function retryButton(driver) {
  return driver.executeScript(
    'const b = document.getElementById("retry"); return { disabled: b.disabled, label: b.textContent };');
}

// Run inside a network namespace that has nothing but loopback, where the webview reports the
// machine as offline: opens the offline page with a library of one sample and presses Retry
// against a stand-in that would answer the probe. Prints what it saw as one JSON line.
async function retryOnOfflineMachine() {
  const webApp = await startStandIn();
  const { home } = prepareHome({ files: { 'Kick.wav': { bytes: wav() } } });
  const run = await launch({ webApp, home });
  try {
    const { driver } = run;
    await waitForUrl(driver, offlinePage);
    const before = await waitForLibrary(driver);
    await driver.findElement(By.id('retry')).click();
    const alert = await readAlert(driver);
    console.log(JSON.stringify({
      onLine: await driver.executeScript('return navigator.onLine'),
      alert,
      button: await retryButton(driver),
      rowsBefore: before.rows.length,
      rowsAfter: (await readLibrary(driver)).rows.length,
      url: await driver.getCurrentUrl(),
      probes: webApp.probes.length,
    }));
  } finally {
    await closeRun(run);
    await webApp.close();
  }
}

// Runs the offline-machine scenario above in a fresh user and network namespace with loopback
// up; returns what it printed, or the reason the namespace cannot be had here.
export function runOnOfflineMachine() {
  const usable = spawnSync('unshare', ['-rn', 'true'], { encoding: 'utf8' });
  if (usable.status !== 0) return { unavailable: `no unprivileged network namespace here: ${usable.stderr.trim()}` };
  const child = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$0" "$1" offline-retry',
    process.execPath, fileURLToPath(import.meta.url)], { encoding: 'utf8', timeout: 120000 });
  if (child.status !== 0) throw new Error(`the offline-machine run failed (${child.status}):\n${child.stderr}`);
  return { seen: JSON.parse(child.stdout.trim().split('\n').pop()) };
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === 'offline-retry') {
  await retryOnOfflineMachine();
  // The harness's deadline for opening a session is a plain timer that would keep this process
  // up for the rest of its 30 s.
  process.exit(0);
}
