// Downloads that the app makes itself: the web app names an address on its own host, the app
// fetches it through the window's session (so the web app's cookie goes with it) into the
// download folder, reports progress, can be cancelled, and lands the file only when it is whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, createHash } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { invoke, launch, leaveStartPage, standInPage, startStandIn, waitForUrl } from './harness.mjs';

const kSession = 'session=musician-7';

// Starts a download in the page; its events and its outcome collect in the page.
function startDownload(driver, request) {
  return driver.executeScript(
    `const request = arguments[0];
     window.__downloads = window.__downloads || [];
     const record = { events: [] };
     const slot = window.__downloads.push(record) - 1;
     window.__VOSSEL__.download.start(request, (event) => record.events.push(event)).then(
       (path) => { record.ok = path; }, (message) => { record.err = message; });
     return slot;`,
    request);
}

async function downloadRecord(driver, slot, { until = (r) => 'ok' in r || 'err' in r, timeoutMs = 30000 } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const record = await driver.executeScript('return window.__downloads[arguments[0]]', slot);
    if (until(record)) return record;
    if (Date.now() > deadline) throw new Error(`download ${slot} did not settle: ${JSON.stringify(record)}`);
    await sleep(50);
  }
}

// Serves `body` at `path` only to a request that carries the web app's cookie.
function serveWithCookie(webApp, path, body, { chunk = 64 * 1024, pauseMs = 0 } = {}) {
  const seen = [];
  webApp.routes.set(path, async (req, res) => {
    seen.push(req.headers.cookie ?? '');
    if (!(req.headers.cookie ?? '').includes(kSession)) return res.writeHead(403).end('signed out');
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
    for (let at = 0; at < body.length; at += chunk) {
      if (!res.write(body.subarray(at, at + chunk))) await new Promise((done) => res.once('drain', done));
      if (pauseMs) await sleep(pauseMs);
      if (res.destroyed) return;
    }
    res.end();
  });
  return seen;
}

async function withDownloads(body) {
  const webApp = await startStandIn();
  const other = await startStandIn();
  webApp.pages.set('/', standInPage('Sample library'));
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await waitForUrl(driver, `${webApp.origin}/`);
    await driver.executeScript(`document.cookie = '${kSession}; path=/; secure'`);
    const folder = (await invoke(driver, 'get_download_folder', {})).ok;
    await body({ driver, webApp, other, folder });
  } finally {
    await run.close();
    await webApp.close();
    await other.close();
  }
}

// Only the finished files and what was there before: no temporary file of the app or of WebKit.
const namesIn = (folder) => (existsSync(folder) ? readdirSync(folder).sort() : []);

test('a download with the web app cookie lands whole, reports progress and registers its entry', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    const body = randomBytes(3 * 1024 * 1024);
    const seen = serveWithCookie(webApp, '/files/pack.wav', body, { chunk: 256 * 1024, pauseMs: 30 });
    const slot = await startDownload(driver, {
      url: `${webApp.origin}/files/pack.wav`,
      filename: 'Warm: Pack.wav',
      entry: { asset_id: 'asset-1', title: 'Warm Pack', filename: 'ignored.wav', downloaded_at: '2027-01-03T08:00:00Z' },
    });
    const record = await downloadRecord(driver, slot);
    assert.deepEqual(record.err, undefined);
    assert.equal(record.ok, join(folder, 'Warm_ Pack.wav'));
    assert.ok(readFileSync(record.ok).equals(body));
    assert.ok(seen[0].includes(kSession), `the request carried ${seen[0]}`);

    const [started, ...progress] = record.events;
    assert.equal(started.event, 'started');
    assert.ok(progress.length >= 2, JSON.stringify(record.events));
    for (const event of progress) {
      assert.equal(event.event, 'progress');
      assert.equal(event.id, started.id);
      assert.equal(event.total, body.length);
    }
    const received = progress.map((event) => event.received);
    assert.deepEqual(received, [...received].sort((a, b) => a - b));
    assert.equal(received.at(-1), body.length);
    assert.deepEqual(namesIn(folder), ['Warm_ Pack.wav']);

    const library = (await invoke(driver, 'get_offline_library', {})).ok;
    assert.deepEqual(library.map((item) => [item.asset_id, item.filename, item.on_disk]),
      [['asset-1', 'Warm_ Pack.wav', true]]);
  });
});

