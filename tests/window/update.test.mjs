// The update channel through the real bridge, against a real HTTPS update endpoint on loopback
// with releases signed by the minisign command during the run. The app runs from an
// installation laid out as the release archive lays it out, so every refusal can be checked to
// leave that installation exactly as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync, existsSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  app, certificateForAnotherHost, descendantsOf, isRunning, launch, leaveStartPage, standInPage,
  startStandIn, stopProcess,
} from './harness.mjs';
import {
  base64, layInstallation, makeArchive, makeKey, makeReleaseTree, program, sign, treeDigest,
} from '../update/release_kit.mjs';

const next = process.env.VOSSEL_APP_NEXT;
const endpointPath = '/api/desktop/update/latest.json';

const scratch = mkdtempSync(join(tmpdir(), 'vossel-update-'));
process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));

// Releases made once for the whole file: the running version's tree, the newer build's tree and
// archive, and keys.
const oldTree = makeReleaseTree(join(scratch, 'tree-0.1.21'), app, '0.1.21');
const newTree = makeReleaseTree(join(scratch, 'tree-0.2.0'), next, '0.2.0');
const key = makeKey(scratch, 'release');
const stranger = makeKey(scratch, 'stranger');
const keyId = (pub) => readFileSync(pub, 'utf8').match(/public key ([0-9A-F]{1,16})$/m)[1];
const archive = makeArchive(newTree, join(scratch, 'vossel-rovaru-0.2.0.tar.gz'));
const archiveBytes = readFileSync(archive);

// The stand-in web app answers the update endpoint with `endpoint.answer` and serves archives
// from `releases` (path → {bytes, cut, pieces}).
async function startUpdateServer() {
  const webApp = await startStandIn();
  const server = { webApp, answer: (req, res) => res.writeHead(204).end(), requests: [], releases: new Map(), reports: [] };
  webApp.routes.set(endpointPath, (req, res) => {
    server.requests.push(req.headers);
    server.answer(req, res);
  });
  webApp.routes.set('/report', (req, res) => {
    let body = '';
    req.on('data', (piece) => { body += piece; });
    req.on('end', () => {
      server.reports.push(JSON.parse(body));
      res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
    });
  });
  server.release = (name, bytes, { cut = 0, pieces = 1, pauseMs = 0 } = {}) => {
    const path = `/releases/${name}`;
    webApp.routes.set(path, async (req, res) => {
      // The announced length is the whole archive's; a cut release closes the connection early.
      res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
      const sent = bytes.subarray(0, bytes.length - cut);
      const size = Math.ceil(sent.length / pieces);
      for (let at = 0; at < sent.length; at += size) {
        await new Promise((done) => res.write(sent.subarray(at, at + size), done));
        if (pauseMs) await sleep(pauseMs);
      }
      if (cut) res.socket.destroy();
      else res.end();
    });
    return `${webApp.origin}${path}`;
  };
  return server;
}

const json = (value) => (req, res) =>
  res.writeHead(200, { 'Content-Type': 'application/json' }).end(typeof value === 'string' ? value : JSON.stringify(value));

const manifest = (version, entry, extra = {}) => ({
  version, notes: `Release ${version}`, pub_date: '2026-05-01T10:00:00Z',
  platforms: { 'linux-x86_64': entry, 'darwin-aarch64': { url: 'https://127.0.0.1:1/mac.tar.gz', signature: 'c2ln' } },
  ...extra,
});

// Calls `updater.<operation>` in the page: {ok: value} or {err: message}; progress events of
// the download operations come back in `events`, each with the page's time of arrival.
function updater(driver, operation, argument) {
  return driver.executeAsyncScript(
    `const [operation, argument, done] = arguments;
     const events = [];
     const record = (event) => events.push({ ...event, at: performance.now() });
     const call = operation === 'check' ? window.__VOSSEL__.updater.check(argument)
       : operation === 'install' ? window.__VOSSEL__.updater.install()
       : window.__VOSSEL__.updater[operation](record);
     call.then((value) => done({ ok: value === undefined ? null : value, events }),
               (message) => done({ err: String(message), events }));`,
    operation, argument ?? null);
}

