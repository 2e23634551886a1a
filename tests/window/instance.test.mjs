// One app per data folder: a second start on the same home hands over to the running app and
// ends, the command runner refuses to share the folder, and other homes stay apart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { app, appEnvironment, isRunning, launch, leaveStartPage, makeHome, startStandIn, xdotool } from './harness.mjs';

const windowsTitled = (title) => {
  try {
    return xdotool('search', '--name', `^${title}$`).split('\n').filter(Boolean).length;
  } catch {
    return 0;  // xdotool search exits 1 when nothing matches
  }
};

function start(home, webApp) {
  const child = spawn(resolve(app), [], {
    env: { ...appEnvironment(home), VOSSEL_TEST_WEBAPP_ORIGIN: webApp.origin },
    stdio: 'ignore',
  });
  const exited = new Promise((done) => child.once('exit', (code) => done(code)));
  return { child, exited };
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
    assert.equal(windowsTitled('VOSSEL ROVARU'), 1);

    second = start(run.home, webApp);
    const code = await Promise.race([second.exited, sleep(8000, 'still running')]);
    assert.equal(code, 0, 'the second start ended at once, handing over');
    assert.equal(windowsTitled('VOSSEL ROVARU'), 1, 'no second window');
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
    while (windowsTitled('VOSSEL ROVARU') < 2 && Date.now() < deadline) await sleep(100);
    assert.equal(windowsTitled('VOSSEL ROVARU'), 2, 'a run on another home opened its own window');
  } finally {
    second?.child.kill('SIGKILL');
    other?.child.kill('SIGKILL');
    await run.close();
    await webApp.close();
  }
});

test('a home whose app was killed can be started again at once', async () => {
  const webApp = await startStandIn();
  const home = makeHome();
  const first = start(home, webApp);
  try {
    const deadline = Date.now() + 15000;
    while (windowsTitled('VOSSEL ROVARU') < 1 && Date.now() < deadline) await sleep(100);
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
