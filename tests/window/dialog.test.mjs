// The native folder dialog behind pick_download_folder, driven with real key presses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  invoke, launch, leaveStartPage, outcome, startInvoke, startStandIn, waitForXWindow, xdotool,
} from './harness.mjs';

const dialogTitle = 'Choose download folder';

function savedFolder(home) {
  const data = join(home, '.local/share');
  for (const dir of readdirSync(data)) {
    try {
      return JSON.parse(readFileSync(join(data, dir, 'vossel-settings.json'), 'utf8')).download_folder;
    } catch {
      // Not the app's data folder.
    }
  }
  return undefined;
}

async function dialogGone() {
  const deadline = Date.now() + 5000;
  while (Date.now() < deadline) {
    try {
      xdotool('search', '--onlyvisible', '--name', dialogTitle);
    } catch {
      return true;
    }
    await sleep(100);
  }
  return false;
}

test('the folder dialog answers null when cancelled and the typed folder when chosen', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    assert.equal((await leaveStartPage(driver)).url, `${webApp.origin}/`);
    const defaultFolder = join(home, 'Downloads', 'Vossel Rovaru');
    const chosen = join(home, 'Music', 'Sample Packs');
    mkdirSync(chosen, { recursive: true });

    const cancelled = await startInvoke(driver, 'pick_download_folder');
    xdotool('windowfocus', '--sync', await waitForXWindow(dialogTitle));
    xdotool('key', 'Escape');
    assert.deepEqual(await outcome(driver, cancelled), { ok: null });
    assert.ok(await dialogGone(), 'the dialog closed');
    assert.deepEqual(await invoke(driver, 'get_download_folder'), { ok: defaultFolder }, 'cancelling kept the folder');

    // The default folder does not exist yet, so the dialog starts in the user's Downloads
    // folder; a typed folder can be chosen from there.
    const picked = await startInvoke(driver, 'pick_download_folder');
    xdotool('windowfocus', '--sync', await waitForXWindow(dialogTitle));
    xdotool('key', 'ctrl+l');
    xdotool('type', '--delay', 30, chosen);
    xdotool('key', 'Return');
    assert.deepEqual(await outcome(driver, picked, 15000), { ok: chosen });
    assert.deepEqual(await invoke(driver, 'get_download_folder'), { ok: chosen });
    assert.equal(savedFolder(home), chosen, 'the choice is in the settings file');
    assert.deepEqual(await invoke(driver, 'write_download_file', { filename: 'Snare.wav', bytes: [1] }),
      { ok: join(chosen, 'Snare.wav') });
  } finally {
    await run.close();
    await webApp.close();
  }
});