const errorOf = async (driver, operation, argument) => {
  const outcome = await updater(driver, operation, argument);
  assert.ok('err' in outcome, `${operation} should fail, got ${JSON.stringify(outcome)}`);
  return outcome.err;
};

// A fresh installation of 0.1.21 for one launch; returns its root and entry point.
function installation(name) {
  const root = join(scratch, name, 'lib/vossel-rovaru');
  return { root, entryPoint: layInstallation(root, oldTree, '0.1.21') };
}

// Whether the process has the library of that file name (any of its versions) in its memory.
const hasLibrary = (pid, name) =>
  new RegExp(`/${name.replaceAll('.', '\\.')}(\\.\\d+)*$`, 'm').test(readFileSync(`/proc/${pid}/maps`, 'utf8'));

async function openOnWebApp(server, entryPoint, env = {}) {
  const run = await launch({ webApp: server.webApp, binary: entryPoint, env: { VOSSEL_TEST_UPDATE_PUBKEY: key.base64, ...env } });
  assert.equal((await leaveStartPage(run.driver)).url, `${server.webApp.origin}/`);
  return run;
}

test('every refusal reaches the page with its text and leaves the installation as it was', async (t) => {
  const server = await startUpdateServer();
  const { root, entryPoint } = installation('refusals');
  const installed = treeDigest(root);
  const run = await openOnWebApp(server, entryPoint);
  const { driver } = run;
  const good = { url: server.release('good.tar.gz', archiveBytes), signature: base64(sign(key, archive)) };
  try {
    const refusals = [
      ['a 204 answer is no update', (req, res) => res.writeHead(204).end(), { ok: null }],
      ['the same version is no update', json(manifest('0.1.21', good)), { ok: null }],
      ['a lower version is no update', json(manifest('0.1.20', good)), { ok: null }],
      ['a missing platform entry', json({ version: '0.2.0', platforms: { 'darwin-aarch64': good } }),
        { err: 'the platform `linux-x86_64` was not found in the response `platforms` object' }],
      ['a missing url', json(manifest('0.2.0', { signature: good.signature })),
        { err: 'the `url` field was not set on the updater response' }],
      ['a missing signature', json(manifest('0.2.0', { url: good.url })),
        { err: 'the `signature` field was not set on the updater response' }],
      ['an unreadable pub_date', json(manifest('0.2.0', good, { pub_date: 'May 1st' })),
        { err: 'invalid value for `pub_date`: invalid characters' }],
      ['a 404 answer', (req, res) => res.writeHead(404).end('not here'),
        { err: 'Could not fetch a valid release JSON from the remote' }],
      ['a 500 answer', (req, res) => res.writeHead(500).end('{"version":"0.2.0"}'),
        { err: 'Could not fetch a valid release JSON from the remote' }],
      ['a body that is not JSON', json('<html>Welcome</html>'),
        { err: "the update endpoint's answer is not JSON (at byte 1)" }],
      ['a manifest over 1 MiB', json({ version: '0.2.0', notes: 'x'.repeat(1024 * 1024) }),
        { err: "the update endpoint's answer is larger than the limit of 1 MiB" }],
    ];
    for (const [name, answer, expected] of refusals) {
      await t.test(name, async () => {
        server.answer = answer;
        const outcome = await updater(driver, 'check');
        delete outcome.events;
        assert.deepEqual(outcome, expected);
        assert.deepEqual(await updater(driver, 'download'), { err: 'no update is on offer: check for one first', events: [] });
        assert.deepEqual(treeDigest(root), installed);
      });
    }

    await t.test('the 204 and failed-status log lines go to the log, not the page', () => {
      assert.match(run.log(), /^update endpoint returned 204 No Content$/m);
      assert.match(run.log(), /^update endpoint did not respond with a successful status code$/m);
      assert.match(run.log(), /^update endpoint answered with status 404$/m);
      assert.match(run.log(), /^update endpoint answered with status 500$/m);
    });

    await t.test('headers that would add a header line or are no HTTP token are refused before anything is sent', async () => {
      server.answer = json(manifest('0.2.0', good));
      const hostile = [
        [{ 'X-Rel3': 'a\r\nX-Injected: yes' }, 'the update request header X-Rel3 holds the control character U+000D in its value'],
        [{ 'X-Rel3': 'a\nX-Injected: yes' }, 'the update request header X-Rel3 holds the control character U+000A in its value'],
        [{ 'X-Rel3': 'a\u0000X-Injected: yes' }, 'the update request header X-Rel3 holds the control character U+0000 in its value'],
        [{ 'X-Injected: yes\r\nX-Rel3': 'a' }, 'the update request header name X-Injected: yes\r\nX-Rel3 is not an HTTP token'],
        [{ 'X Rel3': 'a' }, 'the update request header name X Rel3 is not an HTTP token'],
      ];
      const before = server.requests.length;
      for (const [headers, message] of hostile) {
        assert.deepEqual(await updater(driver, 'check', { headers }), { err: message, events: [] });
      }
      assert.equal(server.requests.length, before);
      // The same server sees a lawful header of the page's, so it would have seen an injected one.
      assert.equal((await updater(driver, 'check', { headers: { 'X-Rel3': 'a, X-Injected: yes' } })).ok.version, '0.2.0');
      assert.equal(server.requests.length, before + 1);
      assert.equal(server.requests.at(-1)['x-rel3'], 'a, X-Injected: yes');
      assert.ok(server.requests.every((request) => !('x-injected' in request)), JSON.stringify(server.requests));
    });

    await t.test('a lower version is offered only with allowDowngrades, and the page sees it whole', async () => {
      server.answer = json(manifest('0.1.20', good));
      const outcome = await updater(driver, 'check', { allowDowngrades: true, headers: { 'X-Channel': 'beta' }, timeout: 10000 });
      assert.deepEqual(outcome.ok, {
        currentVersion: '0.1.21', version: '0.1.20', date: '2026-05-01T10:00:00Z', notes: 'Release 0.1.20',
        rawJson: manifest('0.1.20', good),
      });
      const request = server.requests.at(-1);
      assert.equal(request.accept, 'application/json');
      assert.equal(request['x-channel'], 'beta');
      assert.equal(request['user-agent'], 'vossel-rovaru/0.1.21');
    });

    await t.test('the target option picks another platform entry', async () => {
      server.answer = json(manifest('0.2.0', good));
      const outcome = await updater(driver, 'check', { target: 'darwin-aarch64' });
      assert.equal(outcome.ok.version, '0.2.0');
      assert.deepEqual(await updater(driver, 'check', { target: 'windows-x86_64' }), {
        err: 'the platform `windows-x86_64` was not found in the response `platforms` object', events: [],
      });
    });

    await t.test('a proxy that does not answer fails the check with the network error', async () => {
      server.answer = json(manifest('0.2.0', good));
      const closed = await startStandIn();
      await closed.close();
      const message = await errorOf(driver, 'check', { proxy: `http://127.0.0.1:${closed.port}` });
      assert.match(message, new RegExp(`127\\.0\\.0\\.1 port ${closed.port}`));
      assert.deepEqual(treeDigest(root), installed);
    });

    await t.test('plain HTTP is refused: a redirect of the endpoint and an archive address', async () => {
      const plain = createHttpServer((req, res) => res.writeHead(200, { 'Content-Type': 'application/json' })
        .end(JSON.stringify(manifest('0.2.0', good))));
      await new Promise((done) => plain.listen(0, '127.0.0.1', done));
      const plainOrigin = `http://127.0.0.1:${plain.address().port}`;
      try {
        server.answer = (req, res) => res.writeHead(302, { Location: `${plainOrigin}${endpointPath}` }).end();
        assert.equal(await errorOf(driver, 'check'), 'the update server redirected to an address that is not https, which is refused');
        server.answer = json(manifest('0.2.0', { url: `${plainOrigin}/good.tar.gz`, signature: good.signature }));
        assert.equal((await updater(driver, 'check')).ok.version, '0.2.0');
        assert.equal(await errorOf(driver, 'downloadAndInstall'), `only https addresses are allowed for updates: ${plainOrigin}/good.tar.gz`);
      } finally {
        plain.close();
      }
      assert.deepEqual(treeDigest(root), installed);
    });

    const tamperedArchive = Buffer.from(archiveBytes);
    tamperedArchive[tamperedArchive.length >> 1] ^= 0x40;
    const signature = sign(key, archive);
    const evilTree = join(scratch, 'evil', 'tree');
    mkdirSync(evilTree, { recursive: true });
    writeFileSync(join(scratch, 'evil', 'escape.txt'), 'escaped');
    makeReleaseTree(evilTree, next, '0.2.0');
    const evilArchive = join(scratch, 'evil.tar.gz');
    // -P keeps the "../" that tar would otherwise strip from the member's name.
    makeArchive(evilTree, evilArchive, { extra: ['-P', '../escape.txt'] });
    // Releases that are signed correctly but are not what the manifest says they are, or that
    // this machine cannot run: an older release offered as a newer one, another platform's
    // archive, a program for another processor, a program that answers as another version.
    const olderArchive = makeArchive(oldTree, join(scratch, 'vossel-rovaru-0.1.21.tar.gz'));
    const foreignTree = makeReleaseTree(join(scratch, 'tree-foreign'), next, '0.2.0');
    const foreignProgram = readFileSync(join(foreignTree, program));
    foreignProgram.writeUInt16LE(183, 18); // e_machine: 64-bit ARM
    writeFileSync(join(foreignTree, program), foreignProgram);
    const foreignArchive = makeArchive(foreignTree, join(scratch, 'foreign.tar.gz'));
    const mislabelledTree = makeReleaseTree(join(scratch, 'tree-mislabelled'), app, '0.2.0');
    const mislabelledArchive = makeArchive(mislabelledTree, join(scratch, 'mislabelled.tar.gz'));
    const releases = [
      ['an older release offered as a newer one', '0.9.0',
        server.release('older.tar.gz', readFileSync(olderArchive)), sign(key, olderArchive, { version: '0.1.21' }),
        'the update is signed as version 0.1.21 for linux-x86_64, but the manifest offers it as version 0.9.0 for linux-x86_64'],
      ["another platform's archive", '0.2.0', server.release('mac.tar.gz', archiveBytes),
        sign(key, archive, { platform: 'darwin-aarch64' }),
        'the update is signed as version 0.2.0 for darwin-aarch64, but the manifest offers it as version 0.2.0 for linux-x86_64'],
      ['a program for another processor', '0.2.0', server.release('foreign.tar.gz', readFileSync(foreignArchive)),
        sign(key, foreignArchive),
        'the update\'s program vossel-rovaru is built for another kind of machine: AArch64 (ELF machine 183), 64-bit, little-endian; this one runs x86-64 (ELF machine 62), 64-bit, little-endian'],
      ['a program that answers as another version', '0.2.0',
        server.release('mislabelled.tar.gz', readFileSync(mislabelledArchive)), sign(key, mislabelledArchive),
        'the update\'s program answers --version with "vossel-rovaru 0.1.21" instead of "vossel-rovaru 0.2.0"'],
    ];
    for (const [name, version, url, signatureText, message] of releases) {
      await t.test(name, async () => {
        server.answer = json(manifest(version, { url, signature: base64(signatureText) }));
        assert.equal((await updater(driver, 'check')).ok.version, version);
        assert.equal(await errorOf(driver, 'downloadAndInstall'), message);
        assert.deepEqual(treeDigest(root), installed);
        assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.21');
      });
    }

    await t.test('a server whose certificate the trusted authority signed for another host name', async () => {
      const impostor = await startStandIn({ certificate: certificateForAnotherHost('elsewhere.example') });
      impostor.routes.set(endpointPath, json(manifest('0.2.0', good)));
      impostor.routes.set('/good.tar.gz', (req, res) => res.writeHead(200).end(archiveBytes));
      const nameMismatch = /no alternative certificate subject name matches target host name 'localhost'/;
      try {
        // The check, led to the impostor by a redirect of the trusted endpoint.
        server.answer = (req, res) => res.writeHead(302, { Location: `${impostor.origin}${endpointPath}` }).end();
        assert.match(await errorOf(driver, 'check'), nameMismatch);
        // The download, of an archive that the manifest places on the impostor.
        server.answer = json(manifest('0.2.0', { url: `${impostor.origin}/good.tar.gz`, signature: good.signature }));
        assert.equal((await updater(driver, 'check')).ok.version, '0.2.0');
        assert.match(await errorOf(driver, 'downloadAndInstall'), nameMismatch);
      } finally {
        await impostor.close();
      }
      assert.deepEqual(treeDigest(root), installed);
    });

    const downloads = [
      ['a signature by another key', server.release('stranger.tar.gz', archiveBytes), sign(stranger, archive),
        `the update was signed with another key (key id ${keyId(stranger.pub)}, expected ${keyId(key.pub)})`],
      ['a tampered archive', server.release('tampered.tar.gz', tamperedArchive), signature,
        "the update's signature does not match the downloaded file"],
      ['a tampered trusted comment', server.release('comment.tar.gz', archiveBytes),
        signature.replace('trusted comment: vossel-rovaru 0.2.0', 'trusted comment: vossel-rovaru 9.9.9'),
        "the trusted comment of the update's signature does not match its global signature"],
      ['a truncated download', server.release('cut.tar.gz', archiveBytes, { cut: 1000 }), signature,
        `the update download ended after ${archiveBytes.length - 1000} of ${archiveBytes.length} bytes`],
      ['an archive with a path that leads out', server.release('evil.tar.gz', readFileSync(evilArchive)),
        sign(key, evilArchive), 'the update archive holds an entry that leads out of its folder: ../escape.txt'],
    ];
    for (const [name, url, signatureText, message] of downloads) {
      await t.test(name, async () => {
        server.answer = json(manifest('0.2.0', { url, signature: base64(signatureText) }));
        assert.equal((await updater(driver, 'check')).ok.version, '0.2.0');
        assert.equal(await errorOf(driver, 'downloadAndInstall'), message);
        assert.deepEqual(await updater(driver, 'install'), { err: 'no verified update has been downloaded: download it first', events: [] });
        assert.deepEqual(treeDigest(root), installed);
        assert.ok(!existsSync(join(root, 'escape.txt')) && !existsSync(join(root, 'versions', 'escape.txt')));
      });
    }

    // Downloads beyond the bound: the mirror announces far more than the bound and streams zeros,
    // or streams zeros without announcing a length. The updater's unnamed file is watched through
    // the app's descriptors while the download runs.
    const downloadLimit = 264 * 1024 * 1024;
    const streamed = (name, { announced, head = Buffer.alloc(0), sends, headers = {} }) => {
      const path = `/releases/${name}`;
      server.webApp.routes.set(path, (req, res) => {
        res.writeHead(200, { 'Content-Type': 'application/gzip', ...(announced ? { 'Content-Length': announced } : {}), ...headers });
        res.write(head);
        const piece = Buffer.alloc(1024 * 1024);
        let sent = head.length;
        const pump = () => {
          while (!res.destroyed && sent < sends) {
            const part = piece.subarray(0, Math.min(piece.length, sends - sent));
            sent += part.length;
            if (!res.write(part)) return void res.once('drain', pump);
          }
          if (!res.destroyed) res.end();
        };
        pump();
      });
      return `${server.webApp.origin}${path}`;
    };
    const downloadFileSizes = (pid) => {
      const sizes = [];
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        try {
          if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(join(root, 'versions'))) {
            sizes.push(statSync(`/proc/${pid}/fd/${fd}`).size);
          }
        } catch {
          // A descriptor closed between the listing and the look.
        }
      }
      return sizes;
    };
    // Runs one download of `url` and returns its outcome and the largest size its file reached.
    const watchedDownload = async (url) => {
      server.answer = json(manifest('0.2.0', { url, signature: good.signature }));
      assert.equal((await updater(driver, 'check')).ok.version, '0.2.0');
      const pid = run.appPid();
      let largest = -1;
      const watch = setInterval(() => { largest = Math.max(largest, ...downloadFileSizes(pid)); }, 10);
      const outcome = await updater(driver, 'download').finally(() => clearInterval(watch));
      return { outcome, largest, pid };
    };
    const tooLarge = 'the update download is larger than the limit of 264 MiB';
    await t.test('a mirror that announces 10 GiB and streams zeros is refused before the file grows', async () => {
      const { outcome, largest } = await watchedDownload(streamed('announced-10-GiB', { announced: 10 * 1024 ** 3, sends: 1024 ** 3 }));
      assert.equal(outcome.err, tooLarge);
      assert.ok(largest <= 0, `the download file grew to ${largest} bytes`);
      assert.deepEqual(treeDigest(root), installed);
    });
    await t.test('a mirror that streams zeros without a length is stopped at the bound', async () => {
      const { outcome, largest, pid } = await watchedDownload(streamed('unannounced', { sends: 1024 ** 3 }));
      assert.equal(outcome.err, tooLarge);
      t.diagnostic(`largest download file seen: ${largest} bytes`);
      assert.ok(largest > 0, 'the download file was never seen');
      assert.ok(largest <= downloadLimit, `the download file grew to ${largest} bytes`);
      assert.deepEqual(downloadFileSizes(pid), [], 'the download file is still open');
      assert.deepEqual(treeDigest(root), installed);
    });
    await t.test('a mirror whose chunked body runs past the length it also announced is stopped at the bound', async () => {
      // HTTP lets the chunked framing override Content-Length, so the announcement is no bound.
      const url = streamed('chunked-past-its-length', { announced: 1000, headers: { 'Transfer-Encoding': 'chunked' }, sends: 1024 ** 3 });
      const { outcome, largest } = await watchedDownload(url);
      assert.equal(outcome.err, tooLarge);
      assert.ok(largest > 1000 && largest <= downloadLimit, `the download file grew to ${largest} bytes`);
      assert.deepEqual(treeDigest(root), installed);
    });
    await t.test('bytes sent after the announced length are not taken into the download', async () => {
      // The signed archive, then 8 MiB more: the download is the announced bytes alone, which is
      // why the signature verifies.
      const url = streamed('longer-than-announced', { announced: archiveBytes.length, head: archiveBytes, sends: archiveBytes.length + 8 * 1024 * 1024 });
      const { outcome, largest } = await watchedDownload(url);
      assert.equal(outcome.ok, null, outcome.err);
      assert.ok(largest <= archiveBytes.length, `the download file grew to ${largest} bytes`);
    });

    await t.test('both signature forms are accepted; a verified download installs only when asked', async () => {
      for (const legacy of [false, true]) {
        const signatureText = sign(key, archive, { legacy });
        assert.match(signatureText.split('\n')[1], legacy ? /^RW/ : /^RU/); // "Ed" and "ED" in Base64
        server.answer = json(manifest('0.2.0', { url: good.url, signature: base64(signatureText) }));
        assert.equal((await updater(driver, 'check')).ok.version, '0.2.0');
        const downloaded = await updater(driver, 'download');
        assert.equal(downloaded.ok, null, downloaded.err);
        assert.deepEqual(treeDigest(root), installed);
      }
    });
  } finally {
    await run.close();
    await server.webApp.close();
  }
});

