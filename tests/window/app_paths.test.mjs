// Application information, paths, the opener's refusals and the facilities the app does not
// offer, through the real bridge; and that no caller outside the permission table reaches them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, readFileSync, readlinkSync, writeFileSync,
} from 'node:fs';
import { join, posix, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import {
  app, appEnvironment, appVersion, bundleIdentifier, launch, leaveStartPage, localPage, makeHome,
  standInPage, startStandIn, withForeignCallers,
} from './harness.mjs';


// Runs `body` (an async function body) in the current frame with `bridge` and `args` in scope.
function inPage(driver, body, args = {}) {
  return driver.executeAsyncScript(`
    const [args, done] = arguments;
    const bridge = window.__VOSSEL__;
    const refused = (promise) => promise.then((value) => ({ accepted: value ?? null }), (message) => message);
    (async () => { ${body} })().then(done, (message) => done({ failed: String(message) }));`, args);
}

test('application information, and the hand-over event for its listeners', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const reply = await inPage(driver, `
      window.__handOvers = [];
      const id = await bridge.app.registerListener('hand-over', (payload) => window.__handOvers.push(payload));
      return {
        version: await bridge.app.version(),
        name: await bridge.app.name(),
        identifier: await bridge.app.identifier(),
        shellVersion: await bridge.app.shellVersion(),
        bundleType: await bridge.app.bundleType(),
        multipleWindows: await bridge.app.supportsMultipleWindows(),
        id,
        unknownEvent: await refused(bridge.app.registerListener('resumed', () => {})),
        unknownId: await refused(bridge.app.removeListener(99)),
        notAFunction: await refused(bridge.app.registerListener('hand-over', 'x')),
      };`);
    assert.match(reply.shellVersion, /^WebKitGTK \d+\.\d+\.\d+, GTK 3\.\d+\.\d+$/);
    assert.deepEqual({ ...reply, shellVersion: undefined }, {
      version: appVersion,
      name: 'VOSSEL ROVARU',
      identifier: bundleIdentifier,
      shellVersion: undefined,
      bundleType: null, // a build folder is no installation
      multipleWindows: false,
      id: 1,
      unknownEvent: 'Unknown app event resumed; known app events: hand-over, open-url',
      unknownId: 'No app listener has the id 99',
      notAFunction: 'The handler must be a function',
    });

    // A second start on the same home hands over to this app, whose page hears it.
    const second = spawn(resolve(app), [], { env: appEnvironment(home), stdio: 'ignore' });
    const code = await Promise.race([new Promise((done) => second.once('exit', done)), sleep(10000, 'running')]);
    assert.equal(code, 0);
    const deadline = Date.now() + 5000;
    let heard = [];
    while (heard.length === 0 && Date.now() < deadline) {
      heard = await driver.executeScript('return window.__handOvers');
      await sleep(50);
    }
    assert.deepEqual(heard, [null]);

    // Removed, the listener hears no more hand-overs.
    assert.deepEqual(await inPage(driver, 'return refused(bridge.app.removeListener(1));'), { accepted: null });
    const third = spawn(resolve(app), [], { env: appEnvironment(home), stdio: 'ignore' });
    assert.equal(await new Promise((done) => third.once('exit', done)), 0);
    await sleep(500);
    assert.deepEqual(await driver.executeScript('return window.__handOvers'), [null]);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('the standard directories are the commands\' own folders, and path text follows Node\'s path.posix but where the document says', async () => {
  const webApp = await startStandIn();
  const home = makeHome();
  writeFileSync(join(home, '.config', 'user-dirs.dirs'), [
    'XDG_DOWNLOAD_DIR="$HOME/Dl"',
    'XDG_MUSIC_DIR="$HOME/Audio"',
    `XDG_PICTURES_DIR="${join(home, 'elsewhere', 'Pics')}"`,
    'XDG_VIDEOS_DIR="$HOME/Films"',
  ].join('\n') + '\n');
  const run = await launch({
    webApp, home, env: { XDG_STATE_HOME: join(home, 'state'), TMPDIR: join(home, 'tmp') },
  });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    const directories = [
      ['appData', 'appDataDir', join(home, '.local/share', bundleIdentifier)],
      ['appConfig', 'appConfigDir', join(home, '.config', bundleIdentifier)],
      ['appCache', 'appCacheDir', join(home, '.cache', bundleIdentifier)],
      ['appLog', 'appLogDir', join(home, 'state', bundleIdentifier, 'logs')],
      ['home', 'homeDir', home],
      ['download', 'downloadDir', join(home, 'Dl')],
      ['document', 'documentDir', join(home, 'Documents')],
      ['desktop', 'desktopDir', join(home, 'Desktop')],
      ['music', 'musicDir', join(home, 'Audio')],
      ['picture', 'pictureDir', join(home, 'elsewhere', 'Pics')],
      ['video', 'videoDir', join(home, 'Films')],
      ['public', 'publicDir', join(home, 'Public')],
      ['temp', 'tempDir', join(home, 'tmp')],
    ];
    const texts = [
      ['join', ['a', 'b/../c', ''], 'a/c'],
      ['join', [], '.'],
      ['normalize', ['/a//b/./c/..'], '/a/b'],
      ['normalize', ['../a/'], '../a/'],
      ['resolve', ['a', '/b', 'c'], '/b/c'],
      ['resolve', ['/x/', '..'], '/'],
      ['dirname', ['/a/b/'], '/a'],
      ['dirname', ['kick.wav'], '.'],
      ['basename', ['/a/kick.wav', '.wav'], 'kick'],
      ['basename', ['/a/kick.wav/'], 'kick.wav'],
      ['extname', ['Kick.WAV'], '.WAV'],
      ['extname', ['.bashrc'], ''],
      ['isAbsolute', ['/a'], true],
      ['isAbsolute', ['a/b'], false],
    ];
    // Node's path.posix decides every other case; the document names the three where the app
    // keeps a rule of its own, and they are listed here with the app's answer.
    const ownRule = new Map([
      ['basename kick.wav,kick.wav', 'kick.wav'],
      ['basename .wav,.wav', '.wav'],
      ['extname ..wav', ''],
      ['dirname a//b', 'a'],
      ['dirname //a', '/'],
    ]);
    const posixInputs = {
      normalize: [[''], ['.'], ['..'], ['/..'], ['a/..'], ['a/../'], ['//a//b/'], ['./a/./b/.'],
        ['a/../../b'], ['/a/b/../../..']],
      join: [['a', '', 'b'], ['', ''], ['/a', '../..', 'b'], ['a/', '/b/']],
      dirname: [['a//b'], ['//a'], ['/'], [''], ['a'], ['/a'], ['a/b//'], ['/a/b/c']],
      basename: [['kick.wav', 'kick.wav'], ['/'], [''], ['a/b.wav/', '.wav'], ['kick.wav', 'wav'],
        ['.wav', '.wav'], ['a//']],
      extname: [['..wav'], ['..'], ['.'], ['a.'], ['a..wav'], ['/a.b/c'], ['a.b.c'], ['.a.b']],
      isAbsolute: [[''], ['//'], ['./a']],
    };
    for (const [operation, cases] of Object.entries(posixInputs)) {
      for (const parts of cases) {
        const own = ownRule.get(`${operation} ${parts.join(',')}`);
        texts.push([operation, parts, own ?? posix[operation](...parts)]);
      }
    }
    const reply = await inPage(driver, `
      const got = { byName: [], byHelper: [], texts: [] };
      for (const [name, helper] of args.directories) {
        got.byName.push(await bridge.path.resolveDirectory(name));
        got.byHelper.push(await bridge.path[helper]());
      }
      for (const [operation, parts] of args.texts) got.texts.push(await bridge.path[operation](...parts));
      got.relative = await bridge.path.resolve('rel/x');
      got.unknown = await refused(bridge.path.resolveDirectory('downloads'));
      got.folder = await bridge.invoke('get_download_folder');
      return got;`, { directories, texts });
    const folders = directories.map(([, , folder]) => folder);
    assert.deepEqual(reply.byName, folders);
    assert.deepEqual(reply.byHelper, folders);
    assert.deepEqual(reply.texts, texts.map(([, , expected]) => expected));
    assert.equal(reply.relative, join(readlinkSync(`/proc/${run.appPid()}/cwd`), 'rel/x'));
    assert.equal(reply.unknown, 'Unknown directory downloads; known directories: appData, appConfig, ' +
      'appCache, appLog, home, download, document, desktop, music, picture, video, public, temp');
    // The command puts its default folder inside the same download folder.
    assert.equal(reply.folder, join(home, 'Dl', 'Vossel Rovaru'));
  } finally {
    await run.close();
    await webApp.close();
  }
});

// Makes the home's default handler for every kind of address a script that only writes the
// address down, so that a test sees what the opener handed on without any program opening it.
function recordOpenedAddresses(home) {
  const recorder = join(home, 'recorder.sh');
  const opened = join(home, 'opened.txt');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const kinds = ['http', 'https', 'mailto', 'file', 'javascript', 'data', 'ftp', 'vossel', 'about', 'blob']
    .map((scheme) => `x-scheme-handler/${scheme}`).concat(['text/plain', 'text/html']);
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(join(home, '.local/share/applications/recorder.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Recorder', 'NoDisplay=true',
    `Exec=${recorder} %u`, `MimeType=${kinds.join(';')};`, '',
  ].join('\n'));
  writeFileSync(join(home, '.config/mimeapps.list'),
    ['[Default Applications]', ...kinds.map((kind) => `${kind}=recorder.desktop`), ''].join('\n'));
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

async function openedUntil(read, count, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (read().length < count && Date.now() < deadline) await sleep(50);
  return read();
}

test('the opener hands on web, mail and telephone addresses only, by call and by click', async () => {
  const webApp = await startStandIn();
  const home = makeHome();
  const opened = recordOpenedAddresses(home);
  const text = join(home, 'notes.txt');
  writeFileSync(text, 'not to be opened');
  const refusedUrls = [
    `file://${text}`,
    'javascript:alert(1)',
    'data:text/html,<b>x</b>',
    'ftp://127.0.0.1/sample.wav',
    'vossel://localhost/offline.html',
    'about:blank',
    'blob:https://127.0.0.1/0f0c',
    'HTTPS://127.0.0.1/upper-case',
    ' https://127.0.0.1/leading-space',
  ];
  webApp.pages.set('/links', standInPage('Links',
    [...refusedUrls.slice(0, 3), 'https://127.0.0.1/clicked']
      .map((url, i) => `<a id="link${i}" target="_blank" href="${url.replace(/"/g, '&quot;')}">link ${i}</a>`).join(' ')));
  const run = await launch({ webApp, home });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    const reply = await inPage(driver, `
      const got = [];
      for (const url of args.urls) got.push(await refused(bridge.opener.openUrl(url)));
      return got;`, { urls: refusedUrls });
    assert.deepEqual(reply, refusedUrls.map((url) => `Not allowed to open url ${url}`));
    // The recorder works: a permitted address reaches it, and only that one.
    assert.deepEqual(await inPage(driver, "return refused(bridge.opener.openUrl('https://127.0.0.1/called'));"),
      { accepted: null });
    assert.deepEqual(await openedUntil(opened, 1), ['https://127.0.0.1/called']);

    // Clicked links that ask for a new window: only the https one is handed on.
    await driver.get(`${webApp.origin}/links`);
    for (let i = 0; i < 4; ++i) await driver.findElement(By.id(`link${i}`)).click();
    assert.deepEqual(await openedUntil(opened, 2), ['https://127.0.0.1/called', 'https://127.0.0.1/clicked']);
    await sleep(500);
    assert.deepEqual(opened(), ['https://127.0.0.1/called', 'https://127.0.0.1/clicked']);
    assert.equal(await driver.getCurrentUrl(), `${webApp.origin}/links`, 'no click navigated the window');
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('images, menus, tray icons and resources are refused as not allowed', async () => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503;
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    const reply = await inPage(driver, `
      return {
        menu: await refused(bridge.menu.new({ items: [] })),
        image: await refused(bridge.image.fromBytes([1, 2])),
        tray: await refused(bridge.tray.setIcon('icon.png')),
        resources: await refused(bridge.resources.close(1)),
        thenable: typeof bridge.menu.then,
        scheme: await fetch('vossel://localhost/shell/menu.new', { method: 'POST', body: '{}' })
          .then(async (response) => [response.status, await response.text()]),
      };`);
    assert.deepEqual(reply, {
      menu: 'Command menu.new not allowed by ACL',
      image: 'Command image.from_bytes not allowed by ACL',
      tray: 'Command tray.set_icon not allowed by ACL',
      resources: 'Command resources.close not allowed by ACL',
      thenable: 'undefined',
      scheme: [400, 'Command menu.new not allowed by ACL'],
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('callers outside the permission table reach no store, app information or path', async (t) => {
  await withForeignCallers(async ({ driver, fromOtherPort, fromForeignFrame }) => {
    const check = async () => {
      const reply = await inPage(driver, `
        return [
          await refused(bridge.store.load('prefs.json')),
          await refused(bridge.store.getStore('vossel-settings.json')),
          await refused(bridge.app.version()),
          await refused(bridge.app.registerListener('hand-over', () => {})),
          await refused(bridge.path.homeDir()),
          await refused(bridge.path.join('a', 'b')),
          await refused(bridge.menu.new()),
        ];`);
      assert.deepEqual(reply, [
        'Command store.load not allowed by ACL',
        'Command store.get_store not allowed by ACL',
        'Command app.version not allowed by ACL',
        'Command app.register_listener not allowed by ACL',
        'Command path.resolve_directory not allowed by ACL',
        'Command path.join not allowed by ACL',
        'Command menu.new not allowed by ACL',
      ]);
    };
    await t.test('the web-app host on another port', () => fromOtherPort(check));
    await t.test('a cross-origin frame inside the web app', () => fromForeignFrame(check));
  });
});
