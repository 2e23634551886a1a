// One sample's way from the web app to the offline page: the web app writes and registers it
// through the real bridge, the web app goes away, and the next start of the app lists it on the
// offline page and plays it from disk.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  invoke, launch, localPage, makeHome, standInPage, startStandIn, waitForUrl,
} from './harness.mjs';
import {
  closeRun, defaultFolder, offlinePage, openOfflinePage, playUntil, readLibrary,
  saveSettledScreenshot, settingsFile, startAudio, wav,
} from './offline_support.mjs';

let audio;
before(() => { audio = startAudio(); });
after(() => audio?.stop());

test('the start page shows its card while the probe waits for an answer', async () => {
  const webApp = await startStandIn();
  webApp.favicon.hang = true;
  const run = await launch({ webApp, env: audio.env });
  try {
    const { driver } = run;
    await driver.wait(() => webApp.probes.length > 0, 10000, 'the start page sent no probe');
    assert.equal(await driver.getCurrentUrl(), localPage('bootstrap.html'));
    // The card, beside the title bar that every local page has.
    assert.equal(await driver.executeScript('return document.querySelector("main.card").innerText.trim()'),
      '// DESKTOP\nVOSSEL ROVARU\nChecking connection…');
    assert.ok(await driver.executeScript('return !!document.getElementById("title-bar")'));
    await saveSettledScreenshot(driver, 'bootstrap-checking');
  } finally {
    await closeRun(run);
    await webApp.close();
  }
});

test('a sample written and registered by the web app is listed and played offline after a restart', async () => {
  const home = makeHome();
  const sample = wav({ seconds: 3, hz: 440 });
  const registered = {
    asset_id: 'asset-7f3a',
    title: 'Warm Keys',
    genre: 'Genre',
    bpm: 120,
    musical_key: 'A minor',
    filename: 'file.wav',
    downloaded_at: '2024-06-01T12:00:00Z',
  };

  const webApp = await startStandIn();
  webApp.pages.set('/', standInPage('Sample library'));
  const online = await launch({ webApp, home, env: audio.env });
  try {
    const { driver } = online;
    await waitForUrl(driver, `${webApp.origin}/`);
    const written = await invoke(driver, 'write_download_file', { filename: 'file.wav', bytes: [...sample] });
    assert.deepEqual(written, { ok: join(defaultFolder(home), 'file.wav') });
    assert.deepEqual(readFileSync(written.ok), sample);
    assert.deepEqual(await invoke(driver, 'register_offline_download', { entry: registered }), { ok: null });
  } finally {
    await closeRun(online);
    await webApp.close();
  }
  const stored = JSON.parse(readFileSync(settingsFile(home), 'utf8'));
  assert.deepEqual(stored.offline_library.map((saved) => saved.asset_id), [registered.asset_id]);

  // The same home, and a web-app origin at which nothing answers any more.
  const offline = await openOfflinePage({ home, env: audio.env, webApp });
  try {
    const { driver } = offline;
    assert.equal(await driver.getCurrentUrl(), offlinePage);
    assert.deepEqual((await readLibrary(driver)).rows, [{
      title: 'Warm Keys',
      meta: 'file.wav · Genre · 120 BPM · A minor',
      label: 'Play Warm Keys',
      badge: 'On disk',
    }]);
    const playing = await playUntil(driver, 'Warm Keys');
    assert.equal(playing.nowPlaying, 'Playing — Warm Keys');
    await saveSettledScreenshot(driver, 'offline-playing');
  } finally {
    await closeRun(offline);
  }
});
