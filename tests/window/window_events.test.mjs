// The window's focus, theme and scale events, each made to happen for real: another X window
// takes the keyboard focus, and an XSETTINGS daemon changes the theme and the scale that GTK
// reads from the desktop while the app runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitForXWindow, withWebApp, xdotool } from './harness.mjs';
import { call, clearEvents, collect, eventsUntil } from './page_calls.mjs';

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  child.kill();
  await new Promise((resolve) => child.once('exit', resolve));
}

const last = (events, name) => events.filter((e) => e.event === name).at(-1)?.payload;

test('the page hears the window lose the keyboard focus to another window and get it back', async () => {
  await withWebApp(async ({ driver }) => {
    const app = await waitForXWindow('VOSSEL ROVARU');
    xdotool('windowfocus', '--sync', app);
    assert.deepEqual(await call(driver, 'window.isFocused'), { ok: true });
    assert.deepEqual(await collect(driver, ['window:focus-changed']), { ok: null });
    const other = spawn('xmessage', ['-title', 'Another window', 'Another window'], { stdio: 'ignore' });
    try {
      xdotool('windowfocus', '--sync', await waitForXWindow('Another window'));
      let seen = await eventsUntil(driver, (events) => last(events, 'window:focus-changed')?.focused === false);
      assert.deepEqual(seen, [{ event: 'window:focus-changed', payload: { focused: false } }]);
      assert.deepEqual(await call(driver, 'window.isFocused'), { ok: false });

      await clearEvents(driver);
      xdotool('windowfocus', '--sync', app);
      seen = await eventsUntil(driver, (events) => last(events, 'window:focus-changed')?.focused === true);
      assert.deepEqual(seen, [{ event: 'window:focus-changed', payload: { focused: true } }]);
      assert.deepEqual(await call(driver, 'window.isFocused'), { ok: true });
    } finally {
      await stop(other);
    }
  });
});

// An XSETTINGS daemon for the test display, as a desktop runs one; it rereads its settings
// when told with SIGHUP, and GTK follows at once. The daemon only notices the signal while it
// waits in select(): one that lands while it handles an X event is lost until the next event
// comes. So each change is told again until the daemon logs that it loaded the file anew.
async function startDesktopSettings(settings) {
  const folder = mkdtempSync(join(tmpdir(), 'vossel-xsettings-'));
  const file = join(folder, 'xsettingsd.conf');
  const write = (values) => writeFileSync(file,
    Object.entries(values).map(([name, value]) =>
      `${name} ${typeof value === 'string' ? JSON.stringify(value) : value}\n`).join(''));
  write(settings);
  const daemon = spawn('xsettingsd', ['-c', file], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  daemon.stderr.on('data', (chunk) => { log += chunk; });
  const deadline = Date.now() + 5000;
  while (!log.includes('Took ownership') && Date.now() < deadline) await sleep(50);
  assert.match(log, /Took ownership of selection _XSETTINGS_S0/, `xsettingsd: ${log}`);
  const loads = () => log.split('\n').filter((line) => / Loaded \d+ settings? from /.test(line)).length;
  return {
    async change(values) {
      write(values);
      const before = loads();
      for (let attempt = 0; attempt < 10 && loads() === before; ++attempt) {
        daemon.kill('SIGHUP');
        const waitUntil = Date.now() + 1000;
        while (loads() === before && Date.now() < waitUntil) await sleep(20);
      }
      assert.ok(loads() > before, `xsettingsd did not reload its settings: ${log}`);
    },
    stop: () => stop(daemon),
  };
}

test('the page hears the desktop change the theme and the scale while the app runs', async () => {
  const desktop = await startDesktopSettings({ 'Net/ThemeName': 'Adwaita', 'Gdk/WindowScalingFactor': 1 });
  try {
    await withWebApp(async ({ driver }) => {
      assert.deepEqual(await call(driver, 'window.theme'), { ok: 'light' });
      assert.deepEqual(await call(driver, 'window.scaleFactor'), { ok: 1 });
      assert.deepEqual(await collect(driver, ['window:theme-changed', 'window:scale-changed']), { ok: null });

      const steps = [
        [{ 'Net/ThemeName': 'Adwaita-dark', 'Gdk/WindowScalingFactor': 1 },
          'window:theme-changed', { theme: 'dark' }, 'window.theme', 'dark'],
        [{ 'Net/ThemeName': 'Adwaita-dark', 'Gdk/WindowScalingFactor': 2 },
          'window:scale-changed', { scaleFactor: 2 }, 'window.scaleFactor', 2],
        [{ 'Net/ThemeName': 'Adwaita-dark', 'Gdk/WindowScalingFactor': 1 },
          'window:scale-changed', { scaleFactor: 1 }, 'window.scaleFactor', 1],
        [{ 'Net/ThemeName': 'Adwaita', 'Gdk/WindowScalingFactor': 1 },
          'window:theme-changed', { theme: 'light' }, 'window.theme', 'light'],
      ];
      for (const [settings, event, payload, query, answer] of steps) {
        await clearEvents(driver);
        await desktop.change(settings);
        const seen = await eventsUntil(driver, (events) => events.some((e) => e.event === event));
        // Each step changes one thing, so exactly one event of exactly that kind comes.
        assert.deepEqual(seen, [{ event, payload }], JSON.stringify(settings));
        assert.deepEqual(await call(driver, query), { ok: answer }, query);
      }
    });
  } finally {
    await desktop.stop();
  }
});