test('who may call the updater: other origins are refused by the permission table', async () => {
  const server = await startUpdateServer();
  // Another origin of the same trusted host: only the web app's own port may call.
  const other = await startStandIn();
  const { root, entryPoint } = installation('permissions');
  const installed = treeDigest(root);
  const run = await openOnWebApp(server, entryPoint);
  try {
    server.answer = json(manifest('0.2.0', { url: server.release('good.tar.gz', archiveBytes), signature: base64(sign(key, archive)) }));
    await run.driver.get(`${other.origin}/elsewhere`);
    assert.equal(await run.driver.getTitle(), 'Stand-in /elsewhere');
    for (const [operation, name] of [['check', 'check'], ['download', 'download'], ['install', 'install'],
      ['downloadAndInstall', 'download_and_install']]) {
      assert.equal(await errorOf(run.driver, operation), `Command updater.${name} not allowed by ACL`);
    }
    assert.equal(server.requests.length, 0);
    assert.deepEqual(treeDigest(root), installed);
  } finally {
    await run.close();
    await other.close();
    await server.webApp.close();
  }
});

// The page of the web app that reports the running version (the check's currentVersion) to the
// stand-in, as the restarted app's first page.
const reportingPage = standInPage('Reporting', `<script>
  window.__VOSSEL__.updater.check().then(
    (offer) => fetch('/report', { method: 'POST', body: JSON.stringify({ currentVersion: offer && offer.currentVersion }) }),
    (message) => fetch('/report', { method: 'POST', body: JSON.stringify({ error: String(message) }) }));
</script>`);

