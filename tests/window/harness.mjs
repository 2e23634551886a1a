// Drives the real app window: a temporary home per app, HTTPS stand-ins for the hosted web app on
// loopback, and a WebDriver session through WebKitWebDriver, which starts the app itself.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import {
  closeSync, mkdtempSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { connect, createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { Builder, By } from 'selenium-webdriver';

export const app = process.env.VOSSEL_APP;
if (!app) throw new Error('VOSSEL_APP must name the vossel-rovaru test build');
export const here = dirname(fileURLToPath(import.meta.url));
export const screenshots = resolve(app, '..', 'screenshots');

// What the build under test was configured with, read from the header the build generated, so
// that the tests follow the build's settings rather than a copy of them.
const buildConfig = readFileSync(join(app, '..', 'generated', 'config', 'build_config.h'), 'utf8');
const buildSetting = (name) => new RegExp(`${name} = "([^"]+)"`).exec(buildConfig)[1];
export const bundleIdentifier = buildSetting('kBundleIdentifier');
export const appVersion = buildSetting('kVersion');

const scratch = mkdtempSync(join(tmpdir(), 'vossel-window-'));
// WebKit's helper processes of a closed app may still be writing their caches for a moment, so
// the removal tries again a few times, and a folder left behind never fails the tests.
process.on('exit', () => {
  try {
    rmSync(scratch, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch {
    // The system's temporary folder is cleaned in time anyway.
  }
});

// Two self-signed certificates for the loopback names: the app is told to trust the first one;
// the second stands for a server the app has no reason to trust.
function makeCertificate(name) {
  const key = join(scratch, `${name}.key`);
  const cert = join(scratch, `${name}.pem`);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { certFile: cert, key: readFileSync(key), cert: readFileSync(cert) };
}
export const trusted = makeCertificate('trusted');
export const stranger = makeCertificate('stranger');

// A certificate that the trusted one signs for another host name only: a client that checks the
// chain but not the name would take it for the loopback server's own.
export function certificateForAnotherHost(hostName) {
  const name = `for-${hostName}`;
  const key = join(scratch, `${name}.key`);
  const request = join(scratch, `${name}.csr`);
  const cert = join(scratch, `${name}.pem`);
  const extensions = join(scratch, `${name}.ext`);
  writeFileSync(extensions, `subjectAltName=DNS:${hostName}\n`);
  execFileSync('openssl', ['req', '-new', '-newkey', 'rsa:2048', '-nodes', '-subj', `/CN=${hostName}`,
    '-keyout', key, '-out', request], { stdio: 'ignore' });
  execFileSync('openssl', ['x509', '-req', '-in', request, '-CA', trusted.certFile,
    '-CAkey', join(scratch, 'trusted.key'), '-CAcreateserial', '-days', '2', '-extfile', extensions,
    '-out', cert], { stdio: 'ignore' });
  return { certFile: cert, key: readFileSync(key), cert: readFileSync(cert) };
}

export async function freePort() {
  const server = createNetServer();
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

// A page of the stand-in web app. Its title says where it is, so a test can tell it from an error
// page of the webview; tests call the bridge through WebDriver, so it needs no script of its own.
export const standInPage = (title, body = '') =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>` +
  `<body><h1>${title}</h1>${body}</body></html>`;

// A stand-in of the hosted web app on loopback, reached by the name `name`, over HTTPS with
// `certificate` or, with `certificate: null`, over plain HTTP. Each test scripts it: `favicon`
// says how the reachability probe is answered, `pages` maps paths to HTML, `routes` maps paths to
// handlers of their own, and every other path gets a plain page. `probes` records when each probe
// arrived.
export async function startStandIn({ name = 'localhost', listen = '127.0.0.1', certificate = trusted } = {}) {
  const sockets = new Set();
  const standIn = {
    favicon: { status: 200, delayMs: 0, hang: false, cors: true, headers: {} },
    pages: new Map(),
    routes: new Map(),
    probes: [],
    tlsErrors: [],
  };
  const handle = (req, res) => {
    const path = new URL(req.url, 'https://stand-in').pathname;
    if (standIn.routes.has(path)) return standIn.routes.get(path)(req, res);
    if (path === '/favicon.ico') {
      const { status, delayMs, hang, cors } = standIn.favicon;
      standIn.probes.push({ method: req.method, at: Date.now(), origin: req.headers.origin });
      if (hang) return;
      const headers = { 'Content-Type': 'image/x-icon', 'Cache-Control': 'no-store', ...standIn.favicon.headers };
      if (cors) headers['Access-Control-Allow-Origin'] = req.headers.origin || '*';
      setTimeout(() => res.writeHead(status, headers).end(), delayMs);
      return;
    }
    const html = standIn.pages.get(path) ?? standInPage(`Stand-in ${path}`);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' }).end(html);
  };
  const server = certificate
    ? createHttpsServer({ key: certificate.key, cert: certificate.cert }, handle)
    : createHttpServer(handle);
  server.on(certificate ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  // A client that gives up on a certificate shows up here; it is the expected outcome of some
  // tests, not a fault of the stand-in.
  server.on('tlsClientError', (error) => standIn.tlsErrors.push(error.message));
  await new Promise((done) => server.listen(0, listen, done));
  const { port } = server.address();
  const host = name.includes(':') ? `[${name}]` : name;
  Object.assign(standIn, {
    port,
    host: `${host}:${port}`,
    origin: `${certificate ? 'https' : 'http'}://${host}:${port}`,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((done) => server.close(done));
    },
  });
  return standIn;
}

