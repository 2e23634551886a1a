// The bridge object of the real window held against the registry's rows, as the page-API tool
// lists them: the facilities and methods that the rows declare are there, each a function, and
// nothing else is; and every method reaches its own row, which a caller that the permission
// table leaves out learns from the refusal that names it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';
import { app, withForeignCallers } from './harness.mjs';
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