test('refusals: without the cookie, another scheme or host, a forbidden type, a redirect off the host', async () => {
  await withDownloads(async ({ driver, webApp, other, folder }) => {
    const body = randomBytes(1000);
    serveWithCookie(webApp, '/files/a.wav', body);
    let requestsOnOther = 0;
    other.routes.set('/b.wav', (req, res) => {
      requestsOnOther += 1;
      res.writeHead(200, { 'Content-Length': body.length }).end(body);
    });
    webApp.routes.set('/away.wav', (req, res) => res.writeHead(302, { Location: `${other.origin}/b.wav` }).end());
    let requestsForExe = 0;
    webApp.routes.set('/tool.exe', (req, res) => { requestsForExe += 1; res.writeHead(200).end('x'); });

    const cases = [
      ['another port of the same host', { url: `${other.origin}/b.wav`, filename: 'b.wav' },
        "The app downloads only from the web app's own hosts and its backend"],
      ['plain http', { url: `http://${webApp.host}/files/a.wav`, filename: 'a.wav' },
        'The app downloads only https: addresses'],
      ['user information', { url: `https://evil@${webApp.host}/files/a.wav`, filename: 'a.wav' },
        "The app downloads only from the web app's own hosts and its backend"],
      ['a forbidden type', { url: `${webApp.origin}/tool.exe`, filename: 'tool.exe' }, 'File type not allowed'],
      ['a redirect to another host', { url: `${webApp.origin}/away.wav`, filename: 'away.wav' },
        "The download was redirected off the web app's own hosts"],
      ['a missing url', { filename: 'a.wav' }, 'missing required key url'],
    ];
    for (const [name, request, text] of cases) {
      const record = await downloadRecord(driver, await startDownload(driver, request));
      assert.equal(record.err, text, name);
    }
    assert.equal(requestsForExe, 0, 'a forbidden type is refused before any request');

    // Signed out: the server's refusal, never its page saved as a sample.
    await driver.executeScript(`document.cookie = '${kSession}; path=/; secure; max-age=0'`);
    const signedOut = await downloadRecord(driver, await startDownload(driver, { url: `${webApp.origin}/files/a.wav`, filename: 'a.wav' }));
    assert.equal(signedOut.err, 'The server answered the download with status 403');
    assert.deepEqual(namesIn(folder), []);
    assert.equal(requestsOnOther, 0, 'a redirect off the hosts is refused before it is asked');
  });
});

test('each redirect step carries its own cookies, a cookie an answer sets stays signed in, and a loop ends', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    const body = randomBytes(5000);
    // The first step refreshes the sign-in as it redirects; the file is served only to a request
    // that brings both the old cookie and the refreshed one.
    webApp.routes.set('/go/c.wav', (req, res) => res.writeHead(302, {
      Location: '/files/c.wav', 'Set-Cookie': 'refreshed=yes; Path=/; Secure',
    }).end());
    const seen = serveWithCookie(webApp, '/files/c.wav', body);
    const record = await downloadRecord(driver, await startDownload(driver, { url: `${webApp.origin}/go/c.wav`, filename: 'c.wav' }));
    assert.equal(record.err, undefined);
    assert.ok(seen.at(-1).includes(kSession) && seen.at(-1).includes('refreshed=yes'), seen.at(-1));
    assert.ok(readFileSync(join(folder, 'c.wav')).equals(body));
    // The page sees the refreshed cookie in its own session.
    assert.match(await driver.executeScript('return document.cookie'), /refreshed=yes/);

    let loops = 0;
    webApp.routes.set('/loop.wav', (req, res) => { loops += 1; res.writeHead(302, { Location: '/loop.wav' }).end(); });
    const loop = await downloadRecord(driver, await startDownload(driver, { url: `${webApp.origin}/loop.wav`, filename: 'loop.wav' }));
    assert.equal(loop.err, 'The download was redirected more than 20 times');
    assert.equal(loops, 21, 'the first request and twenty redirects followed');
    assert.deepEqual(namesIn(folder), ['c.wav']);
  });
});