// A home of its own for one app run, so that settings, downloads and WebKit's caches never leak
// from one test into the next.
export function makeHome() {
  const home = mkdtempSync(join(scratch, 'home-'));
  for (const sub of ['.config', '.local/share', '.cache', 'Downloads']) mkdirSync(join(home, sub), { recursive: true });
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

const pick = (from, names) => Object.fromEntries(names.filter((n) => from[n] !== undefined).map((n) => [n, from[n]]));

// The web-app origin of an app that a test starts without a stand-in of its own: a loopback port
// that nothing listens on, so that the app's start page finds no web app at once, instead of
// asking the machine's resolver for the built-in web app's host.
export const noWebApp = { origin: 'https://127.0.0.1:9', host: '127.0.0.1:9' };

// Whether `origin` (scheme, host and port) names this machine's loopback.
export function isLoopbackOrigin(origin) {
  try {
    return ['localhost', '127.0.0.1', '[::1]'].includes(new URL(origin).hostname);
  } catch {
    return false;
  }
}

// What the app needs of the environment to run in `home` on this display, and nothing else of
// the caller's. The web-app origin is the loopback one above until the caller names its own.
export function appEnvironment(home) {
  return {
    PATH: process.env.PATH,
    VOSSEL_TEST_WEBAPP_ORIGIN: noWebApp.origin,
    ...pick(process.env, ['DISPLAY', 'XAUTHORITY', 'XDG_RUNTIME_DIR']),
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    // No accessibility bus: there is no session bus to find it on, and looking costs seconds.
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
}

async function waitForDriver(port, child) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const reply = await fetch(`http://127.0.0.1:${port}/status`);
      if (reply.ok) return;
    } catch {
      // Not listening yet.
    }
    await sleep(100);
  }
  throw new Error('WebKitWebDriver did not start listening');
}

// Starts WebKitWebDriver with the app's environment (the driver starts the app, which inherits
// it) and opens a session on the app's window. `webApp` and `secondary` are stand-ins or plain
// {origin}/{host} objects.
// `binary` starts another build or an installed copy of the app instead of VOSSEL_APP; `args`
// are given to the app after its test flag.
//
// The X server resets itself whenever its last client leaves, as at the end of each test, and
// refuses connections meanwhile: an app started then cannot open the display at all ("failed to
// initialise GTK: no display"), on a loaded machine now and then. The reset is kept, since it
// gives each test a screen with nothing of the last one's window manager, keyboard or pointer
// left; that start is tried once more instead, and the retry is said on standard error, so that
// the tests judge the app rather than the X server's moment.
export async function launch(options = {}) {
  try {
    return await launchOnce(options);
  } catch (error) {
    if (!String(error.message).includes('failed to initialise GTK: no display')) throw error;
    process.stderr.write('the app could not open the display; starting it once more\n');
    await sleep(1000);
    return launchOnce(options);
  }
}

