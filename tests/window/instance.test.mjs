// One app per data folder: a second start on the same home hands over to the running app and
// ends, the command runner refuses to share the folder, and other homes stay apart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  app, appEnvironment, appVersion, isRunning, launch, leaveStartPage, makeHome, startStandIn, withWindowManager,
  xdotool,
} from './harness.mjs';
import {
  connectionsTo, giveUpMs, handOverName, handOverPeer, holdSilentConnections, listenForLinks, requestTimeMs,
  waitForLinks, waitingConnections,
} from './hand_over_support.mjs';
import { call } from './page_calls.mjs';

// Windows with the title on the display, of any process, or with `pid` of that process only. A
// process of an earlier test whose end the kernel has not finished yet may still show its window
// for a while, so a count that is about one app names its process.
const windowsTitled = (title, pid) => {
  try {
    const of = pid === undefined ? [] : ['--all', '--pid', pid];
    return xdotool('search', ...of, '--name', `^${title}$`).split('\n').filter(Boolean).length;
  } catch {
    return 0;  // xdotool search exits 1 when nothing matches
  }
};

function start(home, webApp, args = []) {
  const child = spawn(resolve(app), args, {
    env: { ...appEnvironment(home), VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  return { child, exited, stderr: () => stderr };
}

// Ends a start that may still run and waits until it has gone, window and all, so that nothing
// of it is left for the next test to see.
async function end(started) {
  if (!started) return;
  started.child.kill('SIGKILL');
  await started.exited;
}

test('a second start on the same home hands over and ends; another home gets its own window', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  // Both later starts are ended in the clean-up: a second start that fails to hand over keeps
  // running, and would hold the test file open until ctest's limit instead of failing it.
  let second;
  let other;
  try {
    await leaveStartPage(run.driver);
    assert.equal(windowsTitled('VOSSEL ROVARU', run.appPid()), 1);

    second = start(run.home, webApp);
    const code = await Promise.race([second.exited, sleep(8000, 'still running')]);
    assert.equal(code, 0, 'the second start ended at once, handing over');
    assert.equal(windowsTitled('VOSSEL ROVARU', run.appPid()), 1, 'the first app opened no second window');
    assert.ok(isRunning(run.appPid()), 'the first app is still running');
    assert.match(await run.driver.getCurrentUrl(), /^https:\/\//, 'the first app still answers');

    const runner = spawnSync(resolve(app, '..', 'vossel-invoke'), [], {
      env: appEnvironment(run.home),
      input: JSON.stringify({ cmd: 'get_offline_library', id: 1 }) + '\n',
      encoding: 'utf8',
    });
    assert.equal(runner.status, 75);
    assert.match(runner.stderr, /close it first/);

    other = start(makeHome(), webApp);
    const deadline = Date.now() + 15000;
    while (windowsTitled('VOSSEL ROVARU', other.child.pid) < 1 && Date.now() < deadline) await sleep(100);
    assert.equal(windowsTitled('VOSSEL ROVARU', other.child.pid), 1, 'a run on another home opened its own window');
  } finally {
    await end(second);
    await end(other);
    await run.close();
    await webApp.close();
  }
});

// Any local program of the user can connect to the hand-over socket and say nothing. The app
// reads the socket on its main loop, so a read that waited would freeze the window.
for (const count of [10, 100]) {
  test(`with ${count} silent hand-over connections held open, a page call answers and a second start hands over`, async () => {
    const webApp = await startStandIn();
    const run = await launch({ webApp });
    let silent;
    let second;
    try {
      await leaveStartPage(run.driver);
      silent = await holdSilentConnections(handOverName(run.home), count);
      // A main loop that waited on a silent connection would answer only once that one had run
      // out of time, and a frozen one would not answer WebDriver either: the wait has a bound.
      const answer = await Promise.race([
        call(run.driver, 'app.version'),
        sleep(requestTimeMs, 'no answer within the time a silent connection is given', { ref: false }),
      ]);
      assert.deepEqual(answer, { ok: appVersion });

      second = start(run.home, webApp);
      const code = await Promise.race([second.exited, sleep(15000, 'still running', { ref: false })]);
      assert.equal(code, 0, 'the second start handed over');
      assert.equal(windowsTitled('VOSSEL ROVARU', run.appPid()), 1, 'the first app opened no second window');
      assert.deepEqual(await call(run.driver, 'app.version'), { ok: appVersion });
      if (count > waitingConnections) {
        assert.ok(silent.stats.closedByApp > 0, 'connections beyond the bound were closed');
      }
    } finally {
      silent?.stop();
      await end(second);
      await run.close();
      await webApp.close();
    }
  });
}

// A running app that is slow to read its socket (a loaded machine, a paused process) still takes
// the request that waits there once it reads again. A second start therefore waits for its
// answer instead of sending the request a second time, so its links arrive once however late
// the app answers; one that gives up says so, and the app still takes its links, once. The app
// is frozen with SIGSTOP from the moment the second start has connected.
test('a second start hands over to a frozen app once, whether the app answers late or after the start gave up', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  const starts = [];
  let frozen;
  try {
    await leaveStartPage(run.driver);
    assert.equal(await listenForLinks(run.driver), 'listening');
    const name = handOverName(run.home);
    const rows = [
      // Twice the time a connection has for its request, which a second start also gave the
      // answer before it sent the request again.
      { link: 'vossel-rovaru://pack/late', until: () => sleep(2 * requestTimeMs), code: 0 },
      // Until the second start has given up, and a while past its bound if it does not.
      { link: 'vossel-rovaru://pack/given-up', until: (second) => Promise.race([second.exited, sleep(giveUpMs + 15000, null, { ref: false })]), code: 101 },
    ];
    for (const row of rows) {
      frozen = run.appPid();
      process.kill(frozen, 'SIGSTOP');
      let second;
      try {
        second = start(run.home, webApp, [row.link]);
        starts.push(second);
        const deadline = Date.now() + 15000;
        while (connectionsTo(name) === 0 && Date.now() < deadline) await sleep(20);
        assert.equal(connectionsTo(name), 1, `${row.link}: the second start connected once`);
        await row.until(second);
      } finally {
        process.kill(frozen, 'SIGCONT');
        frozen = undefined;
      }
      const code = await Promise.race([second.exited, sleep(15000, 'still running', { ref: false })]);
      assert.equal(code, row.code, `${row.link}: ${second.stderr()}`);
      if (row.code !== 0) {
        assert.match(second.stderr(), /Vossel Rovaru desktop app is already running for \//);
      }
    }
    // The links arrive in the order they were sent, so a link sent twice would show before this
    // last one.
    const last = start(run.home, webApp, ['vossel-rovaru://pack/last']);
    starts.push(last);
    assert.equal(await Promise.race([last.exited, sleep(15000, 'still running', { ref: false })]), 0);
    assert.deepEqual(await waitForLinks(run.driver, 3),
      ['vossel-rovaru://pack/late', 'vossel-rovaru://pack/given-up', 'vossel-rovaru://pack/last']);
  } finally {
    if (frozen) process.kill(frozen, 'SIGCONT');
    for (const started of starts) await end(started);
    await run.close();
    await webApp.close();
  }
});

test('each hand-over connection is read within its bounds of time and size', async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  let peer;
  try {
    await leaveStartPage(run.driver);
    peer = handOverPeer(handOverName(run.home));
    const rows = [
      { name: 'nothing', send: '', answer: '' },
      { name: 'not the request', send: 'activate?', answer: '' },
      { name: 'a longer word', send: 'activated\n', answer: '' },
      { name: 'the request', send: 'activate\n', answer: 'ok\n' },
      { name: 'the request a byte at a time', send: 'activate\n', byteMs: 40, answer: 'ok\n' },
    ];
    const outcomes = await Promise.all(rows.map(async (row) => {
      const entry = await peer.open(row.byteMs ? '' : row.send);
      if (row.byteMs) {
        for (const byte of row.send) {
          await sleep(row.byteMs);
          entry.send(byte);
        }
      }
      while (entry.closedAt === null && Date.now() - entry.openedAt < 5 * requestTimeMs) await sleep(20);
      return { name: row.name, answer: entry.answer, closed: entry.closedAt !== null };
    }));
    assert.deepEqual(outcomes, rows.map((row) => ({ name: row.name, answer: row.answer, closed: true })));

    // One connection more than may wait closes the one that has waited longest, before its time.
    // All are opened at once, in order, so that the one more follows the oldest by far less than
    // the oldest's own time, however slowly this process hears of each connection.
    const waiting = await Promise.all(Array.from({ length: waitingConnections + 1 }, () => peer.open()));
    const [oldest] = waiting;
    while (oldest.closedAt === null && Date.now() - oldest.openedAt < 5 * requestTimeMs) await sleep(10);
    assert.ok(oldest.closedAt !== null && oldest.closedAt - oldest.openedAt < requestTimeMs / 2,
      `the oldest was closed ${oldest.closedAt - oldest.openedAt} ms after it was opened`);
  } finally {
    peer?.stop();
    await run.close();
    await webApp.close();
  }
});

// The window as the window manager keeps it: mapped or not, and marked hidden (minimized) or not.
function windowState(id) {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const state = execFileSync('xprop', ['-id', id, '_NET_WM_STATE'], { encoding: 'utf8' });
  return { mapped: /Map State: IsViewable/.test(info), hidden: state.includes('_NET_WM_STATE_HIDDEN') };
}

async function waitForState(id, wanted, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let state = windowState(id);
  while (JSON.stringify(state) !== JSON.stringify(wanted) && Date.now() < deadline) {
    await sleep(50);
    state = windowState(id);
  }
  return state;
}

test('a second start brings a minimized first window back on screen', () => withWindowManager(async () => {
  const webApp = await startStandIn();
  const run = await launch({ webApp });
  let second;
  try {
    await leaveStartPage(run.driver);
    const [id] = xdotool('search', '--all', '--pid', run.appPid(), '--name', '^VOSSEL ROVARU$').split('\n');
    const shown = { mapped: true, hidden: false };
    const minimized = { mapped: false, hidden: true };
    assert.deepEqual(await waitForState(id, shown), shown);
    xdotool('windowminimize', id);
    assert.deepEqual(await waitForState(id, minimized), minimized, 'the window manager minimized it');

    second = start(run.home, webApp);
    const code = await Promise.race([second.exited, sleep(15000, 'still running', { ref: false })]);
    assert.equal(code, 0, 'the second start handed over');
    assert.deepEqual(await waitForState(id, shown), shown, 'the first window is on screen again');
  } finally {
    await end(second);
    await run.close();
    await webApp.close();
  }
}));

test('a home whose app was killed can be started again at once', async () => {
  const webApp = await startStandIn();
  const home = makeHome();
  const first = start(home, webApp);
  try {
    const deadline = Date.now() + 15000;
    while (windowsTitled('VOSSEL ROVARU', first.child.pid) < 1 && Date.now() < deadline) await sleep(100);
    first.child.kill('SIGKILL');
    await first.exited;
    const run = await launch({ webApp, home });
    try {
      await leaveStartPage(run.driver);
      assert.ok(isRunning(run.appPid()));
    } finally {
      await run.close();
    }
  } finally {
    first.child.kill('SIGKILL');
    await webApp.close();
  }
});
