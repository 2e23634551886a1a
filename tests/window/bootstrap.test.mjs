// The start page against stand-ins of the web app: one probe, then the web app or the offline
// page, and never a way back to the start page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  freePort, here, launch, leaveStartPage, localPage, saveScreenshot, startStandIn, stranger,
} from './harness.mjs';

const startPage = localPage('bootstrap.html');
const offlinePage = localPage('offline.html');

// `after` bounds, in seconds, when the window may leave the start page, counted from the moment
// the probe reached the stand-in. The page gives up on a probe without an answer after 8 s. The
// request reaches the stand-in some tenths of a second after the page's timer starts (the TLS
// handshake comes first), and the move is seen some tenths after it happens; the two nearly
// cancel, so the window leaves within a few tenths of 8 s after the probe (7.6 to 8.3 s seen on
// a busy machine of two cores). Bounds 1.4 s below and 1.2 s above 8 s leave room for more noise
// and still tell the 8 s limit from one of 6 or 10 s.
const cases = [
  { name: '200', favicon: { status: 200 }, lands: 'web app' },
  { name: '204, the edge of the success range', favicon: { status: 204 }, lands: 'web app' },
  { name: '404', favicon: { status: 404 }, lands: 'offline page' },
  { name: '503', favicon: { status: 503 }, lands: 'offline page' },
  { name: '200 that the page may not read (no CORS header)', favicon: { status: 200, cors: false }, lands: 'offline page' },
  {
    name: 'a redirect that ends in a 404',
    favicon: { status: 302, headers: { Location: '/moved.ico' } },
    routes: { '/moved.ico': 404 },
    lands: 'offline page',
  },
  { name: '200 after 5 s', favicon: { status: 200, delayMs: 5000 }, lands: 'web app', after: [4.8, 7.9], holdUntil: 9.5 },
  { name: 'no answer at all', favicon: { hang: true }, lands: 'offline page', after: [6.6, 9.2], screenshots: true },
];

for (const row of cases) {
  test(`the web app's probe answered with ${row.name} leads to the ${row.lands}`, async (t) => {
    const webApp = await startStandIn();
    Object.assign(webApp.favicon, row.favicon);
    const routed = [];
    for (const [path, status] of Object.entries(row.routes ?? {})) {
      webApp.routes.set(path, (req, res) => {
        routed.push(path);
        res.writeHead(status, { 'Access-Control-Allow-Origin': req.headers.origin || '*' }).end();
      });
    }
    const run = await launch({ webApp });
    try {
      const { driver } = run;
      if (row.screenshots) {
        await sleep(1500);
        assert.equal(await driver.getCurrentUrl(), startPage, 'the start page waits for the probe');
        await saveScreenshot(driver, 'bootstrap');
      }
      const { url, at } = await leaveStartPage(driver);
      const expected = row.lands === 'web app' ? `${webApp.origin}/` : offlinePage;
      assert.equal(url, expected);
      assert.deepEqual(webApp.probes.map((p) => p.method), ['HEAD'], 'exactly one HEAD probe');
      assert.deepEqual(routed, Object.keys(row.routes ?? {}), 'the redirect was followed');
      if (row.after) {
        const seconds = (at - webApp.probes[0].at) / 1000;
        t.diagnostic(`left the start page ${seconds.toFixed(2)} s after the probe`);
        assert.ok(seconds >= row.after[0] && seconds <= row.after[1],
          `left the start page ${seconds.toFixed(2)} s after the probe, wanted ${row.after.join(' to ')} s`);
      }
      if (row.holdUntil) {
        // The time limit must not strike once the answer is in.
        await sleep(Math.max(0, webApp.probes[0].at + row.holdUntil * 1000 - Date.now()));
        assert.equal(await driver.getCurrentUrl(), expected);
      }
      if (row.lands === 'web app') {
        assert.equal(await driver.executeScript('return history.length'), 1, 'the start page left no history entry');
        await driver.navigate().back();
        await sleep(500);
        assert.equal(await driver.getCurrentUrl(), expected);
        assert.equal(webApp.probes.length, 1, 'going back did not run the start page again');
      }
      if (row.screenshots) await saveScreenshot(driver, 'offline');
    } finally {
      await run.close();
      await webApp.close();
    }
  });
}

// Failures before any HTTP answer: the offline page, at once rather than at the time limit.
const connectionFailures = [
  {
    name: 'a certificate the app does not trust',
    webApp: () => startStandIn({ certificate: stranger }),
    check: (webApp) => assert.ok(webApp.tlsErrors.length > 0, 'the app gave up during the TLS handshake'),
  },
  {
    name: 'nothing listening on the port',
    webApp: async () => ({ origin: `https://localhost:${await freePort()}`, probes: [], close: async () => {} }),
  },
];

// "At once" is counted from the start page's own start, not from the app's launch, which takes
// seconds of its own on a loaded machine and says nothing about the probe. The launch shows the
// start page first; once it has gone to the offline page, the test opens the start page again in
// the running app, and the clock starts as the test asks for that load. It stops when the start
// page gave up, which is when the offline page's navigation began (its performance.timeOrigin),
// so the test's own polling is not counted either. 6 s stays well below the page's 8 s limit, so
// a page that waited for its time limit instead of giving up at the failure is told.
for (const row of connectionFailures) {
  test(`the web app behind ${row.name} leads to the offline page at once`, async () => {
    const webApp = await row.webApp();
    const run = await launch({ webApp });
    try {
      assert.equal((await leaveStartPage(run.driver)).url, offlinePage);
      const started = Date.now();
      await run.driver.get(startPage);
      assert.equal((await leaveStartPage(run.driver)).url, offlinePage);
      const gaveUp = await run.driver.executeScript('return performance.timeOrigin');
      const took = Math.round(gaveUp - started);
      assert.ok(took < 6000, `the start page gave up ${took} ms after its start`);
      assert.equal(webApp.probes.length, 0, 'no HTTP request got through');
      row.check?.(webApp);
    } finally {
      await run.close();
      await webApp.close();
    }
  });
}

// The only loopback-only way to make the webview report the machine as offline is a network
// namespace that has nothing but loopback: there the start page must not probe at all.
test('with the machine offline the start page goes to the offline page without probing', async (t) => {
  const usable = spawnSync('unshare', ['-rn', 'true']);
  if (usable.status !== 0) {
    t.skip(`no unprivileged network namespace here: ${usable.stderr}`);
    return;
  }
  const child = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$0" "$1"',
    process.execPath, join(here, 'offline_machine.mjs')], { encoding: 'utf8', timeout: 90000 });
  assert.equal(child.status, 0, child.stderr);
  const seen = JSON.parse(child.stdout.trim().split('\n').pop());
  assert.equal(seen.onLine, false, 'the webview sees the machine as offline');
  assert.equal(seen.url, offlinePage);
  assert.equal(seen.probes, 0);
});
