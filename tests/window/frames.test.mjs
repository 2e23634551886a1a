// Frames and documents that the web app's own origin makes, whose rights the bridge must judge by
// the document and not by its URL, and calls that the page sends on the fast road by hand.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { appVersion, isRunning, standInPage, withWebApp } from './harness.mjs';
import { defaultFolder } from './offline_support.mjs';
import { inPage } from './page_calls.mjs';

// In the page: `fastRoad(target, name, argsText)` sends a call to the bridge world of the window
// `target` by hand, in the form the bridge's own objects use. It resolves with {ok: value's JSON
// text} or {err: message}, or with {notTaken: true} at once when no bridge world took the call,
// which is how a frame without that world shows.
const fastRoad = `
  let lastId = 1e9;
  const fastRoad = (target, name, argsText) => new Promise((resolve) => {
    const id = String(++lastId);
    const onReply = ({ detail }) => {
      if (typeof detail !== 'string' || !detail.startsWith(id + '\\n')) return;
      target.removeEventListener('vossel-reply', onReply);
      resolve({ [detail[id.length + 1] === 'o' ? 'ok' : 'err']: detail.slice(id.length + 2) });
    };
    target.addEventListener('vossel-reply', onReply);
    const call = new target.CustomEvent('vossel-invoke',
      { detail: id + '\\n' + argsText + '\\n' + name, cancelable: true });
    if (target.dispatchEvent(call)) resolve({ notTaken: true });
  });`;

// Settles `promise` into {ok}/{err}, or into 'unsettled' when it has not settled `ms` after the
// call was made.
const settle = `
  const settle = (promise, ms = 10000) => Promise.race([
    promise.then((value) => ({ ok: value === undefined ? null : value }), (message) => ({ err: String(message) })),
    new Promise((resolve) => setTimeout(() => resolve('unsettled'), ms))]);`;

const notAllowed = (name) => `Command ${name} not allowed by ACL`;

test('a document with an opaque origin may call on no road, whatever its URL', () => withWebApp(async (run, webApp) => {
  const { driver, home } = run;
  mkdirSync(join(home, 'Music'));
  const sample = join(home, 'Music', 'Private.wav');
  writeFileSync(sample, 'RIFF private');
  const inner = standInPage('Inner');
  webApp.pages.set('/inner', inner);
  webApp.routes.set('/csp-sandboxed', (req, res) => res.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'Content-Security-Policy': 'sandbox allow-scripts',
  }).end(inner));
  // The blob: document is made by the web app's page, with the web app's origin in its URL.
  webApp.pages.set('/frames', standInPage('Frames', `
    <iframe id="attribute" sandbox="allow-scripts" src="/inner"></iframe>
    <iframe id="policy" src="/csp-sandboxed"></iframe>
    <iframe id="blob" sandbox="allow-scripts"></iframe>
    <iframe id="data" src="data:text/html,<title>Data</title>"></iframe>
    <iframe id="srcdoc" srcdoc="<title>Srcdoc</title>"></iframe>
    <script>
      document.getElementById('blob').src = URL.createObjectURL(
        new Blob([${JSON.stringify(inner)}], { type: 'text/html' }));
    </script>`));
  await driver.get(`${webApp.origin}/frames`);
  for (const id of ['attribute', 'policy', 'blob', 'data']) {
    await driver.switchTo().frame(await driver.findElement(By.id(id)));
    try {
      const seen = await inPage(driver, `
        ${fastRoad}
        ${settle}
        const big = 'x'.repeat(70000);
        return {
          url: location.protocol === 'blob:' ? 'blob' : location.protocol === 'data:' ? 'data' : location.origin,
          origin: self.origin,
          byHand: {
            folder: await fastRoad(window, 'get_download_folder', '{}'),
            store: await fastRoad(window, 'shell/store.load', '{"name":"private.json"}'),
            read: await fastRoad(window, 'read_local_file_for_upload', JSON.stringify({ path: args[0] })),
          },
          bridge: {
            folder: await settle(bridge.invoke('get_download_folder')),
            store: await settle(bridge.store.load('private.json')),
            read: await settle(bridge.invoke('read_local_file_for_upload', { path: args[0] })),
            large: await settle(bridge.invoke('get_download_folder', { padding: big })),
          },
        };`, sample);
      assert.deepEqual(seen, {
        url: id === 'blob' || id === 'data' ? id : webApp.origin,
        origin: 'null',
        // No bridge world takes a call in the frame.
        byHand: { folder: { notTaken: true }, store: { notTaken: true }, read: { notTaken: true } },
        // The bridge's own calls go to the scheme then, where the document's origin is refused.
        bridge: {
          folder: { err: notAllowed('get_download_folder') },
          store: { err: notAllowed('store.load') },
          read: { err: notAllowed('read_local_file_for_upload') },
          large: { err: notAllowed('get_download_folder') },
        },
      }, id);
    } finally {
      await driver.switchTo().defaultContent();
    }
  }
  // The page that holds the frames is the web app's own, and so is its srcdoc frame, which has
  // its origin: both call on the same roads.
  const own = await inPage(driver, `
    ${fastRoad}
    const srcdoc = document.getElementById('srcdoc').contentWindow;
    return {
      byHand: await fastRoad(window, 'get_download_folder', '{}'),
      large: await bridge.invoke('get_download_folder', { padding: 'x'.repeat(70000) }),
      srcdoc: {
        origin: srcdoc.origin,
        byHand: await fastRoad(srcdoc, 'get_download_folder', '{}'),
        large: await srcdoc.__VOSSEL__.invoke('get_download_folder', { padding: 'x'.repeat(70000) }),
      },
    };`);
  const folder = defaultFolder(home);
  assert.deepEqual(own, {
    byHand: { ok: JSON.stringify(folder) },
    large: folder,
    srcdoc: { origin: webApp.origin, byHand: { ok: JSON.stringify(folder) }, large: folder },
  });
}));

