// The bridge object of the real window held against the registry's rows, as the page-API tool
// lists them: the facilities and methods that the rows declare are there, each a function, and
// nothing else is; and every method reaches its own row, which a caller that the permission
// table leaves out learns from the refusal that names it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  app, isRunning, launch, leaveStartPage, outcome, serveStrict, startInvoke, startStandIn,
  stopProcess, waitForXWindow, withForeignCallers, xdotool,
} from './harness.mjs';
import { inPage } from './page_calls.mjs';

const tool = process.env.VOSSEL_PAGE_API ?? resolve(app, '..', 'vossel-page-api');
const listing = JSON.parse(execFileSync(tool, ['list'], { encoding: 'utf8' }));

// A facility of the bridge object is named in lower case; the type of an object that the bridge
// hands out (a loaded store) has a capital.
const onBridge = (method) => /^[a-z]/.test(method.holder);
const functions = (methods) => Object.fromEntries(methods.map(({ name }) => [name, 'function']));

const expectedFacilities = {};
for (const method of listing.methods.filter(onBridge)) {
  (expectedFacilities[method.holder] ??= []).push(method);
}

test('the bridge object holds exactly the methods of the registry, and each reaches its row', () =>
  withForeignCallers(async ({ driver, fromForeignFrame }) => {
    assert.ok(listing.commands.length > 0 && Object.keys(expectedFacilities).length > 0,
      'the tool lists the rows');
    // The web app's page, a permitted caller: the shape of the bridge and of a store object.
    const shape = await inPage(driver, `
      const kinds = (object) =>
        Object.fromEntries(Object.keys(object).map((key) => [key, typeof object[key]]));
      const facilities = {};
      for (const key of Object.keys(bridge)) {
        if (typeof bridge[key] === 'object') facilities[key] = kinds(bridge[key]);
      }
      const store = await bridge.store.load('walk.json');
      return { root: kinds(bridge), facilities, store: kinds(store) };`);
    assert.deepEqual(shape.root, {
      webAppOrigin: 'string',
      invoke: 'function',
      ...Object.fromEntries([...Object.keys(expectedFacilities), ...listing.notOffered]
        .map((facility) => [facility, 'object'])),
    });
    for (const [facility, methods] of Object.entries(expectedFacilities)) {
      assert.deepEqual(shape.facilities[facility], functions(methods), `the methods of ${facility}`);
    }
    for (const facility of listing.notOffered) assert.deepEqual(shape.facilities[facility], {});
    assert.deepEqual(shape.store, {
      name: 'string', path: 'string',
      ...functions(listing.methods.filter((method) => method.holder === 'Store')),
    });

    // A cross-origin frame inside the web app: every call is refused before anything runs, with
    // the name of the row that the method called. A handler goes where the method takes one.
    const calls = [
      ...listing.commands.map((name) => ({ call: 'invoke', args: [name, {}], row: name })),
      ...listing.methods.filter(onBridge).map((method) => ({
        call: `${method.holder}.${method.name}`,
        handlers: method.params.map(({ type }) => /=>|Handler/.test(type)),
        row: method.row,
      })),
      ...listing.notOffered.map((facility) => ({ call: `${facility}.fromBytes`, row: `${facility}.from_bytes` })),
    ];
    await fromForeignFrame(async () => {
      const replies = await inPage(driver, `
        const [calls] = args;
        const replies = {};
        for (const { call, args: given, handlers } of calls) {
          const [facility, method] = call.includes('.') ? call.split('.') : [null, call];
          const target = facility ? bridge[facility] : bridge;
          const values = given ?? (handlers ?? []).map((handler) => (handler ? () => {} : undefined));
          replies[call + (given ? ' ' + given[0] : '')] = await target[method](...values).then(
            (value) => ({ resolved: value ?? null }), (message) => message);
        }
        return replies;`, calls);
      const expected = Object.fromEntries(calls.map(({ call, args, row }) =>
        [call + (args ? ` ${args[0]}` : ''), `Command ${row} not allowed by ACL`]));
      // It knows only the listeners its own page registered, and says so before it calls.
      expected['app.removeListener'] = 'No app listener has the id undefined';
      assert.deepEqual(replies, expected);
    });
  }));

