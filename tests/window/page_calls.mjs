// Calls of the bridge's page operations from the current frame, for tests that need to start a
// call and answer it elsewhere (a dialog), and listeners that gather the window's events.
import { setTimeout as sleep } from 'node:timers/promises';

// Runs `body` in the page with the bridge as `bridge` and `bytes(base64)` to make a Uint8Array;
// resolves with what the body returns, or {thrown} with a rejection's message.
export function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    const bridge = window.__VOSSEL__;
    const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const kind = (value) => Object.prototype.toString.call(value).slice(8, -1);
    (async (...args) => { ${body} })(...args).then(done, (message) => done({ thrown: String(message) }));`,
  ...args);
}

// A byte call that waits for its bytes, held as a hostile page can hold one: the page sends the
// call through its bridge, reads the ticket with a JSON.parse of its own that the bridge uses
// once, and gives a Blob whose bytes never come, so that the bridge never sends them. Resolves
// with the ticket: its token and the loopback server's address for it.
// `size` is the number of bytes the call announces.
export const waitingCall = (driver, filename, size = 3) => inPage(driver, `
  const parse = JSON.parse;
  const never = new Blob([new Uint8Array(args[1])]);
  never.arrayBuffer = () => new Promise(() => {});
  return new Promise((resolve) => {
    JSON.parse = (text) => {
      JSON.parse = parse;
      const value = parse(text);
      resolve(value);
      return value;
    };
    // A refused ticket never reaches JSON.parse: its message is the answer then.
    bridge.invoke('write_download_file', { filename: args[0], bytes: never }, { road: 'scheme' })
      .catch((message) => { JSON.parse = parse; resolve({ thrown: String(message) }); });
  });`, filename, size);

// Calls `facility.operation(...args)` on the page's bridge and waits: {ok: value} or {err: text}.
export function call(driver, path, ...args) {
  return driver.executeAsyncScript(
    `const [path, args, done] = arguments;
     if (!window.__VOSSEL__) { done({ noBridge: true }); return; }
     const [facility, operation] = path.split('.');
     Promise.resolve().then(() => window.__VOSSEL__[facility][operation](...args)).then(
       (value) => done({ ok: value === undefined ? null : value }),
       (message) => done({ err: message }));`,
    path, args);
}

// Starts the call without waiting for it; `settled` then waits for its {ok}/{err}.
export function startCall(driver, path, ...args) {
  return driver.executeScript(
    `const [path, args] = arguments;
     window.__calls = window.__calls || [];
     const slot = window.__calls.push(undefined) - 1;
     const [facility, operation] = path.split('.');
     Promise.resolve().then(() => window.__VOSSEL__[facility][operation](...args)).then(
       (value) => { window.__calls[slot] = { ok: value === undefined ? null : value }; },
       (message) => { window.__calls[slot] = { err: message }; });
     return slot;`,
    path, args);
}

// The call's outcome once it has one; null while it has none.
export const peek = (driver, slot) =>
  driver.executeScript('return window.__calls[arguments[0]] ?? null', slot);

export async function settled(driver, slot, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const result = await peek(driver, slot);
    if (result) return result;
    await sleep(50);
  }
  throw new Error(`the call got no reply within ${timeoutMs} ms`);
}

// Starts gathering the events of the given names into window.__events; {ok: null} once the page
// listens.
export function collect(driver, names) {
  return driver.executeAsyncScript(
    `const [names, done] = arguments;
     window.__events = window.__events || [];
     Promise.all(names.map((name) => window.__VOSSEL__.event.listen(name,
       ({ event, payload }) => window.__events.push({ event, payload }))))
       .then(() => done({ ok: null }), (message) => done({ err: message }));`,
    names);
}

export async function eventsUntil(driver, wanted, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let seen = [];
  while (Date.now() < deadline) {
    seen = await driver.executeScript('return window.__events || []');
    if (wanted(seen)) return seen;
    await sleep(50);
  }
  throw new Error(`the events wanted did not come; seen: ${JSON.stringify(seen)}`);
}

export const clearEvents = (driver) => driver.executeScript('window.__events = []');
