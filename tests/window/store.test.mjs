// The pages' key-value stores through the real bridge: every operation, the names that would
// leave the data folder, the settings file shared with the commands, and change events in every
// page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import {
  bundleIdentifier, invoke, isRunning, launch, leaveStartPage, localPage, makeHome, startStandIn,
  standInPage,
} from './harness.mjs';

const dataDir = (home) => join(home, '.local', 'share', bundleIdentifier);
const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

// Runs `body` (the text of an async function body) in the current frame with `bridge` and
// `args` in scope; resolves with what it returns, or {failed: message}.
function inPage(driver, body, args = {}) {
  return driver.executeAsyncScript(`
    const [args, done] = arguments;
    const bridge = window.__VOSSEL__;
    (async () => { ${body} })().then(done, (message) => done({ failed: String(message) }));`, args);
}

// The message a call rejects with, or 'accepted'.
const refusal = `const refused = (promise) => promise.then(() => 'accepted', (message) => message);`;

async function waitFor(read, test, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let value = read();
  while (!test(value) && Date.now() < deadline) {
    await sleep(25);
    value = read();
  }
  return value;
}

const entry = (n) => ({
  asset_id: `asset-${n}`, title: `Kick ${n}`, filename: `Kick ${n}.wav`, genre: 'House',
  instrument: 'Drums', bpm: 124, musical_key: 'A minor', sample_type: 'one-shot', duration_ms: 850,
  downloaded_at: '2024-05-01T10:00:00Z',
});