async function launchOnce({ webApp = noWebApp, secondary, home = makeHome(), env = {}, binary = app, args = [] } = {}) {
  // No test may have the app resolve or reach anything beyond loopback.
  const origin = env.VOSSEL_TEST_WEBAPP_ORIGIN ?? webApp.origin;
  if (!isLoopbackOrigin(origin)) throw new Error(`the app must get a web-app origin on loopback, not ${origin}`);
  if (secondary && !isLoopbackOrigin(`https://${secondary.host}`)) {
    throw new Error(`the app must get a secondary host on loopback, not ${secondary.host}`);
  }
  const port = await freePort();
  const logFile = join(home, 'driver.log');
  const logFd = openSync(logFile, 'w');
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], {
    env: {
      ...appEnvironment(home),
      VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin,
      VOSSEL_TEST_SECONDARY_HOST: secondary?.host ?? '',
      VOSSEL_TEST_CA_FILE: trusted.certFile,
      ...env,
    },
    // A file, not a pipe: the app and WebKit's helper processes inherit the driver's output, and
    // a pipe would keep this process waiting until the last of them has gone.
    stdio: ['ignore', logFd, logFd],
  });
  closeSync(logFd);
  const stopDriver = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await Promise.race([new Promise((done) => child.once('exit', done)), sleep(3000, null, { ref: false })]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
  };
  let driver;
  try {
    await waitForDriver(port, child);
    // The driver waits for ever for an app that died at start, so the session gets a deadline.
    const session = new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: 'vossel-rovaru',
        'webkitgtk:browserOptions': { binary: resolve(binary), args: ['--automation', ...args] },
      })
      .build();
    // The driver is itself a promise of the session, which rejects with it. A start that fails
    // is reported through the race below, and must not come back later as an unhandled
    // rejection, which would fail whichever test runs then, the retry of this start among them.
    session.catch(() => {});
    await Promise.race([
      session.getSession(),
      sleep(30000, null, { ref: false }).then(() => { throw new Error('no session with the app within 30 s'); }),
    ]);
    driver = session;
  } catch (error) {
    await stopDriver();
    error.message += `\nWebKitWebDriver and the app said:\n${readFileSync(logFile, 'utf8')}`;
    throw error;
  }
  return {
    driver,
    home,
    log: () => readFileSync(logFile, 'utf8'),
    appPid: () => appProcessOf(child.pid, binary),
    async close() {
      const appPid = appProcessOf(child.pid, binary);
      const appTree = appPid ? [appPid, ...descendantsOf(appPid)] : [];
      try {
        await Promise.race([driver.quit(), sleep(5000, null, { ref: false })]);
      } catch {
        // The window may already be gone (a test that closes it); the driver still has to go.
      }
      await stopDriver();
      // Ending the session does not always end the app, and a stopped driver never does.
      if (appPid) await stopProcess(appPid);
      // WebKit's helper processes outlive the app for a while, and its network process is still
      // writing then: local storage, for one, reaches the disk about 100 ms after the page's
      // call. A user's session lets them end on their own, and so does the test, from the app's
      // end and for a bound, before it ends those left; killing them at once would lose what a
      // restart keeps for a user.
      const helpers = appTree.slice(1);
      const deadline = Date.now() + helpersEndMs;
      while (helpers.some(isRunning) && Date.now() < deadline) await sleep(20);
      for (const pid of helpers) await stopProcess(pid);
    },
  };
}

// How long the app's helper processes may take to end on their own once the app has ended. On
// two loaded cores (load 8) they ended within 0.8 s; the bound only costs time when one hangs.
const helpersEndMs = 5000;

function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
}

export const descendantsOf = (pid) => childrenOf(pid).flatMap((child) => [child, ...descendantsOf(child)]);

// The app's process: WebKitWebDriver starts it as its own child.
function appProcessOf(driverPid, binary) {
  return childrenOf(driverPid).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === resolve(binary);
    } catch {
      return false;
    }
  });
}

