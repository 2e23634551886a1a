// Links of the app's scheme: opened while the app runs, a link reaches the page through the
// hand-over; one that starts the app waits until the page listens. Each is delivered once, and
// nothing else on the command line reaches a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { app, appEnvironment, launch, leaveStartPage, startStandIn } from './harness.mjs';
import {
  handOverName, handOverPeer, heardLinks, listenForLinks, requestTimeMs, waitForLinks,
} from './hand_over_support.mjs';

const longestLink = 2048;

// A start of the app as a desktop's opener makes it: the program with the link as its argument.
// `printf` appends one argument made by the shell's printf, for bytes that are no UTF-8, which
// Node cannot pass.
function start(home, webApp, args, { printf } = {}) {
  const script = printf === undefined ? 'exec "$@"' : `exec "$@" "$(printf '${printf}')"`;
  const child = spawn('/bin/sh', ['-c', script, 'sh', resolve(app), ...args], {
    env: { ...appEnvironment(home), VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  return { child, exited, stderr: () => stderr, at: Date.now() };
}

test('a link opened while the app runs reaches the page once; other arguments and bad links do not', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  const starts = [];
  let peer;
  try {
    await leaveStartPage(run.driver);
    assert.equal(await listenForLinks(run.driver), 'listening');

    const opened = start(run.home, webApp, ['vossel-rovaru://pack/123']);
    starts.push(opened);
    assert.equal(await Promise.race([opened.exited, sleep(15000, 'still running', { ref: false })]), 0);
    assert.deepEqual(await waitForLinks(run.driver, 1), ['vossel-rovaru://pack/123']);

    // One start with everything that must not reach the page around one link that must.
    const hostile = start(run.home, webApp, [
      'https://app.vosselrovaru.example/pack/1',
      '--devtools',
      '/etc/passwd',
      `vossel-rovaru://${'x'.repeat(longestLink)}`,
      'vossel-rovaru://pack/1\nactivate',
      'vossel-rovaru:',
      'VOSSEL-ROVARU://pack/456?from=mail#top',
    ], { printf: 'vossel-rovaru://\\377\\376' });
    starts.push(hostile);
    assert.equal(await Promise.race([hostile.exited, sleep(15000, 'still running', { ref: false })]), 0);
    assert.deepEqual(await waitForLinks(run.driver, 2), ['vossel-rovaru://pack/123', 'vossel-rovaru://pack/456?from=mail#top']);
    assert.match(hostile.stderr(), /Left out a link longer than 2048 bytes/);
    assert.equal(hostile.stderr().match(/Left out a link that is not UTF-8/g)?.length, 3, hostile.stderr());

    // Another program of the user on the socket itself: a request whose link is not one of the
    // app's is closed unanswered, and one that is gets its answer.
    peer = handOverPeer(handOverName(run.home));
    const rows = [
      { name: 'a web link', send: 'activate 1\nhttps://x.example/\n', answer: '' },
      { name: 'a count without its link', send: 'activate 2\nvossel-rovaru://raw/0\n', answer: '' },
      { name: 'a link too long', send: `activate 1\nvossel-rovaru:${'y'.repeat(longestLink)}\n`, answer: '' },
      { name: 'a link of the app', send: 'activate 1\nvossel-rovaru://raw/1\n', answer: 'ok\n' },
    ];
    const outcomes = [];
    for (const row of rows) {
      const entry = await peer.open(row.send);
      while (entry.closedAt === null && Date.now() - entry.openedAt < 3 * requestTimeMs) await sleep(20);
      outcomes.push({ name: row.name, answer: entry.answer });
    }
    assert.deepEqual(outcomes, rows.map(({ name, answer }) => ({ name, answer })));
    assert.deepEqual(await waitForLinks(run.driver, 3),
      ['vossel-rovaru://pack/123', 'vossel-rovaru://pack/456?from=mail#top', 'vossel-rovaru://raw/1']);

    // Nothing arrives twice.
    await sleep(500);
    assert.equal((await heardLinks(run.driver)).length, 3);
  } finally {
    peer?.stop();
    for (const { child } of starts) child.kill('SIGKILL');
    await run.close();
    await webApp.close();
  }
});

test('a link that starts the app waits until the page listens, and is delivered once', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp, args: ['vossel-rovaru://pack/start', 'https://elsewhere.example/'] });
  const starts = [];
  try {
    await leaveStartPage(run.driver);
    // The page opens its event stream for another event and stays a while without listening for
    // links: the link is kept for it rather than sent on that stream, where no handler hears it.
    assert.equal(await run.driver.executeAsyncScript(`
      const done = arguments[0];
      window.__VOSSEL__.event.listen('window:moved', () => {}).then(() => done('open'), (message) => done(String(message)));`), 'open');
    await sleep(1000);
    const listenedAt = Date.now();
    assert.equal(await listenForLinks(run.driver), 'listening');
    assert.deepEqual(await waitForLinks(run.driver, 1), ['vossel-rovaru://pack/start'],
      `within 10 s of listening at ${listenedAt}`);
    await sleep(500);
    assert.deepEqual(await heardLinks(run.driver), ['vossel-rovaru://pack/start'], 'only once');

    // After a reload the page listens again, by the event's own name this time: the link that
    // was delivered stays delivered, and a new one reaches this road too.
    await run.driver.navigate().refresh();
    await run.driver.wait(async () => (await run.driver.executeScript('return document.readyState')) === 'complete', 10000);
    assert.equal(await listenForLinks(run.driver, 'event'), 'listening');
    await sleep(500);
    assert.deepEqual(await heardLinks(run.driver), []);
    const opened = start(run.home, webApp, ['vossel-rovaru://pack/later']);
    starts.push(opened);
    assert.equal(await Promise.race([opened.exited, sleep(15000, 'still running', { ref: false })]), 0);
    assert.deepEqual(await waitForLinks(run.driver, 1), ['vossel-rovaru://pack/later']);
  } finally {
    for (const { child } of starts) child.kill('SIGKILL');
    await run.close();
    await webApp.close();
  }
});

test('a link opened while the page has not listened yet waits for it', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  let opened;
  try {
    await leaveStartPage(run.driver);
    opened = start(run.home, webApp, ['vossel-rovaru://pack/early']);
    assert.equal(await Promise.race([opened.exited, sleep(15000, 'still running', { ref: false })]), 0);
    await sleep(500);
    assert.equal(await listenForLinks(run.driver), 'listening');
    assert.deepEqual(await waitForLinks(run.driver, 1), ['vossel-rovaru://pack/early']);
  } finally {
    opened?.child.kill('SIGKILL');
    await run.close();
    await webApp.close();
  }
});