test('the fourteen store operations, from a local page and from the web app', async (t) => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // start on the offline page, a local page
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    for (const [caller, url, name] of [
      ['a local page', null, 'prefs/local.json'],
      ['the web app', `${webApp.origin}/settings`, 'prefs/web.json'],
    ]) {
      await t.test(caller, async () => {
        if (url) await driver.get(url);
        const file = join(dataDir(home), name);
        const reply = await inPage(driver, `
          const got = {};
          got.before = await bridge.store.getStore(args.name);
          const store = await bridge.store.load(args.name, { defaults: { theme: 'light', volume: 0.8 } });
          got.path = store.path;
          got.defaults = await store.entries();
          await store.set('theme', 'dark');
          await store.set('nothing', null);
          await store.set('list', [1, { deep: true }]);
          got.theme = await store.get('theme');
          got.nothing = await store.get('nothing');
          got.missing = (await store.get('missing')) === undefined;
          got.has = [await store.has('nothing'), await store.has('missing')];
          got.keys = await store.keys();
          got.values = await store.values();
          got.length = await store.length();
          got.deleted = [await store.delete('volume'), await store.delete('volume')];
          await store.save();
          got.again = await (await bridge.store.getStore('./' + args.name)).get('theme');
          return got;`, { name });
        assert.deepEqual(reply, {
          before: null,
          path: file,
          defaults: [['theme', 'light'], ['volume', 0.8]],
          theme: 'dark',
          nothing: null,
          missing: true,
          has: [true, false],
          keys: ['list', 'nothing', 'theme', 'volume'],
          values: [[1, { deep: true }], null, 'dark', 0.8],
          length: 4,
          deleted: [true, false],
          again: 'dark',
        });
        assert.deepEqual(readJson(file), { list: [1, { deep: true }], nothing: null, theme: 'dark' });

        // The file changed behind the store's back: reload takes it; reset goes back to the
        // defaults given at load; clear empties the store; none of them saves.
        writeFileSync(file, JSON.stringify({ theme: 'sepia', added: 1 }));
        const after = await inPage(driver, `
          const store = await bridge.store.load(args.name, { defaults: { theme: 'light', volume: 0.8 } });
          const got = {};
          // Loading again keeps what the store holds and fills in only the absent defaults.
          got.loaded = await store.entries();
          await store.reload();
          got.reloaded = await store.entries();
          await store.reset();
          got.reset = await store.entries();
          await store.clear();
          got.cleared = await store.length();
          return got;`, { name });
        assert.deepEqual(after, {
          loaded: [['list', [1, { deep: true }]], ['nothing', null], ['theme', 'dark'], ['volume', 0.8]],
          reloaded: [['added', 1], ['theme', 'sepia']],
          reset: [['theme', 'light'], ['volume', 0.8]],
          cleared: 0,
        });
        assert.deepEqual(readJson(file), { theme: 'sepia', added: 1 });
      });
    }

    await t.test('automatic saving after the debounce, and the operations\' refusals', async () => {
      const file = join(dataDir(home), 'auto.json');
      const reply = await inPage(driver, `
        ${refusal}
        const store = await bridge.store.load('auto.json', { autoSave: 200 });
        for (let i = 1; i <= 5; ++i) await store.set('count', i);
        const unsaved = await (await bridge.store.load('plain.json')).set('x', 1);
        return {
          unsaved,
          badValue: await refused(store.set('key', undefined)),
          badAutoSave: await refused(bridge.store.load('auto.json', { autoSave: 1.5 })),
          badDefaults: await refused(bridge.store.load('auto.json', { defaults: [1] })),
          longKey: await refused(store.set('k'.repeat(16385), 1)),
        };`);
      assert.deepEqual(reply, {
        unsaved: null,
        badValue: 'missing required key value',
        badAutoSave: 'key autoSave must be false or a whole number of milliseconds from 0 to 86400000',
        badDefaults: 'key defaults must be an object',
        longKey: 'key key must be at most 16384 bytes',
      });
      // The sets save the last value without save(). On a busy machine a gap between two sets can
      // outlast the debounce and save an earlier value first, so the wait is for the last one.
      const saved = await waitFor(() => (existsSync(file) ? readJson(file) : null), (v) => v?.count === 5);
      assert.deepEqual(saved, { count: 5 });
      assert.equal(existsSync(join(dataDir(home), 'plain.json')), false, 'no automatic save unless asked');
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('a change waiting for its automatic save is saved when the window closes', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const pid = run.appPid();
    assert.equal(await inPage(driver, `
      const store = await bridge.store.load('closing.json', { autoSave: 600000 });
      await store.set('volume', 7);
      return 'set';`), 'set');
    const file = join(dataDir(home), 'closing.json');
    assert.equal(existsSync(file), false, 'not saved before its time');
    // The session may end before the script's own answer comes back.
    await driver.executeScript('window.__VOSSEL__.window.close(); return null;').catch(() => {});
    assert.equal(await waitFor(() => isRunning(pid), (running) => !running, 15000), false, 'the app ended');
    assert.deepEqual(readJson(file), { volume: 7 });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('store names that leave the data folder are refused and reach nothing outside it', async () => {
  const home = makeHome();
  const outside = join(home, 'outside');
  mkdirSync(outside);
  mkdirSync(dataDir(home), { recursive: true });
  symlinkSync(outside, join(dataDir(home), 'link-out'));
  symlinkSync(join(outside, 'created.json'), join(dataDir(home), 'dangling.json'));
  symlinkSync('loop-b', join(dataDir(home), 'loop-a'));
  symlinkSync('loop-a', join(dataDir(home), 'loop-b'));
  mkdirSync(join(dataDir(home), 'real'));
  symlinkSync('real', join(dataDir(home), 'link-in'));
  const webApp = await startStandIn();
  const run = await launch({ webApp, home });
  try {
    await leaveStartPage(run.driver);
    const names = [
      ['../escape.json', "The store name must not leave the app's data folder with '..': ../escape.json"],
      ['a/../../escape.json', "The store name must not leave the app's data folder with '..': a/../../escape.json"],
      [join(outside, 'x.json'), `The store name must be a path inside the app's data folder, not an absolute path: ${join(outside, 'x.json')}`],
      ['', 'The store name must not be empty'],
      ['a\u0000b.json', 'The store name must not hold a NUL character'],
      ['.', "The store name must name a file inside the app's data folder: ."],
      ['sub/', "The store name must name a file inside the app's data folder: sub/"],
      ['link-out/x.json', "The store name leads out of the app's data folder through a link: link-out/x.json"],
      ['dangling.json', "The store name leads out of the app's data folder through a link: dangling.json"],
      ['loop-a', 'The store name leads through a loop of links: loop-a'],
    ];
    const reply = await inPage(run.driver, `
      ${refusal}
      const got = [];
      for (const name of args.names) {
        got.push(await refused(bridge.store.load(name).then((store) => store.set('k', 1)).then(() => {})));
        got.push(await refused(bridge.store.getStore(name)));
      }
      const inside = await bridge.store.load('link-in/ok.json');
      await inside.set('k', 1);
      await inside.save();
      return { got, insidePath: inside.path };`, { names: names.map(([name]) => name) });
    assert.deepEqual(reply.got, names.flatMap(([, message]) => [message, message]));
    // A link that stays inside the folder names the store of the file it leads to.
    assert.equal(reply.insidePath, join(dataDir(home), 'real', 'ok.json'));
    assert.deepEqual(readJson(join(dataDir(home), 'real', 'ok.json')), { k: 1 });
    assert.equal(existsSync(join(outside, 'created.json')), false);
    assert.equal(existsSync(join(outside, 'x.json')), false);
    assert.equal(existsSync(join(home, '.local', 'share', 'escape.json')), false);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('values nested too deep are refused with the limit, and the app stays up', async () => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // start on the offline page, a local page
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    // JSON text of the page's own choosing: JSON.stringify would give up long before such
    // depths, so the page puts one of its own in its place for the bridge's next call, which
    // sends whatever text it gets (the larger ones on the scheme).
    const reply = await inPage(driver, `
      const send = (call, text) => {
        const stringify = JSON.stringify;
        JSON.stringify = () => { JSON.stringify = stringify; return text; };
        return call().then((value) => '200 ' + stringify(value), (message) => '400 ' + message);
      };
      const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);
      const store = await bridge.store.load('deep.json');
      return {
        set: await send(() => store.set('v', null), '{"name":"deep.json","key":"v","value":' + deep(100000) + '}'),
        emit: await send(() => bridge.event.emit('deep', null), '{"event":"deep","payload":' + deep(1000000) + '}'),
        atLimit: await send(() => store.set('v', null), '{"name":"deep.json","key":"v","value":' + deep(511) + '}'),
        saved: await store.save().then(() => 'saved', (message) => message),
        alive: await bridge.invoke('get_download_folder').then(() => 'alive', (message) => message),
      };`);
    assert.deepEqual(reply, {
      set: '400 key value must not nest arrays and objects more than 511 deep',
      emit: '400 key payload must not nest arrays and objects more than 511 deep',
      atLimit: '200 null',
      saved: 'saved',
      alive: 'alive',
    });
    const text = readFileSync(join(dataDir(home), 'deep.json'), 'utf8');
    assert.equal(text.replace(/\s/g, ''), `{"v":${'['.repeat(511)}${']'.repeat(511)}}`);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('the settings file is the commands\' own store, in both directions', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const settings = join(dataDir(home), 'vossel-settings.json');
    const chosen = join(home, 'Samples');

    // A page's set is what the next command reads, with no save in between.
    const first = await inPage(driver, `
      const store = await bridge.store.load('vossel-settings.json');
      await store.set('download_folder', args.chosen);
      await store.set('theme', 'dark');
      return { folder: await bridge.invoke('get_download_folder') };`, { chosen });
    assert.deepEqual(first, { folder: chosen });
    assert.equal(existsSync(settings), false, 'nothing saved yet');

    // The command's save writes the page's unsaved keys too, and the page sees its change.
    assert.deepEqual(await invoke(driver, 'register_offline_download', { entry: entry(1) }), { ok: null });
    assert.deepEqual(readJson(settings), { download_folder: chosen, theme: 'dark', offline_library: [entry(1)] });
    const second = await inPage(driver, `
      const store = await bridge.store.load('vossel-settings.json');
      const library = await store.get('offline_library');
      await store.set('volume', 3);
      await store.save();
      // A page clearing its settings leaves the app's own keys alone.
      await store.clear();
      const kept = await store.keys();
      await store.save();
      return { library, kept };`);
    assert.deepEqual(second, { library: [entry(1)], kept: ['download_folder', 'offline_library'] });
    assert.deepEqual(readJson(settings), { download_folder: chosen, offline_library: [entry(1)] });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('200 page sets and saves interleaved with 200 registrations lose nothing', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const reply = await inPage(driver, `
      const store = await bridge.store.load('vossel-settings.json');
      const calls = [];
      for (let i = 0; i < 200; ++i) {
        calls.push(store.set('page-' + i, i).then(() => store.save()));
        calls.push(bridge.invoke('register_offline_download', { entry: args.entries[i] }));
      }
      const settled = await Promise.allSettled(calls);
      return settled.filter((outcome) => outcome.status === 'rejected').map((outcome) => String(outcome.reason));`,
    { entries: Array.from({ length: 200 }, (_, i) => entry(i)) });
    assert.deepEqual(reply, []);
    const saved = readJson(join(dataDir(home), 'vossel-settings.json'));
    for (let i = 0; i < 200; ++i) assert.equal(saved[`page-${i}`], i, `page-${i}`);
    assert.deepEqual(new Set(saved.offline_library.map((stored) => stored.asset_id)),
      new Set(Array.from({ length: 200 }, (_, i) => `asset-${i}`)));
    assert.equal(saved.offline_library.length, 200);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('a store\'s changes reach the listeners of every page, the commands\' changes included', async () => {
  const webApp = await startStandIn();
  const otherPort = await startStandIn();
  webApp.pages.set('/frames', standInPage('Frames',
    '<iframe id="own" src="/frame"></iframe>' +
    `<iframe id="foreign" src="${otherPort.origin}/frame"></iframe>`));
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/frames`);
    assert.equal(await driver.getTitle(), 'Frames');
    const listenIn = `
      window.__heard = [];
      const store = await bridge.store.load('shared.json');
      await store.onChange((key, value) => window.__heard.push(['any', key, value === undefined ? '(deleted)' : value]));
      await store.onKeyChange('theme', (value) => window.__heard.push(['theme', value]));
      const settings = await bridge.store.load('vossel-settings.json');
      await settings.onKeyChange('offline_library', (value) => window.__heard.push(['library', value.length]));
      return 'listening';`;
    assert.equal(await inPage(driver, listenIn), 'listening');
    await driver.switchTo().frame(await driver.findElement(By.id('own')));
    assert.equal(await inPage(driver, listenIn), 'listening');
    // The frame makes the changes; the page around it hears them, and so does the frame.
    assert.equal(await inPage(driver, `
      const store = await bridge.store.load('shared.json');
      await store.set('theme', 'dark');
      await store.set('theme', 'dark'); // the same value again is no change
      await store.set('volume', 2);
      await store.delete('volume');
      await store.set('big', 'x'.repeat(10000));
      await bridge.invoke('register_offline_download', { entry: args.entry });
      return 'changed';`, { entry: entry(7) }), 'changed');
    const expected = [
      ['any', 'theme', 'dark'], ['theme', 'dark'], ['any', 'volume', 2], ['any', 'volume', '(deleted)'],
      ['library', 1], ['any', 'big', 'x'.repeat(10000)],
    ];
    // A value too large to travel with its event is read when the event arrives, so it may
    // come after the changes that followed it: the order is compared without it.
    const heard = async () => {
      const deadline = Date.now() + 5000;
      let got = [];
      while (Date.now() < deadline) {
        got = await driver.executeScript('return window.__heard');
        if (got.length >= expected.length) break;
        await sleep(50);
      }
      const big = got.filter(([, key]) => key === 'big');
      return [...got.filter(([, key]) => key !== 'big'), ...big];
    };
    assert.deepEqual(await heard(), expected, 'the frame that changed the store');
    await driver.switchTo().defaultContent();
    assert.deepEqual(await heard(), expected, 'the page around it');

    // A frame of another origin reaches no store at all.
    await driver.switchTo().frame(await driver.findElement(By.id('foreign')));
    assert.deepEqual(await inPage(driver, `
      ${refusal}
      return [await refused(bridge.store.load('shared.json')), await refused(bridge.store.getStore('shared.json'))];`),
    ['Command store.load not allowed by ACL', 'Command store.get_store not allowed by ACL']);
    await driver.switchTo().defaultContent();
  } finally {
    await run.close();
    await webApp.close();
    await otherPort.close();
  }
});

// Calls made without waiting, some of which go through the store thread (a save, a load, the
// keys) while the gets and sets between them may be answered at once: each get sees the set just
// before it, the listeners hear every change in order, and each save writes what came before it.
test('gets and sets made without waiting keep their order among the store\'s other calls', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver, home } = run;
    await leaveStartPage(driver);
    const reply = await inPage(driver, `
      const store = await bridge.store.load('ordered.json');
      const heard = [];
      await store.onKeyChange('n', (value) => heard.push(value));
      const calls = [];
      const gets = [];
      const saves = [];
      for (let i = 1; i <= 300; ++i) {
        calls.push(store.set('n', i));
        if (i % 10 === 0) saves.push(store.save().then(() => bridge.invoke('get_download_folder')));
        if (i % 7 === 0) calls.push(bridge.store.load('other-' + i + '.json'));
        if (i % 5 === 0) calls.push(store.keys());
        gets.push(store.get('n'));
      }
      await Promise.all([...calls, ...saves]);
      const got = await Promise.all(gets);
      const deadline = Date.now() + 5000;
      while (heard.length < 300 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      return { got, heard, last: await store.get('n') };`);
    const expected = Array.from({ length: 300 }, (_, i) => i + 1);
    assert.deepEqual(reply.got, expected, 'each get after its set');
    assert.deepEqual(reply.heard, expected, 'the changes in the order made');
    assert.equal(reply.last, 300);
    // The last save came after the last set.
    assert.deepEqual(readJson(join(dataDir(home), 'ordered.json')), { n: 300 });
  } finally {
    await run.close();
    await webApp.close();
  }
});
