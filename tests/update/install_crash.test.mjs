// Kills the installer at random moments of a real install and checks that the installed app then
// starts as exactly one of the two versions, whole: its program reports that version, and the
// tree that `current` names equals that version's tree byte for byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  layInstallation, makeArchive, makeKey, makeReleaseTree, program, reportedVersion, sign, treeDigest,
} from './release_kit.mjs';

const { VOSSEL_APP: app, VOSSEL_APP_NEXT: next, VOSSEL_UPDATE_DRIVER: driver } = process.env;
const kills = Number(process.env.VOSSEL_INSTALL_KILLS ?? 32);

test(`an install killed at ${kills} random moments leaves one whole version`, async () => {
  assert.ok(app && next && driver, 'VOSSEL_APP, VOSSEL_APP_NEXT and VOSSEL_UPDATE_DRIVER must be set');
  const scratch = mkdtempSync(join(tmpdir(), 'vossel-install-crash-'));
  try {
    const oldTree = makeReleaseTree(join(scratch, 'tree-old'), app, '0.1.21');
    const newTree = makeReleaseTree(join(scratch, 'tree-new'), next, '0.2.0');
    const expected = {
      'vossel-rovaru 0.1.21': treeDigest(oldTree),
      'vossel-rovaru 0.2.0': treeDigest(newTree),
    };
    const archive = makeArchive(newTree, join(scratch, 'vossel-rovaru-0.2.0.tar.gz'));
    const key = makeKey(scratch, 'release');
    sign(key, archive);
    const root = join(scratch, 'lib/vossel-rovaru');
    const install = (entryPoint) => spawn(driver,
      ['install', entryPoint, archive, `${archive}.minisig`, key.pub, '0.2.0'], { stdio: 'ignore' });
    const exited = (child) => new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));

    // How long one whole install takes, from the start of the installer to its end.
    const entryPoint = layInstallation(root, oldTree, '0.1.21');
    const started = performance.now();
    assert.deepEqual(await exited(install(entryPoint)), { code: 0, signal: null });
    const whole = performance.now() - started;
    assert.equal(reportedVersion(entryPoint), 'vossel-rovaru 0.2.0');

    const seen = { 'vossel-rovaru 0.1.21': 0, 'vossel-rovaru 0.2.0': 0 };
    for (let run = 0; run < kills; run += 1) {
      layInstallation(root, oldTree, '0.1.21');
      const child = install(entryPoint);
      const end = exited(child);
      // Half again the whole install's length, so that some kills land after it has finished.
      await sleep(Math.random() * whole * 1.5);
      child.kill('SIGKILL');
      await end;
      const version = reportedVersion(entryPoint);
      assert.ok(version in expected, `run ${run}: the app reported ${version}`);
      assert.deepEqual(treeDigest(join(root, 'current')), expected[version], `run ${run}: the tree of ${version} is not whole`);
      seen[version] += 1;
      // Every fourth time the kill came before the switch, a later install finishes the job over
      // whatever the kill left behind.
      if (run % 4 === 0 && version === 'vossel-rovaru 0.1.21') {
        assert.deepEqual(await exited(install(entryPoint)), { code: 0, signal: null });
        assert.equal(reportedVersion(entryPoint), 'vossel-rovaru 0.2.0');
        assert.deepEqual(treeDigest(join(root, 'current')), expected['vossel-rovaru 0.2.0']);
        assert.deepEqual(readdirSync(root).sort(), ['current', 'versions']);
      }
    }
    console.log(`whole install ${whole.toFixed(0)} ms; after ${kills} kills:`, seen);
    // Kills spread over the whole install: some stopped it before the switch, some after.
    assert.ok(seen['vossel-rovaru 0.1.21'] > 0 && seen['vossel-rovaru 0.2.0'] > 0, JSON.stringify(seen));
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
