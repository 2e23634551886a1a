// The hand-over socket as another local program of the same user sees it, for the tests and the
// benchmarks that hold connections to it open.
import { spawn } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { bundleIdentifier, here } from './harness.mjs';

// The bounds the README gives: how long a connection may take to send its request, how many
// may wait for theirs at once before the one that has waited longest is closed, and how long a
// second start tries to hand over before it gives up.
export const requestTimeMs = 2000;
export const waitingConnections = 16;
export const giveUpMs = 10000;

// The abstract socket's name for the app running on `home`: the user and the data folder's
// device and inode, as a second start names it.
export function handOverName(home) {
  const folder = statSync(join(home, '.local', 'share', bundleIdentifier), { bigint: true });
  return `vossel-rovaru/${userInfo().uid}/${folder.dev}/${folder.ino}`;
}

// How many connections to the socket `name` the kernel holds: accepted by the app, or made and
// still waiting for the app to take them (a frozen app takes none). The listening socket itself
// is left out. Fields of /proc/net/unix: Num RefCount Protocol Flags Type St Inode Path.
export function connectionsTo(name) {
  return readFileSync('/proc/net/unix', 'utf8').split('\n').filter((line) => {
    const fields = line.trim().split(/\s+/);
    return fields[7] === `@${name}` && fields[5] !== '01';
  }).length;
}

// The page's listener for links of the app's scheme, which keeps every link it hears in order;
// `road` 'app' listens through the app object, 'event' by the event's own name.
export const listenForLinks = (driver, road = 'app') => driver.executeAsyncScript(`
  const [road, done] = arguments;
  window.__links = [];
  const keep = (url) => window.__links.push(url);
  const listening = road === 'app'
    ? window.__VOSSEL__.app.registerListener('open-url', (payload) => keep(payload.url))
    : window.__VOSSEL__.event.listen('app:open-url', ({ payload }) => keep(payload.url));
  listening.then(() => done('listening'), (message) => done(String(message)));`, road);

export const heardLinks = (driver) => driver.executeScript('return window.__links ?? null');

// Waits until the page has heard `count` links, or for `timeoutMs` from now.
export async function waitForLinks(driver, count, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let heard = await heardLinks(driver);
  while ((heard?.length ?? 0) < count && Date.now() < deadline) {
    await sleep(50);
    heard = await heardLinks(driver);
  }
  return heard;
}

// A program that holds connections to the socket `name` for this process (see hand_over_peer.py).
// `open(text)` resolves, once connected, with an entry that records what the app sent back and
// when the app closed it (null while open), and can `send` more or `close` it; `stop()` ends
// the program and with it every connection.
export function handOverPeer(name) {
  const child = spawn('/usr/bin/python3', [join(here, 'hand_over_peer.py'), name], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  // Writes after the program has ended (a connection closed during clean-up) go nowhere.
  child.stdin.on('error', () => {});
  const entries = new Map();
  let next = 0;
  const hex = (text) => (text ? Buffer.from(text).toString('hex') : '-');
  createInterface({ input: child.stdout }).on('line', (line) => {
    const [event, id, rest = ''] = line.split(' ');
    const entry = entries.get(id);
    if (!entry) return;
    if (event === 'opened') entry.opened(entry);
    if (event === 'failed') entry.failed(new Error(`cannot connect to the hand-over socket: ${line}`));
    if (event === 'data') entry.answer += Buffer.from(rest, 'hex').toString();
    if (event === 'closed' && !entry.closedByUs) {
      entry.closedAt = Date.now();
      entry.onClose?.();
    }
  });
  return {
    open(text = '') {
      const id = String(next++);
      return new Promise((opened, failed) => {
        const entry = {
          answer: '', openedAt: null, closedAt: null, closedByUs: false, onClose: null,
          opened: () => { entry.openedAt = Date.now(); opened(entry); },
          failed,
          send: (more) => child.stdin.write(`send ${id} ${hex(more)}\n`),
          close: () => {
            entry.closedByUs = true;
            child.stdin.write(`close ${id}\n`);
          },
        };
        entries.set(id, entry);
        child.stdin.write(`open ${id} ${hex(text)}\n`);
      });
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

// Keeps `count` connections that never send a byte open to the socket `name`, as a hostile
// program would: each one the app closes is opened again after `reopenMs`. Resolves once the
// first `count` are connected; `stop()` ends them all.
export async function holdSilentConnections(name, count, { reopenMs = 20 } = {}) {
  const peer = handOverPeer(name);
  let holding = true;
  const stats = { opened: 0, closedByApp: 0 };
  const hold = async () => {
    const entry = await peer.open();
    stats.opened += 1;
    entry.onClose = () => {
      stats.closedByApp += 1;
      if (holding) sleep(reopenMs).then(() => (holding ? hold() : undefined)).catch(() => {});
    };
  };
  try {
    // An app that no longer takes connections leaves the later ones waiting for room.
    const allOpen = Promise.all(Array.from({ length: count }, hold));
    let timer;
    const late = new Promise((done, failed) => {
      timer = setTimeout(() => failed(new Error(`the app did not take ${count} connections within 10 s`)), 10000);
    });
    await Promise.race([allOpen, late]).finally(() => clearTimeout(timer));
  } catch (error) {
    peer.stop();
    throw error;
  }
  return {
    stats,
    stop() {
      holding = false;
      peer.stop();
    },
  };
}
