// The app built without the self-updater (-DVOSSEL_SELF_UPDATER=OFF), as a distribution's package
// is: every updater operation answers that it does not exist, and nothing asks the update host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launch, leaveStartPage, startStandIn } from './harness.mjs';

const withoutUpdater = process.env.VOSSEL_APP_NO_UPDATER;

test('without the self-updater every updater operation answers "Command updater.<operation> not found"',
  { skip: withoutUpdater ? false : 'VOSSEL_APP_NO_UPDATER names no build without the updater' }, async () => {
    const webApp = await startStandIn();
    const asked = [];
    webApp.routes.set('/api/desktop/update/latest.json', (req, res) => {
      asked.push(req.url);
      res.writeHead(404).end();
    });
    const run = await launch({ webApp, binary: withoutUpdater });
    try {
      await leaveStartPage(run.driver);
      const outcomes = await run.driver.executeAsyncScript(`const done = arguments[0];
        const updater = window.__VOSSEL__.updater;
        const settle = (call) => call.then((value) => ({ ok: value }), (message) => ({ err: String(message) }));
        Promise.all([settle(updater.check()), settle(updater.download(() => {})), settle(updater.install()),
          settle(updater.downloadAndInstall(() => {}))]).then(done);`);
      assert.deepEqual(outcomes, ['check', 'download', 'install', 'download_and_install']
        .map((name) => ({ err: `Command updater.${name} not found` })));
      assert.deepEqual(asked, [], 'the update endpoint was asked');
      // Nor does it ever load the updater's network and archive libraries.
      const maps = readFileSync(`/proc/${run.appPid()}/maps`, 'utf8');
      assert.doesNotMatch(maps, /\/lib(curl\.so\.4|archive\.so\.13)/);
      // The rest of the bridge is there as in every build.
      assert.equal(await run.driver.executeAsyncScript(
        'window.__VOSSEL__.app.version().then(arguments[0], arguments[0])'), '0.1.21');
    } finally {
      await run.close();
      await webApp.close();
    }
  });