// Every method of the bridge called once with arguments that its row reads: a value of the wrong
// type for each parameter, so that a row which would act (a dialog, a download, a window's size)
// refuses with its own text before it acts, and a handler where the method takes one. A method
// without parameters runs as it is. The rows that end the app are left to the end.
const ending = new Set(['window.close', 'process.restart']);
const wrongFor = (type) => {
  if (/=>|Handler/.test(type)) return 'handler';
  if (type === 'boolean' || type === 'number') return 'x';
  if (type === 'unknown') return null;
  return 7;
};
const walkCalls = [
  ...listing.commands.filter((name) => name !== 'pick_download_folder')
    .map((name) => ({ call: 'invoke', args: [name, {}] })),
  ...listing.methods.filter((method) => !ending.has(`${method.holder}.${method.name}`)).map((method) => ({
    call: `${method.holder}.${method.name}`,
    args: method.params.map(({ type }) => wrongFor(type)),
  })),
  ...listing.notOffered.map((facility) => ({ call: `${facility}.fromBytes`, args: [] })),
];

// Runs the calls in the current page: for each, the kind of value it resolved with, or the text
// it rejected with. A store method runs on a store loaded for the walk.
const walk = (driver) => inPage(driver, `
  const [calls] = args;
  const store = await bridge.store.load('walk.json');
  const replies = {};
  for (const { call, args: given } of calls) {
    const [holder, method] = call.includes('.') ? call.split('.') : [null, call];
    const target = holder === null ? bridge : holder === 'Store' ? store : bridge[holder];
    const values = given.map((value) => (value === 'handler' ? () => {} : value));
    const key = call + (holder === null ? ' ' + given[0] : '');
    replies[key] = await Promise.resolve().then(() => target[method](...values)).then(
      (value) => ({ resolved: value === null || value === undefined ? 'nothing' : Array.isArray(value) ? 'array' : typeof value }),
      (message) => ({ rejected: String(message) }));
  }
  return replies;`, walkCalls);

test('every method of the bridge works the same from a page whose policy admits only its own origin', async () => {
  const webApp = await startStandIn();
  serveStrict(webApp, '/strict');
  const run = await launch({ webApp });
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await driver.manage().setTimeouts({ script: 120000 });
    const plain = await walk(driver);
    await driver.get(`${webApp.origin}/strict`);
    assert.equal(await driver.getTitle(), 'Strict');
    const strict = await walk(driver);
    // Nothing failed on its way: every reply came from the shell (or, for a listener, from the
    // bridge once its stream was open).
    const unanswered = Object.entries(strict).filter(([, reply]) =>
      /did not answer|Load failed|could not be sent|offers no message road/.test(reply.rejected ?? ''));
    assert.deepEqual(unanswered, []);
    assert.deepEqual(strict, plain);
    assert.equal(Object.keys(strict).length, walkCalls.length);

    // The folder dialog opens for the strict page too, and cancelling it answers null.
    const pick = await startInvoke(driver, 'pick_download_folder');
    const dialog = await waitForXWindow('Choose download folder');
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', 'Escape');
    assert.deepEqual(await outcome(driver, pick), { ok: null });

    // Closing the window from the strict page ends the app; its own answer may be lost with the
    // window, so the process decides.
    const pid = run.appPid();
    assert.ok(pid && isRunning(pid), 'found the app process');
    await driver.executeScript('window.__VOSSEL__.window.close(); return null;').catch(() => {});
    const deadline = Date.now() + 10000;
    while (isRunning(pid) && Date.now() < deadline) await sleep(100);
    assert.equal(isRunning(pid), false, 'the app process is gone');
  } finally {
    await run.close();
    await webApp.close();
  }
});

// The processes that run the app's binary.
const appProcesses = () => readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number)
  .filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === resolve(app) && isRunning(pid);
    } catch {
      return false;
    }
  });

test('a page whose policy admits only its own origin restarts the app', async () => {
  const webApp = await startStandIn();
  serveStrict(webApp, '/strict');
  const run = await launch({ webApp });
  let restarted = null;
  try {
    const { driver } = run;
    await leaveStartPage(driver);
    await driver.get(`${webApp.origin}/strict`);
    assert.equal(await driver.getTitle(), 'Strict');
    const before = new Set(appProcesses());
    const pid = run.appPid();
    // The restart ends this app and its automation session, so the script returns before it.
    await driver.executeScript('setTimeout(() => window.__VOSSEL__.process.restart(), 200); return null;');
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline && (isRunning(pid) || restarted === null)) {
      restarted = appProcesses().find((other) => !before.has(other)) ?? null;
      await sleep(100);
    }
    assert.equal(isRunning(pid), false, 'the app that was asked to restart still runs');
    assert.ok(restarted, 'no new process runs the app');
  } finally {
    if (restarted) await stopProcess(restarted);
    await run.close();
    await webApp.close();
  }
});
