// The offline page in the real window: what it lists from a library laid out on disk before the
// app starts, how it plays samples through a real sound server on real clicks, what it says when
// a sample cannot be played, and how Retry and Refresh behave.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { launch, startStandIn, waitForUrl } from './harness.mjs';
import {
  addFile, addresses, clickPlay, closeRun, describeSound, emptyLibraryText, emptyZip, entry, offlinePage,
  openOfflinePage, playUntil, prepareHome, readAlert, readLibrary, retryButton, runOnOfflineMachine,
  saveSettledScreenshot, startAudio, waitForLibrary, waitForPlayer, watchAddresses, wav,
} from './offline_support.mjs';

let audio;
before(() => { audio = startAudio(); });
after(() => audio?.stop());

const at = (text) => Date.parse(text) / 1000;

async function withOfflinePage(layout, body) {
  const { home, folder } = prepareHome(layout);
  const run = await openOfflinePage({ home, env: audio.env });
  try {
    await body(run.driver, folder);
  } finally {
    await closeRun(run);
  }
}

const emptyCases = [
  { name: 'nothing saved and no download folder', layout: {} },
  {
    name: 'only entries whose files are gone',
    layout: { entries: [entry({ asset_id: 'a1', title: 'Gone', filename: 'gone.wav', downloaded_at: '2024-06-01T10:00:00Z' })] },
  },
  { name: 'only files of kinds the library ignores', layout: { files: { 'notes.txt': { bytes: Buffer.from('hi') } } } },
];

for (const row of emptyCases) {
  test(`the offline page shows the empty message for ${row.name}`, () =>
    withOfflinePage(row.layout, async (driver) => {
      const library = await readLibrary(driver);
      assert.deepEqual(library, { style: 'empty', statusShown: true, status: emptyLibraryText, listShown: false, rows: [] });
    }));
}

test('the offline page lists the samples on disk newest first, with their meta lines', () => {
  const layout = {
    entries: [
      entry({ asset_id: 'a-dusty', title: 'Dusty Loop', filename: 'dusty_loop.wav', genre: 'Lo-Fi', bpm: 90, musical_key: 'C minor', downloaded_at: '2024-06-03T10:00:00Z' }),
      // Matched to "Pad Swell.WAV" on disk regardless of case; the meta line names the entry's file.
      entry({ asset_id: 'a-pad', title: 'Pad Swell', filename: 'pad swell.wav', genre: '', bpm: 0, musical_key: 'F# major', downloaded_at: '2024-06-02T10:00:00Z' }),
      entry({ asset_id: 'a-bass', title: 'Bass Hit', filename: 'bass_hit.wav', bpm: 120, downloaded_at: '2024-06-04T10:00:00Z' }),
      entry({ asset_id: 'a-gone', title: 'Gone Snare', filename: 'gone.wav', genre: 'Trap', downloaded_at: '2024-06-05T10:00:00Z' }),
      // Markup in a title is text, never markup.
      entry({ asset_id: 'a-rim', title: 'Rim & Shot <Live>', filename: 'rim.wav', genre: 'Jazz', downloaded_at: '2024-05-30T10:00:00Z' }),
    ],
    files: {
      'dusty_loop.wav': { bytes: wav() },
      'Pad Swell.WAV': { bytes: wav() },
      'bass_hit.wav': { bytes: wav() },
      'rim.wav': { bytes: wav() },
      'Snare Top.wav': { bytes: wav(), modified: at('2024-06-01T12:00:00Z') },
      'loop.01.wav': { bytes: wav(), modified: at('2023-01-01T00:00:00Z') },
    },
  };
  const expected = [
    { title: 'Bass Hit', meta: 'bass_hit.wav · 120 BPM' },
    { title: 'Dusty Loop', meta: 'dusty_loop.wav · Lo-Fi · 90 BPM · C minor' },
    { title: 'Pad Swell', meta: 'pad swell.wav · F# major' },
    { title: 'Snare Top', meta: 'Snare Top.wav' },
    { title: 'Rim & Shot <Live>', meta: 'rim.wav · Jazz' },
    { title: 'loop.01', meta: 'loop.01.wav' },
  ];
  return withOfflinePage(layout, async (driver) => {
    const library = await readLibrary(driver);
    assert.equal(library.statusShown, false);
    assert.equal(library.listShown, true);
    assert.deepEqual(library.rows, expected.map((row) => ({ ...row, label: `Play ${row.title}`, badge: 'On disk' })));
    await saveSettledScreenshot(driver, 'offline-library');
  });
});