export const isRunning = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
};

export async function stopProcess(pid) {
  for (const signal of ['SIGTERM', 'SIGKILL']) {
    if (!isRunning(pid)) return;
    try {
      process.kill(pid, signal);
    } catch {
      return;
    }
    const deadline = Date.now() + 3000;
    while (isRunning(pid) && Date.now() < deadline) await sleep(50);
  }
}

// Calls a command through the page's bridge in the current frame: {ok: value} or {err: message}.
export function invoke(driver, name, args) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     if (!window.__VOSSEL__) { done({ noBridge: true }); return; }
     window.__VOSSEL__.invoke(name, args).then(
       (value) => done({ ok: value === undefined ? null : value }),
       (message) => done({ err: message }));`,
    name, args);
}

export async function waitForUrl(driver, wanted, timeoutMs = 15000) {
  const test = typeof wanted === 'function' ? wanted : (url) => url === wanted;
  let url;
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    url = await driver.getCurrentUrl();
    if (test(url)) return url;
    await sleep(50);
  }
  throw new Error(`the window stayed at ${url}, expected ${wanted}`);
}

export async function saveScreenshot(driver, name) {
  mkdirSync(screenshots, { recursive: true });
  writeFileSync(join(screenshots, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

export const localPage = (path) => `vossel://localhost/${path}`;

// Waits until the window leaves the start page; returns where it went and when.
export async function leaveStartPage(driver, timeoutMs = 20000) {
  const startPage = localPage('bootstrap.html');
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const url = await driver.getCurrentUrl();
    if (url !== startPage && url !== 'about:blank') return { url, at: Date.now() };
    await sleep(50);
  }
  throw new Error(`the window stayed on the start page for ${timeoutMs} ms`);
}

// Starts the app on a stand-in web app and runs `body(run, webApp)` once the web app is shown.
// The app and the stand-in are closed whatever happens; `options` go to `launch`.
export async function withWebApp(body, options = {}) {
  const webApp = await startStandIn();
  const run = await launch({ webApp, ...options });
  try {
    await leaveStartPage(run.driver);
    await body(run, webApp);
  } finally {
    await run.close();
    await webApp.close();
  }
}

// The two callers that the permission table leaves out although they share the web app's host:
// the web-app host on another port, and a cross-origin frame inside the web app's own page.
// `body` gets the driver and one function for each caller, which loads it and runs `check`
// there; `inWebApp`, when given, runs in the web app's page before the frame is entered.
export async function withForeignCallers(body) {
  const webApp = await startStandIn();
  const otherPort = await startStandIn();
  webApp.pages.set('/frames',
    standInPage('Frames', `<iframe id="foreign" src="${otherPort.origin}/frame"></iframe>`));
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    const fromOtherPort = async (check) => {
      await driver.get(`${otherPort.origin}/`);
      assert.equal(await driver.getTitle(), 'Stand-in /');
      await check();
    };
    const fromForeignFrame = async (check, inWebApp = async () => {}) => {
      await driver.get(`${webApp.origin}/frames`);
      assert.equal(await driver.getTitle(), 'Frames');
      await inWebApp();
      await driver.switchTo().frame(await driver.findElement(By.id('foreign')));
      try {
        assert.equal(await driver.executeScript('return document.title'), 'Stand-in /frame');
        await check();
      } finally {
        await driver.switchTo().defaultContent();
      }
    };
    await body({ driver, fromOtherPort, fromForeignFrame });
  } finally {
    await run.close();
    await webApp.close();
    await otherPort.close();
  }
}

// Starts a command without waiting for it (one that opens a dialog, say); `outcome` then waits
// for its {ok}/{err}.
export async function startInvoke(driver, name, args) {
  return driver.executeScript(
    `const [name, args] = arguments;
     window.__outcomes = window.__outcomes || [];
     const slot = window.__outcomes.push(undefined) - 1;
     window.__VOSSEL__.invoke(name, args).then(
       (value) => { window.__outcomes[slot] = { ok: value === undefined ? null : value }; },
       (message) => { window.__outcomes[slot] = { err: message }; });
     return slot;`,
    name, args);
}

