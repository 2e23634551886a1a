// The window carries the application ID, which names the desktop entry, and the web app's storage
// lives in WebKit's folders named after the program, apart from the app's own data folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  app, bundleIdentifier, launch, leaveStartPage, makeHome, startStandIn, waitForXWindow, withWebApp,
} from './harness.mjs';

test("the window's WM_CLASS is the bundle identifier, the desktop entry's name and StartupWMClass", async () => {
  await withWebApp(async () => {
    const window = await waitForXWindow('VOSSEL ROVARU');
    const text = execFileSync('xprop', ['-id', window, 'WM_CLASS'], { encoding: 'utf8' });
    const [instance] = [...text.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    assert.equal(instance, bundleIdentifier, text);
    const entry = readFileSync(resolve(app, '..', 'packaging', `${bundleIdentifier}.desktop`), 'utf8');
    assert.ok(entry.split('\n').includes(`StartupWMClass=${bundleIdentifier}`), entry);
  });
});

test("the web app's local storage outlives a restart in WebKit's folder, not in the app's data folder", async () => {
  const home = makeHome();
  // One stand-in for both runs, so that both pages have the same origin.
  const webApp = await startStandIn();
  try {
    for (const script of ["localStorage.setItem('kept', 'across restarts'); return 'set'",
      "return localStorage.getItem('kept')"]) {
      const run = await launch({ webApp, home });
      try {
        await leaveStartPage(run.driver);
        const answer = await run.driver.executeScript(script);
        if (!script.startsWith('localStorage')) assert.equal(answer, 'across restarts');
      } finally {
        await run.close();
      }
    }
  } finally {
    await webApp.close();
  }
  assert.ok(existsSync(join(home, '.local/share/vossel-rovaru')));
  const own = readdirSync(join(home, '.local/share', bundleIdentifier));
  for (const webkit of ['storage', 'localstorage', 'WebKitCache', 'CacheStorage', 'hsts-storage.sqlite']) {
    assert.ok(!own.includes(webkit), `the app's data folder holds ${webkit}: ${own}`);
  }
});