test('a cancelled download leaves nothing and the old file of that name intact', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    const body = randomBytes(8 * 1024 * 1024);
    serveWithCookie(webApp, '/files/slow.wav', body, { chunk: 64 * 1024, pauseMs: 50 });
    const old = Buffer.from('the earlier take');
    const written = await invoke(driver, 'write_download_file', { filename: 'slow.wav', bytes: [...old] });
    const slot = await startDownload(driver, { url: `${webApp.origin}/files/slow.wav`, filename: 'slow.wav' });
    const started = await downloadRecord(driver, slot, { until: (r) => r.events.some((e) => e.event === 'progress' && e.received > 0) });
    const cancelled = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__VOSSEL__.download.cancel(arguments[0]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      started.events[0].id);
    assert.deepEqual(cancelled, { ok: null });
    const record = await downloadRecord(driver, slot);
    assert.equal(record.err, 'The download was cancelled');
    assert.deepEqual(namesIn(folder), ['slow.wav']);
    assert.ok(readFileSync(written.ok).equals(old));
    const again = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__VOSSEL__.download.cancel(arguments[0]).then((v) => done({ ok: v }), (e) => done({ err: e }));`,
      started.events[0].id);
    assert.deepEqual(again, { err: `No download has the id ${started.events[0].id}` });
  });
});

test('the bytes of a body past its announced length never land', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    // The server announces 1000 bytes and sends 5000 on the raw connection.
    webApp.routes.set('/files/long.wav', (req, res) => {
      if (!(req.headers.cookie ?? '').includes(kSession)) return res.writeHead(403).end();
      const socket = res.socket;
      socket.write('HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n');
      socket.end(Buffer.alloc(5000, 7));
    });
    const record = await downloadRecord(driver, await startDownload(driver, { url: `${webApp.origin}/files/long.wav`, filename: 'long.wav' }));
    // The session reads no further than the announcement, so the rest never reaches the file.
    assert.equal(record.ok, join(folder, 'long.wav'));
    assert.ok(readFileSync(record.ok).equals(Buffer.alloc(1000, 7)));
    assert.deepEqual(namesIn(folder), ['long.wav']);
  });
});

test('a file of the largest size a download may have lands whole', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    const size = 500 * 1024 * 1024;
    const body = randomBytes(size);
    serveWithCookie(webApp, '/files/big.zip', body, { chunk: 1024 * 1024 });
    const record = await downloadRecord(driver, await startDownload(driver, { url: `${webApp.origin}/files/big.zip`, filename: 'big.zip' }), { timeoutMs: 180000 });
    assert.equal(record.ok, join(folder, 'big.zip'));
    const digest = (bytes) => createHash('sha256').update(bytes).digest('hex');
    assert.equal(digest(readFileSync(record.ok)), digest(body));
    assert.deepEqual(namesIn(folder), ['big.zip']);
  });
});

test('a download goes on and lands when the page that started it goes away', async () => {
  await withDownloads(async ({ driver, webApp, folder }) => {
    const body = randomBytes(2 * 1024 * 1024);
    serveWithCookie(webApp, '/files/away.wav', body, { chunk: 128 * 1024, pauseMs: 40 });
    const slot = await startDownload(driver, { url: `${webApp.origin}/files/away.wav`, filename: 'away.wav' });
    await downloadRecord(driver, slot, { until: (r) => r.events.some((e) => e.event === 'progress' && e.received > 0) });
    await driver.navigate().refresh();
    const landed = join(folder, 'away.wav');
    const deadline = Date.now() + 30000;
    while (!existsSync(landed) && Date.now() < deadline) await sleep(100);
    assert.ok(readFileSync(landed).equals(body));
    assert.deepEqual(namesIn(folder), ['away.wav']);
  });
});
