// What a page needs to draw its own title bar: the window's read-only queries, the window's
// events, and events between pages; and that no caller outside the permission table reaches them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  bundleIdentifier, launch, leaveStartPage, localPage, makeHome, startStandIn, waitForXWindow,
  withForeignCallers, withWindowManager, xdotool,
} from './harness.mjs';
import { call, collect, eventsUntil } from './page_calls.mjs';

const screen = { width: 1920, height: 1080 };
const opened = { x: (1920 - 1280) / 2, y: (1080 - 840) / 2, width: 1280, height: 840 };
const wholeScreen = { position: { x: 0, y: 0 }, size: screen, scaleFactor: 1 };

// Monitor names come from the X server's output; the rest of a monitor is fixed by the screen.
const withoutName = (monitor) => {
  assert.equal(typeof monitor.name, 'string');
  assert.notEqual(monitor.name, '');
  const { name, ...rest } = monitor;
  return rest;
};

const queries = [
  ['window.innerSize', { width: opened.width, height: opened.height }],
  ['window.outerSize', { width: opened.width, height: opened.height }],
  ['window.innerPosition', { x: opened.x, y: opened.y }],
  ['window.outerPosition', { x: opened.x, y: opened.y }],
  ['window.scaleFactor', 1],
  ['window.isMaximized', false],
  ['window.isMinimized', false],
  ['window.isFullscreen', false],
  ['window.isDecorated', false],
  ['window.isResizable', true],
  ['window.isVisible', true],
  ['window.title', 'VOSSEL ROVARU'],
  ['window.theme', 'light'],
  ['window.currentMonitor', wholeScreen, withoutName],
  ['window.primaryMonitor', wholeScreen, withoutName],
  ['window.availableMonitors', [wholeScreen], (monitors) => monitors.map(withoutName)],
];

