// Wrong arguments from the web app's page, through the bridge object as an author would call it:
// the bridge sends them as they are and the shell refuses each with the documented text, a plain
// string, while the app goes on answering.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isRunning, withWebApp } from './harness.mjs';
import { inPage } from './page_calls.mjs';

// Each row: what the page calls (the body of an async function with `bridge` and `store`, a
// loaded store, in scope) and the message it must reject with.
const rows = [
  ['store.set with no key', 'store.set(undefined, 1)', 'missing required key key'],
  ['store.set with a number as key', 'store.set(5, 1)', 'key key must be a string'],
  ['store.set with an object as key', 'store.set({}, 1)', 'key key must be a string'],
  ['store.get with a number as key', 'store.get(5)', 'key key must be a string'],
  ['event.emit with no name', 'bridge.event.emit()', 'missing required key event'],
  ['event.emitTo with a number as target', "bridge.event.emitTo(5, 'x')", 'key target must be a string'],
  ['event.once with no handler', "bridge.event.once('test:x', null)", 'The handler must be a function'],
  ['app.registerListener with no event', 'bridge.app.registerListener(undefined, () => {})',
    'missing required key event'],
  ['a BigInt beside a byte array',
    "bridge.invoke('write_download_file', { filename: 1n, bytes: new Uint8Array([1]) })",
    'The arguments cannot be sent: JSON.stringify cannot serialize BigInt.'],
  ['a lone surrogate in a store key', "store.set('\\ud800', 1)", 'invalid unicode in string'],
  ['a lone surrogate in a store value', "store.set('k', ['\\udc00'])", 'invalid unicode in string'],
  ['a lone surrogate in an event payload', "bridge.event.emit('test:x', { a: '\\ud800' })",
    'invalid unicode in string'],
  ['a lone surrogate in a path', "bridge.path.basename('/a/\\ud800.wav')", 'invalid unicode in string'],
  ['setDecorations with a text', "bridge.window.setDecorations('yes')", 'key value must be a boolean'],
  ['process.exit with a text', "bridge.process.exit('3')", 'key code must be a whole number'],
  ['opener.openUrl with a number', 'bridge.opener.openUrl(5)', 'key url must be a string'],
  ['path.join with a number', "bridge.path.join('a', 5)", 'key paths must be an array of strings'],
  ['store.load with a number as name', 'bridge.store.load(5)', 'key name must be a string'],
  // invoke reaches the nine commands alone: a facility's operation is no command name there,
  // whether it answers once or with a stream.
  ...['store.keys', 'window.is_maximized', 'event.stream', 'updater.download'].map((name) => [
    `${name} through invoke`, `bridge.invoke('${name}')`, `Command ${name} not found`]),
  // The operations that answer with a stream of lines, sent on the fast road by hand in the form
  // the bridge's own objects would use.
  ['the event stream sent on the fast road by hand', `new Promise((resolve, reject) => {
      const id = 1e9;
      window.addEventListener('vossel-reply', ({ detail }) => {
        if (detail.startsWith(id + '\\n')) (detail[String(id).length + 1] === 'o' ? resolve : reject)(detail.slice(String(id).length + 2));
      });
      window.dispatchEvent(new CustomEvent('vossel-invoke',
        { detail: id + '\\n{}\\nshell/event.stream', cancelable: true }));
    })`, 'Command event.stream answers with a stream and cannot be called here'],
];

test('wrong arguments from the page are refused with the documented text and the app lives', (t) =>
  withWebApp(async (run) => {
    const { driver } = run;
    const pid = run.appPid();
    for (const [name, expression, message] of rows) {
      await t.test(name, async () => {
        const got = await inPage(driver, `
          const store = await bridge.store.load('refusals.json');
          try {
            const value = await ${expression};
            return { resolved: value === undefined ? null : value };
          } catch (error) {
            return { type: typeof error, message: String(error) };
          }`);
        assert.deepEqual(got, { type: 'string', message });
        assert.ok(isRunning(pid), `the app lives after ${name}`);
      });
    }
    // Nothing was stored under a coerced key, and the bridge still answers.
    const after = await inPage(driver, `
      const store = await bridge.store.load('refusals.json');
      return { keys: await store.keys(), folder: typeof await bridge.invoke('get_download_folder') };`);
    assert.deepEqual(after, { keys: [], folder: 'string' });
  }));