test('a good update: check, download and install with progress, restart into the new version', async () => {
  const server = await startUpdateServer();
  const { root, entryPoint } = installation('good');
  const run = await openOnWebApp(server, entryPoint);
  let restarted;
  try {
    // The archive comes in twenty pieces over about two seconds, so progress has time to show.
    const url = server.release('vossel-rovaru-0.2.0.tar.gz', archiveBytes, { pieces: 20, pauseMs: 100 });
    server.answer = json(manifest('0.2.0', { url, signature: base64(sign(key, archive)) }));
    // The updater's network and archive libraries wait for their first use: none is loaded when
    // the window has come up, libcurl is after the check and libarchive after the install.
    const pid = run.appPid();
    assert.ok(!hasLibrary(pid, 'libcurl.so.4'), 'libcurl was loaded at start');
    assert.ok(!hasLibrary(pid, 'libarchive.so.13'), 'libarchive was loaded at start');
    const offer = await updater(run.driver, 'check');
    assert.equal(offer.ok.version, '0.2.0');
    assert.ok(hasLibrary(pid, 'libcurl.so.4'), 'the check did not load libcurl');
    assert.ok(!hasLibrary(pid, 'libarchive.so.13'), 'the check loaded libarchive');
    const outcome = await updater(run.driver, 'downloadAndInstall');
    assert.equal(outcome.ok, null, outcome.err);
    assert.ok(hasLibrary(pid, 'libarchive.so.13'), 'the install did not load libarchive');

    const { events } = outcome;
    assert.deepEqual(events[0].event, 'started');
    assert.equal(events[0].contentLength, archiveBytes.length);
    assert.equal(events.at(-1).event, 'finished');
    const chunks = events.filter((event) => event.event === 'progress');
    assert.ok(chunks.length >= 5, `only ${chunks.length} progress events`);
    assert.equal(chunks.reduce((sum, event) => sum + event.chunkLength, 0), archiveBytes.length);
    // The events arrived while the download ran, not all at once at its end.
    assert.ok(events.at(-1).at - events[0].at > 1000, JSON.stringify(events.map((event) => event.at)));

    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.2.0');
    assert.deepEqual(treeDigest(join(root, 'current')), treeDigest(newTree));

    // The restarted app shows the web app's reporting page and tells which version it is.
    server.webApp.pages.set('/', reportingPage);
    server.answer = json(manifest('9.9.9', { url, signature: 'c2ln' }));
    const oldPid = run.appPid();
    // The restart ends this app and its automation session, so the script returns before it.
    await run.driver.executeScript('setTimeout(() => window.__VOSSEL__.process.restart(), 200)');
    const deadline = Date.now() + 60000;
    while (server.reports.length === 0 && Date.now() < deadline) await sleep(200);
    assert.deepEqual(server.reports, [{ currentVersion: '0.2.0' }]);
    restarted = readdirSync('/proc').filter((pid) => /^\d+$/.test(pid)).map(Number).find((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === join(root, 'versions/0.2.0', program);
      } catch {
        return false;
      }
    });
    assert.ok(restarted, 'no process runs the new version');
    assert.ok(!isRunning(oldPid), 'the old version still runs');
  } finally {
    await run.close();
    if (restarted) {
      const tree = [restarted, ...descendantsOf(restarted)];
      for (const pid of tree) await stopProcess(pid);
    }
    await server.webApp.close();
  }
});