test('the window queries answer with the window as it is, from a local page and from the web app', async (t) => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // start on the offline page, a local page
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    for (const [caller, url] of [['a local page', null], ['the web app', `${webApp.origin}/`]]) {
      await t.test(caller, async () => {
        if (url) await driver.get(url);
        for (const [operation, expected, shape = (value) => value] of queries) {
          const reply = await call(driver, operation);
          assert.ok('ok' in reply, `${operation}: ${JSON.stringify(reply)}`);
          assert.deepEqual(shape(reply.ok), expected, operation);
        }
        // The pointer is wherever the test puts it, in screen pixels.
        xdotool('mousemove', 417, 233);
        assert.deepEqual(await call(driver, 'window.cursorPosition'), { ok: { x: 417, y: 233 } });
        // Focus follows X's input focus, which the test sets in turn.
        const window = await waitForXWindow('VOSSEL ROVARU');
        xdotool('windowfocus', '--sync', window);
        assert.deepEqual(await call(driver, 'window.isFocused'), { ok: true });
      });
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('maximizing from the page reports the new state and size to the page\'s listeners', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await withWindowManager(async () => {
      assert.deepEqual(await collect(driver,
        ['window:maximized-changed', 'window:resized', 'window:moved']), { ok: null });
      assert.deepEqual(await call(driver, 'window.maximize'), { ok: null });
      const seen = await eventsUntil(driver, (events) =>
        events.some((e) => e.event === 'window:maximized-changed') &&
        events.some((e) => e.event === 'window:resized' && e.payload.width === screen.width));
      assert.deepEqual(seen.find((e) => e.event === 'window:maximized-changed').payload,
        { maximized: true });
      assert.deepEqual(seen.filter((e) => e.event === 'window:resized').at(-1).payload, screen);
      assert.deepEqual(await call(driver, 'window.isMaximized'), { ok: true });
      assert.deepEqual(await call(driver, 'window.innerSize'), { ok: screen });

      await driver.executeScript('window.__events = []');
      assert.deepEqual(await call(driver, 'window.unmaximize'), { ok: null });
      const after = await eventsUntil(driver, (events) =>
        events.some((e) => e.event === 'window:maximized-changed') &&
        events.some((e) => e.event === 'window:resized' && e.payload.width === opened.width));
      assert.deepEqual(after.find((e) => e.event === 'window:maximized-changed').payload,
        { maximized: false });
      assert.deepEqual(after.filter((e) => e.event === 'window:resized').at(-1).payload,
        { width: opened.width, height: opened.height });
      assert.deepEqual(await call(driver, 'window.isMaximized'), { ok: false });
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('events between pages reach listeners until they unlisten, once fires once, and bad names are refused', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    const reply = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const bridge = window.__VOSSEL__;
      const got = { all: [], once: [], stopped: [], toMain: [] };
      const until = (test) => new Promise((resolve) => {
        const poll = () => (test() ? resolve() : setTimeout(poll, 10));
        poll();
      });
      (async () => {
        await bridge.event.listen('ping', (e) => got.all.push(e.payload));
        await bridge.event.once('ping', (e) => got.once.push(e.payload));
        const unlisten = await bridge.event.listen('ping', (e) => got.stopped.push(e.payload));
        await bridge.event.listen('direct', (e) => got.toMain.push(e.payload));
        await bridge.event.emit('ping', { n: 1 });
        await until(() => got.all.length === 1);
        unlisten();
        await bridge.event.emit('ping', { n: 2 });
        await bridge.event.emitTo('main', 'direct', 'for main');
        await bridge.event.emitTo('elsewhere', 'direct', 'for nobody here');
        await bridge.event.emit('direct', null);
        await until(() => got.all.length === 2 && got.toMain.length === 2);
        const refusals = [];
        for (const args of [[''], ['a\\nb'], ['x'.repeat(257)], ['window:resized', { width: 1 }]]) {
          await bridge.event.emit(...args).then(() => refusals.push('accepted'), (m) => refusals.push(m));
        }
        await bridge.event.emit('big', 'x'.repeat(70000)).then(() => refusals.push('accepted'), (m) => refusals.push(m));
        await bridge.event.listen('ping', 'not a function').then(() => refusals.push('accepted'), (m) => refusals.push(m));
        return { got, refusals };
      })().then(done, (message) => done({ failed: String(message) }));`);
    assert.deepEqual(reply.got, {
      all: [{ n: 1 }, { n: 2 }],
      once: [{ n: 1 }],
      stopped: [{ n: 1 }],
      toMain: ['for main', null],
    });
    assert.deepEqual(reply.refusals, [
      'key event must not be empty',
      'key event must not hold control characters',
      'key event must be at most 256 bytes',
      "event names starting with window: are the shell's",
      'key payload must be at most 65536 bytes of JSON',
      'The handler must be a function',
    ]);
  } finally {
    await run.close();
    await webApp.close();
  }
});

test('callers outside the permission table can neither query the window nor hear its events', async (t) => {
  await withForeignCallers(async ({ driver, fromOtherPort, fromForeignFrame }) => {
    const refusals = [
      ['window.innerSize', 'Command window.inner_size not allowed by ACL'],
      ['window.isMaximized', 'Command window.is_maximized not allowed by ACL'],
      ['window.availableMonitors', 'Command window.available_monitors not allowed by ACL'],
      ['window.theme', 'Command window.theme not allowed by ACL'],
      ['event.emit', 'Command event.emit not allowed by ACL', 'ping', 1],
      ['window.setTitle', 'Command window.set_title not allowed by ACL', 'Taken over'],
      ['window.setSize', 'Command window.set_size not allowed by ACL', { width: 1000, height: 700 }],
      ['window.setPosition', 'Command window.set_position not allowed by ACL', { x: 0, y: 0 }],
      ['window.setFullscreen', 'Command window.set_fullscreen not allowed by ACL', true],
    ];
    const check = async () => {
      for (const [operation, message, ...args] of refusals) {
        assert.deepEqual(await call(driver, operation, ...args), { err: message }, operation);
      }
      assert.deepEqual(await collect(driver, ['window:resized']),
        { err: 'Command event.stream not allowed by ACL' });
    };
    await t.test('the web-app host on another port', () => fromOtherPort(check));
    await t.test('a cross-origin frame inside the web app, while the web app itself listens', async () => {
      await fromForeignFrame(check, async () => {
        assert.deepEqual(await collect(driver, ['window:resized']), { ok: null });
      });
      // The permitted page hears a resize; nothing of it reached the frame, which could not
      // open a stream at all.
      await driver.manage().window().setRect({ width: 1100, height: 760 });
      const seen = await eventsUntil(driver, (events) => events.some((e) => e.event === 'window:resized'));
      assert.deepEqual(seen.filter((e) => e.event === 'window:resized').at(-1).payload,
        { width: 1100, height: 760 });
    });
  });
});

test('the theme follows GTK\'s settings: a dark variant asked for, or a dark theme by name', async (t) => {
  const webApp = await startStandIn();
  try {
    const cases = [
      ['no settings', null, 'light'],
      ['a dark variant asked for', 'gtk-application-prefer-dark-theme=1', 'dark'],
      ['a dark variant not asked for', 'gtk-application-prefer-dark-theme=0', 'light'],
      ['a dark theme by name', 'gtk-theme-name=Adwaita-dark', 'dark'],
      ['a light theme by name', 'gtk-theme-name=Adwaita', 'light'],
    ];
    for (const [name, setting, theme] of cases) {
      await t.test(name, async () => {
        const home = makeHome();
        if (setting) {
          mkdirSync(join(home, '.config', 'gtk-3.0'), { recursive: true });
          writeFileSync(join(home, '.config', 'gtk-3.0', 'settings.ini'), `[Settings]\n${setting}\n`);
        }
        const run = await launch({ webApp, home });
        try {
          await leaveStartPage(run.driver);
          assert.deepEqual(await call(run.driver, 'window.theme'), { ok: theme });
        } finally {
          await run.close();
        }
      });
    }
  } finally {
    await webApp.close();
  }
});

test('moving and resizing the window reach the page as moved and resized, each with its figures', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    assert.deepEqual(await collect(driver, ['window:moved', 'window:resized']), { ok: null });
    const cases = [
      [{ x: 100, y: 50 }, 'window:moved', { x: 100, y: 50 }],
      [{ width: 1000, height: 700 }, 'window:resized', { width: 1000, height: 700 }],
      [{ x: 0, y: 0 }, 'window:moved', { x: 0, y: 0 }],
    ];
    for (const [rect, event, payload] of cases) {
      await driver.executeScript('window.__events = []');
      await driver.manage().window().setRect(rect);
      const seen = await eventsUntil(driver, (events) => events.some((e) => e.event === event));
      assert.deepEqual(seen.filter((e) => e.event === event).at(-1).payload, payload, JSON.stringify(rect));
      const query = event === 'window:moved' ? 'window.outerPosition' : 'window.innerSize';
      assert.deepEqual(await call(driver, query), { ok: payload }, query);
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

// Waits until the last `event` the page heard carries `payload`, then checks the query agrees.
async function settlesAt(driver, event, payload, query) {
  await eventsUntil(driver, (events) => {
    const last = events.filter((e) => e.event === event).at(-1);
    return last && isDeepStrictEqual(last.payload, payload);
  });
  assert.deepEqual(await call(driver, query), { ok: payload }, query);
}

test('a permitted page sets the window\'s title, size and position, and the window shows them', async (t) => {
  const webApp = await startStandIn();
  webApp.favicon.status = 503; // start on the offline page, a local page
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    assert.equal((await leaveStartPage(driver)).url, localPage('offline.html'));
    for (const [caller, url, title] of [
      ['a local page', null, 'Offline: 3 samples'],
      ['the web app', `${webApp.origin}/`, 'Pack 3 of 5 downloading'],
    ]) {
      await t.test(caller, async () => {
        if (url) await driver.get(url);
        assert.deepEqual(await collect(driver, ['window:moved', 'window:resized']), { ok: null });
        // Any Unicode text is a title; the X window's name is checked with a plain one below.
        assert.deepEqual(await call(driver, 'window.setTitle', 'Pack \u2013 \u00e9t\u00e9 \u{1F39B}'), { ok: null });
        assert.deepEqual(await call(driver, 'window.title'), { ok: 'Pack \u2013 \u00e9t\u00e9 \u{1F39B}' });
        assert.deepEqual(await call(driver, 'window.setTitle', title), { ok: null });
        assert.deepEqual(await call(driver, 'window.title'), { ok: title });
        // The window manager's name for the window is the new title.
        const window = await waitForXWindow(title);
        assert.equal(xdotool('getwindowname', window), title);

        assert.deepEqual(await call(driver, 'window.setSize', { width: 1000, height: 700 }), { ok: null });
        await settlesAt(driver, 'window:resized', { width: 1000, height: 700 }, 'window.innerSize');
        assert.deepEqual(await call(driver, 'window.setPosition', { x: 50, y: 40 }), { ok: null });
        await settlesAt(driver, 'window:moved', { x: 50, y: 40 }, 'window.outerPosition');
        // Below the minimum the window is as small as it may be, as when its edge is dragged.
        assert.deepEqual(await call(driver, 'window.setSize', { width: 500, height: 300 }), { ok: null });
        await settlesAt(driver, 'window:resized', { width: 960, height: 640 }, 'window.innerSize');
        assert.deepEqual(await call(driver, 'window.setSize', { width: 1280, height: 840 }), { ok: null });
        await settlesAt(driver, 'window:resized', { width: 1280, height: 840 }, 'window.innerSize');
        assert.deepEqual(await call(driver, 'window.setPosition', { x: 320, y: 120 }), { ok: null });
        await settlesAt(driver, 'window:moved', { x: 320, y: 120 }, 'window.outerPosition');

        // What is refused changes nothing.
        const refused = [
          ['window.setTitle', ['two\nlines'], 'key title must not hold control characters'],
          ['window.setTitle', ['x'.repeat(1025)], 'key title must be at most 1024 bytes'],
          ['window.setTitle', [], 'missing required key title'],
          ['window.setSize', [{ width: 1000.5, height: 700 }], 'key size.width must be a whole number from 1 to 32767'],
          ['window.setSize', [{ width: 1000 }], 'missing required key size.height'],
          ['window.setSize', [[1000, 700]], 'key size must be an object'],
          ['window.setPosition', [{ x: '50', y: 40 }], 'key position.x must be a whole number from -32767 to 32767'],
          ['window.setPosition', [{ x: 0, y: 40000 }], 'key position.y must be a whole number from -32767 to 32767'],
          ['window.setFullscreen', ['yes'], 'key value must be a boolean'],
        ];
        for (const [operation, args, message] of refused) {
          assert.deepEqual(await call(driver, operation, ...args), { err: message }, operation);
        }
        assert.deepEqual(await call(driver, 'window.title'), { ok: title });
        assert.deepEqual(await call(driver, 'window.innerSize'), { ok: { width: 1280, height: 840 } });
        assert.deepEqual(await call(driver, 'window.outerPosition'), { ok: { x: 320, y: 120 } });
      });
    }
  } finally {
    await run.close();
    await webApp.close();
  }
});

// Polls a query until it answers `wanted`: the window manager carries a change out a moment later.
async function queryUntil(driver, query, wanted, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let reply;
  while (Date.now() < deadline) {
    reply = await call(driver, query);
    if (isDeepStrictEqual(reply, { ok: wanted })) return;
    await sleep(50);
  }
  assert.deepEqual(reply, { ok: wanted }, query);
}

test('full screen from the page fills the screen and gives the window back as it was', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await withWindowManager(async () => {
      assert.deepEqual(await call(driver, 'window.setFullscreen', true), { ok: null });
      await queryUntil(driver, 'window.isFullscreen', true);
      await queryUntil(driver, 'window.innerSize', screen);
      assert.deepEqual(await call(driver, 'window.setFullscreen', false), { ok: null });
      await queryUntil(driver, 'window.isFullscreen', false);
      await queryUntil(driver, 'window.innerSize', { width: opened.width, height: opened.height });
      // Left out, the value is false: the window stays as it is.
      assert.deepEqual(await call(driver, 'window.setFullscreen'), { ok: null });
      assert.deepEqual(await call(driver, 'window.isFullscreen'), { ok: false });
    });
  } finally {
    await run.close();
    await webApp.close();
  }
});

const placementFile = (home) => join(home, '.local/share', bundleIdentifier, 'window-state.json');
const placed = async (driver) => ({
  position: (await call(driver, 'window.outerPosition')).ok,
  size: (await call(driver, 'window.innerSize')).ok,
});

test('the window opens where it was left, and a saved place that cannot be reached is not used', async (t) => {
  const webApp = await startStandIn();
  try {
    await t.test('moved and resized, closed, started again: the same place and size', async () => {
      const home = makeHome();
      const first = await launch({ webApp, home });
      try {
        const { driver } = first;
        await leaveStartPage(driver);
        assert.deepEqual(await collect(driver, ['window:moved', 'window:resized']), { ok: null });
        await call(driver, 'window.setPosition', { x: 50, y: 40 });
        await call(driver, 'window.setSize', { width: 1000, height: 700 });
        await settlesAt(driver, 'window:resized', { width: 1000, height: 700 }, 'window.innerSize');
        await settlesAt(driver, 'window:moved', { x: 50, y: 40 }, 'window.outerPosition');
      } finally {
        await first.close();
      }
      assert.deepEqual(JSON.parse(readFileSync(placementFile(home), 'utf8')),
        { x: 50, y: 40, width: 1000, height: 700, maximized: false });
      const second = await launch({ webApp, home });
      try {
        await leaveStartPage(second.driver);
        assert.deepEqual(await placed(second.driver),
          { position: { x: 50, y: 40 }, size: { width: 1000, height: 700 } });
      } finally {
        await second.close();
      }
    });

    const centred = { position: { x: opened.x, y: opened.y }, size: { width: opened.width, height: opened.height } };
    const cases = [
      ['off every screen: brought back onto it', '{"x":5000,"y":-3000,"width":1000,"height":700,"maximized":false}',
        { position: { x: 920, y: 0 }, size: { width: 1000, height: 700 } }],
      ['below the minimum size: opened at the minimum', '{"x":50,"y":40,"width":200,"height":100,"maximized":false}',
        { position: { x: 50, y: 40 }, size: { width: 960, height: 640 } }],
      ['larger than the screen: made to fit it', '{"x":-100,"y":-100,"width":30000,"height":20000,"maximized":false}',
        { position: { x: 0, y: 0 }, size: screen }],
      ['cut short: the default place', '{"x":50,"y":40,"wid', centred],
      ['not JSON: the default place', 'x=50 y=40', centred],
      ['a fraction: the default place', '{"x":50.5,"y":40,"width":1000,"height":700,"maximized":false}', centred],
      ['a negative size: the default place', '{"x":50,"y":40,"width":-1000,"height":700,"maximized":false}', centred],
    ];
    for (const [name, text, expected] of cases) {
      await t.test(name, async () => {
        const home = makeHome();
        mkdirSync(join(home, '.local/share', bundleIdentifier), { recursive: true });
        writeFileSync(placementFile(home), text);
        const run = await launch({ webApp, home });
        try {
          await leaveStartPage(run.driver);
          assert.deepEqual(await placed(run.driver), expected);
        } finally {
          await run.close();
        }
        // The next start finds a placement the app wrote itself, where the window was.
        assert.deepEqual(JSON.parse(readFileSync(placementFile(home), 'utf8')),
          { ...expected.position, ...expected.size, maximized: false });
      });
    }
  } finally {
    await webApp.close();
  }
});

test('a window closed maximized opens maximized, over the frame it had before', async () => {
  const webApp = await startStandIn();
  const home = makeHome();
  try {
    await withWindowManager(async () => {
      const first = await launch({ webApp, home });
      try {
        const { driver } = first;
        await leaveStartPage(driver);
        await call(driver, 'window.setSize', { width: 1000, height: 700 });
        await queryUntil(driver, 'window.innerSize', { width: 1000, height: 700 });
        await call(driver, 'window.maximize');
        await queryUntil(driver, 'window.isMaximized', true);
        await queryUntil(driver, 'window.innerSize', screen);
      } finally {
        await first.close();
      }
      const saved = JSON.parse(readFileSync(placementFile(home), 'utf8'));
      assert.deepEqual({ width: saved.width, height: saved.height, maximized: saved.maximized },
        { width: 1000, height: 700, maximized: true });
      const second = await launch({ webApp, home });
      try {
        const { driver } = second;
        await leaveStartPage(driver);
        await queryUntil(driver, 'window.isMaximized', true);
        await call(driver, 'window.unmaximize');
        await queryUntil(driver, 'window.isMaximized', false);
        await queryUntil(driver, 'window.innerSize', { width: 1000, height: 700 });
      } finally {
        await second.close();
      }
    });
  } finally {
    await webApp.close();
  }
});