test('Play sounds through the sound server, a second click pauses and a third starts over', () =>
  withOfflinePage({ files: { 'Tone.wav': { bytes: wav({ seconds: 6, hz: 440 }) } } }, async (driver) => {
    await watchAddresses(driver);
    const recording = audio.record();
    const first = await playUntil(driver, 'Tone', 1.2);
    const sound = describeSound(await recording.stop(), recording.rate);
    assert.ok(sound.peak > 4000 && sound.seconds > 0.5, `the sound server heard ${JSON.stringify(sound)}`);
    assert.ok(Math.abs(sound.hz - 440) < 10, `the sound server heard ${sound.hz.toFixed(1)} Hz`);

    await clickPlay(driver, 'Tone');
    const paused = await waitForPlayer(driver, (s) => s.nowPlaying === 'Paused — Tone', '"Paused — Tone"');
    assert.equal(paused.paused, true);
    assert.equal((await addresses(driver)).made, 1, 'pausing reads nothing');

    await clickPlay(driver, 'Tone');
    const again = await waitForPlayer(driver, (s) => s.nowPlaying === 'Playing — Tone' && !s.paused, '"Playing — Tone" again');
    assert.equal((await addresses(driver)).made, 2, 'the file was read again');
    assert.notEqual(again.src, first.src);
    assert.ok(again.currentTime < paused.currentTime - 0.6,
      `started at ${again.currentTime} s after pausing at ${paused.currentTime} s: a resume, not a new start`);
    await waitForPlayer(driver, (s) => s.currentTime > again.currentTime + 0.2, 'the new start to move on');
  }));

test('switching samples keeps one object address alive, and Refresh releases it and forgets the active sample', () =>
  withOfflinePage({
    files: {
      'Alpha.wav': { bytes: wav({ seconds: 6, hz: 440 }), modified: at('2024-06-02T00:00:00Z') },
      'Beta.wav': { bytes: wav({ seconds: 6, hz: 660 }), modified: at('2024-06-01T00:00:00Z') },
    },
  }, async (driver, folder) => {
    await watchAddresses(driver);
    for (const title of ['Alpha', 'Beta', 'Alpha']) {
      const state = await playUntil(driver, title);
      const { live } = await addresses(driver);
      assert.deepEqual(live, [state.src], `after playing ${title} only the player's own address is alive`);
    }
    const beforeRefresh = await waitForPlayer(driver, (s) => s.currentTime > 1.2, 'Alpha past 1.2 s');
    assert.equal((await addresses(driver)).made, 3);

    addFile(folder, 'Gamma.wav', wav(), at('2024-06-03T00:00:00Z'));
    await driver.findElement(By.id('refresh-list')).click();
    await driver.wait(async () => (await readLibrary(driver)).rows.length === 3, 10000, 'the list was not loaded again');
    assert.deepEqual((await readLibrary(driver)).rows.map((row) => row.title), ['Gamma', 'Alpha', 'Beta']);
    const refreshed = await waitForPlayer(driver, () => true, 'a state');
    assert.equal(refreshed.nowPlaying, '');
    assert.equal(refreshed.src, null);
    assert.deepEqual((await addresses(driver)).live, [], 'Refresh released every address');

    // Alpha was playing before Refresh; now no row is active, so Play reads it and starts it over.
    await clickPlay(driver, 'Alpha');
    const restarted = await waitForPlayer(driver, (s) => s.nowPlaying === 'Playing — Alpha' && !s.paused, '"Playing — Alpha"');
    assert.equal((await addresses(driver)).made, 4);
    assert.ok(restarted.currentTime < beforeRefresh.currentTime - 0.6,
      `started at ${restarted.currentTime} s, was at ${beforeRefresh.currentTime} s before Refresh`);
  }));

