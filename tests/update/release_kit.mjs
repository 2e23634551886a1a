// Real releases for the update tests: install trees laid out as the release archive lays them
// out, tar.gz archives made by tar, minisign keys and signatures made by the minisign command,
// and digests of whole trees to tell two versions apart byte for byte.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chmodSync, copyFileSync, lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';

export const program = 'bin/vossel-rovaru';

// A version's install tree: the program and the files a release carries beside it.
export function makeReleaseTree(tree, binary, version) {
  rmSync(tree, { recursive: true, force: true });
  mkdirSync(join(tree, 'bin'), { recursive: true });
  copyFileSync(binary, join(tree, program));
  chmodSync(join(tree, program), 0o755);
  mkdirSync(join(tree, 'share/applications'), { recursive: true });
  writeFileSync(join(tree, 'share/applications/vossel-rovaru.desktop'), `[Desktop Entry]\nName=VOSSEL ROVARU\nX-Version=${version}\n`);
  mkdirSync(join(tree, 'share/doc/vossel-rovaru'), { recursive: true });
  writeFileSync(join(tree, 'share/doc/vossel-rovaru/VERSION'), `${version}\n`);
  return tree;
}

// An installation of `tree` as version `version` under `root`: root/versions/<version> and the
// `current` link. Returns the path the app is started by.
export function layInstallation(root, tree, version) {
  rmSync(root, { recursive: true, force: true });
  mkdirSync(join(root, 'versions'), { recursive: true });
  execFileSync('cp', ['-a', tree, join(root, 'versions', version)]);
  symlinkSync(`versions/${version}`, join(root, 'current'));
  return join(root, 'current', program);
}

export function makeArchive(tree, archive, { extra = [] } = {}) {
  execFileSync('tar', ['-czf', archive, '-C', tree, '.', ...extra]);
  return archive;
}

export function makeKey(folder, name) {
  const pub = join(folder, `${name}.pub`);
  const sec = join(folder, `${name}.key`);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return { pub, sec, base64: readFileSync(pub).toString('base64') };
}

// The signature file's text: prehashed ("ED", minisign's default) or legacy ("Ed", -l). The
// trusted comment names the release as the release script writes it.
export function sign(key, file, {
  legacy = false, version = '0.2.0', platform = 'linux-x86_64', trustedComment = `vossel-rovaru ${version} ${platform}`,
} = {}) {
  const out = `${file}.minisig`;
  execFileSync('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', key.sec, '-m', file, '-x', out,
    '-t', trustedComment], { stdio: 'ignore' });
  return readFileSync(out, 'utf8');
}

export const base64 = (text) => Buffer.from(text).toString('base64');

// Every entry under `root`: type, permission bits and the SHA-256 of its content (a link's
// target for a link).
export function treeDigest(root, prefix = '') {
  const entries = {};
  for (const name of readdirSync(join(root, prefix)).sort()) {
    const relative = prefix ? `${prefix}/${name}` : name;
    const path = join(root, relative);
    const status = lstatSync(path);
    const mode = (status.mode & 0o7777).toString(8);
    if (status.isSymbolicLink()) {
      entries[relative] = `link ${readlinkSync(path)}`;
    } else if (status.isDirectory()) {
      entries[relative] = `dir ${mode}`;
      Object.assign(entries, treeDigest(root, relative));
    } else {
      entries[relative] = `file ${mode} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`;
    }
  }
  return entries;
}

// The version the installed program reports of itself.
export function reportedVersion(entryPoint) {
  return execFileSync(entryPoint, ['--version'], { encoding: 'utf8', timeout: 20000 }).trim();
}