export async function outcome(driver, slot, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const result = await driver.executeScript('return window.__outcomes[arguments[0]] ?? null', slot);
    if (result) return result;
    await sleep(50);
  }
  throw new Error(`no reply within ${timeoutMs} ms`);
}

// Bounded, so that a window that never reaches the state a --sync waits for fails its test rather
// than holding the whole run.
export const xdotool = (...args) =>
  execFileSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 }).trim();

// Starts one of the tests' own windows (a drop target, a drag source), which prints "ready" once
// it is on screen and then a line per thing that happened to it; collects those lines.
export async function startTestWindow(binary, args) {
  const child = spawn(binary, args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  child.stdout.setEncoding('utf8').on('data', (text) => lines.push(...text.split('\n').filter(Boolean)));
  const window = {
    lines,
    async waitFor(line, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      while (!lines.includes(line) && Date.now() < deadline && child.exitCode === null) await sleep(50);
      if (!lines.includes(line)) throw new Error(`${binary} did not say "${line}"; it said ${JSON.stringify(lines)}`);
    },
    stop: () => child.kill(),
  };
  try {
    await window.waitFor('ready');
  } catch (error) {
    window.stop();
    throw error;
  }
  return window;
}

// The X window whose title matches `title`, once it is visible.
export async function waitForXWindow(title, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const ids = xdotool('search', '--onlyvisible', '--name', title);
      if (ids) return ids.split('\n')[0];
    } catch {
      // xdotool exits with 1 while no window matches.
    }
    await sleep(100);
  }
  throw new Error(`no window titled ${title} appeared within ${timeoutMs} ms`);
}

// Opens `count` connections to a loopback port that never send a byte, as a hostile local program
// would. Each records when it was opened and when the other side closed it (null while open);
// `close()` ends those still open.
export async function openSilentConnections(port, count) {
  const connections = await Promise.all(Array.from({ length: count }, () => new Promise((done) => {
    const socket = connect(port, '127.0.0.1');
    const entry = { socket, openedAt: null, closedAt: null, refused: false };
    socket.on('connect', () => { entry.openedAt = Date.now(); done(entry); });
    socket.on('error', () => { entry.refused = true; });
    socket.on('close', () => { entry.closedAt = Date.now(); done(entry); });
    socket.on('data', () => {});
  })));
  return {
    connections,
    stillOpen: () => connections.filter((entry) => entry.closedAt === null).length,
    close: () => connections.forEach((entry) => entry.socket.destroy()),
  };
}

// How many descriptors the process `pid` holds now.
export const descriptorCount = (pid) => readdirSync(`/proc/${pid}/fd`).length;

// Maximizing, minimizing and raising need a window manager to grant them: runs `body` with one
// started for it, once the manager has taken the screen, and ends the manager after it.
export async function withWindowManager(body) {
  let manager;
  const startManager = () => {
    manager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore' });
    manager.ended = new Promise((done) => manager.once('exit', done));
  };
  // The manager, like xprop, may find no display while the X server resets itself (see launch):
  // xprop's failure is one more look, and a manager that ended for it is started again.
  const running = () => {
    try {
      return execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }).includes('window id');
    } catch {
      return false;
    }
  };
  startManager();
  try {
    const deadline = Date.now() + 10000;
    while (!running() && Date.now() < deadline) {
      if (manager.exitCode !== null || manager.signalCode !== null) startManager();
      await sleep(50);
    }
    return await body();
  } finally {
    manager.kill();
    await manager.ended;
  }
}

// The policy of a careful web app: nothing but its own origin to fetch from, nothing added for
// the desktop app.
export const strictPolicy = "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'";

// Serves `path` of the stand-in under the strict policy; its page counts the violations it sees
// from its first script on.
export function serveStrict(webApp, path, title = 'Strict') {
  webApp.routes.set(path, (req, res) => {
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
      'Content-Security-Policy': strictPolicy,
    }).end(standInPage(title, `<script>
      window.__violations = [];
      document.addEventListener('securitypolicyviolation',
        (e) => window.__violations.push(e.blockedURI + ' ' + e.effectiveDirective));
    </script>`));
  });
}

