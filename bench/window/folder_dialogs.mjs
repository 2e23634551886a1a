#!/usr/bin/env node
// How long the pool's commands take while many folder dialogs wait on the user: the page opens
// N dialogs (pick_download_folder) without waiting for them, and once every one is on screen it
// times sequential calls of list_download_folder_files and get_offline_library, and the same
// calls before any dialog opened, side by side.
//
//   node bench/window/folder_dialogs.mjs [--dialogs 64] [--calls 200]
//
// The page is the stand-in web app, cross-origin isolated for a fine performance.now(); the
// dialogs are left open and end with the app.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  ensureDisplay, isolatedStandIn, launchOwned, loadText, quantile, runToEnd, windowHarness,
} from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const { values: options } = parseArgs({
  options: { dialogs: { type: 'string', default: '64' }, calls: { type: 'string', default: '200' } },
});
const dialogs = Number(options.dialogs);
const calls = Number(options.calls);
const title = 'Choose download folder';
const commands = ['list_download_folder_files', 'get_offline_library'];

function openDialogs() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' })
      .split('\n').filter(Boolean).length;
  } catch {
    return 0;  // xdotool exits with 1 while no window matches
  }
}

// Runs inside the page: `calls` sequential calls of each command, each timed.
const timedCalls = `
const [commands, calls, done] = arguments;
(async () => {
  const times = {};
  for (const command of commands) {
    times[command] = [];
    for (let i = 0; i < calls; ++i) {
      const start = performance.now();
      await window.__VOSSEL__.invoke(command);
      times[command].push(performance.now() - start);
    }
  }
  done(times);
})().catch((error) => done({ error: String(error) }));`;

function report(label, times) {
  for (const command of commands) {
    const values = times[command];
    const figures = [0.5, 0.99, 1].map((q) => quantile(values, q).toFixed(3)).join(' / ');
    console.log(`${label.padEnd(22)} ${command.padEnd(28)} p50 / p99 / max ms: ${figures}`);
  }
}

const { harness } = await windowHarness();
const webApp = await isolatedStandIn(harness);
const { session, endSession } = await launchOwned(harness, webApp);
const succeeded = await runToEnd(session, endSession, webApp, async () => {
  const { driver } = session;
  await harness.waitForUrl(driver, `${webApp.origin}/`, 30000);
  await driver.manage().setTimeouts({ script: 600000 });
  console.log(`load average before: ${loadText()}`);
  report('no dialog open', await driver.executeAsyncScript(timedCalls, commands, calls));

  const opened = Date.now();
  for (let i = 0; i < dialogs; ++i) await harness.startInvoke(driver, 'pick_download_folder');
  while (openDialogs() < dialogs && Date.now() - opened < 120000) await sleep(200);
  console.log(`${openDialogs()} folder dialogs on screen after ${Date.now() - opened} ms`);
  report(`${dialogs} dialogs open`, await driver.executeAsyncScript(timedCalls, commands, calls));
  console.log(`load average after: ${loadText()}`);
});
process.exit(succeeded ? 0 : 1);