const playFailures = [
  {
    name: 'a file deleted after the list was loaded',
    files: { 'Kick.wav': { bytes: wav() } },
    title: 'Kick',
    before: (folder) => rmSync(join(folder, 'Kick.wav')),
    alert: (text) => assert.equal(text, 'Could not play file'),
    made: 0,
  },
  {
    name: 'a ZIP sample pack, which the player refuses',
    files: { 'Drum Pack.zip': { bytes: emptyZip } },
    title: 'Drum Pack',
    alert: (text) => assert.ok(text !== '' && text !== 'Could not play file', `the alert said "${text}"`),
    made: 1,
  },
];

for (const row of playFailures) {
  test(`Play on ${row.name} alerts and leaves the list and the player as they were`, (t) =>
    withOfflinePage({ files: row.files }, async (driver, folder) => {
      const listed = await readLibrary(driver);
      row.before?.(folder);
      await watchAddresses(driver);
      await clickPlay(driver, row.title);
      const alert = await readAlert(driver);
      t.diagnostic(`the alert said: ${alert}`);
      row.alert(alert);
      const state = await waitForPlayer(driver, () => true, 'a state');
      assert.equal(state.nowPlaying, '');
      assert.deepEqual(await addresses(driver), { live: [], made: row.made }, 'a failed start releases its address');
      assert.deepEqual(await readLibrary(driver), listed);
    }));
}

// Each probe of Retry is held at the stand-in until the test has seen the button wait for it.
const retryCases = [
  { name: '200', answer: (req, res) => res.writeHead(200, { 'Access-Control-Allow-Origin': req.headers.origin }).end(), lands: 'web app' },
  { name: '503', answer: (req, res) => res.writeHead(503, { 'Access-Control-Allow-Origin': req.headers.origin }).end() },
  { name: '200 that the page may not read', answer: (req, res) => res.writeHead(200).end() },
  { name: 'a dropped connection', answer: (req) => req.socket.destroy() },
];

for (const row of retryCases) {
  test(`Retry answered with ${row.name} ${row.lands ? 'shows the web app' : 'alerts and restores the button'}`, async () => {
    const webApp = await startStandIn();
    webApp.favicon.status = 503;
    const { home } = prepareHome({ files: { 'Kick.wav': { bytes: wav() } } });
    const run = await launch({ webApp, home, env: audio.env });
    try {
      const { driver } = run;
      await waitForUrl(driver, offlinePage);
      const listed = await waitForLibrary(driver);
      const held = [];
      webApp.routes.set('/favicon.ico', (req, res) => held.push({ method: req.method, release: () => row.answer(req, res) }));

      await driver.findElement(By.id('retry')).click();
      await driver.wait(() => held.length > 0, 10000, 'Retry sent no probe');
      assert.deepEqual(await retryButton(driver), { disabled: true, label: 'Checking…' });
      held[0].release();

      if (row.lands === 'web app') {
        await waitForUrl(driver, `${webApp.origin}/`);
        assert.equal(await driver.executeScript('return history.length'), 1, 'the offline page left no history entry');
      } else {
        assert.equal(await readAlert(driver), 'Still can’t reach VOSSEL ROVARU. Local samples remain available below.');
        assert.deepEqual(await retryButton(driver), { disabled: false, label: 'Retry connection' });
        assert.equal(await driver.getCurrentUrl(), offlinePage);
        assert.deepEqual(await readLibrary(driver), listed);
      }
      assert.deepEqual(held.map((probe) => probe.method), ['HEAD']);
    } finally {
      await closeRun(run);
      await webApp.close();
    }
  });
}

// The webview reports the machine as offline only when it has no network but loopback; a network
// namespace is the one loopback-only way to get there.
test('Retry on an offline machine alerts at once without a request', (t) => {
  const outcome = runOnOfflineMachine();
  if (outcome.unavailable) {
    t.skip(outcome.unavailable);
    return;
  }
  const { seen } = outcome;
  assert.equal(seen.onLine, false, 'the webview sees the machine as offline');
  assert.equal(seen.alert, 'Still offline. Check your network and try again.');
  assert.deepEqual(seen.button, { disabled: false, label: 'Retry connection' });
  assert.equal(seen.probes, 0);
  assert.equal(seen.url, offlinePage);
  assert.equal(seen.rowsAfter, seen.rowsBefore);
  assert.equal(seen.rowsBefore, 1);
});