test('a NUL in a call is part of its text: names compare whole, arguments fail to decode', () => withWebApp(async (run) => {
  const { driver, home } = run;
  const pid = run.appPid();
  // Each row: the name and the arguments' text as sent, and the reply.
  const rows = [
    ['get_download_folder\0x', '{}', { err: 'Command get_download_folder\0x not found' }],
    ['\0get_download_folder', '{}', { err: 'Command \0get_download_folder not found' }],
    ['shell/app.version\0x', '{}', { err: 'Command app.version\0x not found' }],
    ['shell/process.exit\0junk', '{}', { err: 'Command process.exit\0junk not found' }],
    ['shell/process.exit\0', '{"code":0}', { err: 'Command process.exit\0 not found' }],
    // The decoder's own message: the text did not end at the NUL.
    ['read_local_file_for_upload', '{"path":"/a/b.wav"}\0{"path":',
      { err: 'invalid args `path` for command `read_local_file_for_upload`: trailing characters at line 1 column 20' }],
    ['shell/store.load', '{"name":"a.json"}\0x', { err: 'trailing characters at line 1 column 18' }],
    ['shell/path.basename', '{"path":"/a/b.wav"}\0', { err: 'trailing characters at line 1 column 20' }],
    // Inside a JSON string a raw NUL is a control character, as JSON has it.
    ['shell/store.load', '{"name":"a.json\0x"}', { err: 'control character while parsing a string at line 1 column 16' }],
  ];
  for (const [name, argsText, reply] of rows) {
    const got = await inPage(driver, `${fastRoad} return fastRoad(window, args[0], args[1]);`, name, argsText);
    assert.deepEqual(got, reply, JSON.stringify([name, argsText]));
    assert.ok(isRunning(pid), `the app lives after ${JSON.stringify(name)}`);
  }
  // On the scheme the name travels URL-encoded, its NUL as "%00": a call too large for the fast
  // road, and the ticket of a call with bytes.
  const onScheme = await inPage(driver, `
    const refused = (promise) => promise.then((value) => ({ ok: value }), (message) => ({ err: String(message) }));
    return {
      large: await refused(bridge.invoke('get_download_folder\\0x', { padding: 'x'.repeat(70000) })),
      ticket: await refused(bridge.invoke('write_download_file\\0x', { filename: 'Cut.wav', bytes: new Uint8Array([1]) })),
    };`);
  assert.deepEqual(onScheme, {
    large: { err: 'Command get_download_folder\0x not found' },
    ticket: { err: 'Command write_download_file\0x not found' },
  });
  assert.equal(existsSync(join(defaultFolder(home), 'Cut.wav')), false);
  // The same names without the NUL still run.
  const after = await inPage(driver, `${fastRoad}
    return [await fastRoad(window, 'get_download_folder', '{}'), await fastRoad(window, 'shell/app.version', '{}')];`);
  assert.deepEqual(after, [{ ok: JSON.stringify(defaultFolder(home)) }, { ok: JSON.stringify(appVersion) }]);
}));

test('calls settle after document.open(), in a frame written by its parent and in a page that rewrites itself', () => withWebApp(async (run, webApp) => {
  const { driver, home } = run;
  const folder = defaultFolder(home);
  webApp.pages.set('/editor', standInPage('Editor', '<iframe id="editor"></iframe>'));
  await driver.get(`${webApp.origin}/editor`);
  // The calls of each document: one made just before the rewrite, whose reply comes after it, and
  // three made after it, all at once, so that each gets its ten seconds within the script's time.
  const calls = (target) => `
    const before = settle(${target}.__VOSSEL__.app.version());
    rewrite();
    const bridge = ${target}.__VOSSEL__;
    const version = settle(bridge.app.version());
    const folder = settle(bridge.invoke('get_download_folder'));
    const store = settle(bridge.store.load('editor.json').then((store) => store.keys()));
    return { before: await before, version: await version, folder: await folder, store: await store };`;
  const expected = { before: { ok: appVersion }, version: { ok: appVersion }, folder: { ok: folder }, store: { ok: [] } };
  const inFrame = await inPage(driver, `${settle}
    const frame = document.getElementById('editor');
    const rewrite = () => {
      const written = frame.contentDocument;
      written.open();
      written.write('<!doctype html><title>Written</title><p>written by the parent</p>');
      written.close();
    };
    ${calls('frame.contentWindow')}`);
  assert.deepEqual(inFrame, expected);
  const inTop = await inPage(driver, `${settle}
    const rewrite = () => {
      document.open();
      document.write('<!doctype html><title>Rewritten</title><p>rewritten</p>');
      document.close();
    };
    ${calls('window')}`);
  assert.deepEqual(inTop, expected);
  assert.equal(await driver.getTitle(), 'Rewritten');
}));
