// The command runner end to end: a real process, a real temporary home, JSON lines in and out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

const runner = process.env.VOSSEL_INVOKE;
if (!runner) throw new Error('VOSSEL_INVOKE must name the vossel-invoke binary');

function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'vossel-invoke-'));
  return { home, cleanup: () => rmSync(home, { recursive: true, force: true }) };
}

// Feeds the lines, closes standard input, and returns the reply lines parsed, in output order.
function run(home, lines) {
  return new Promise((resolve, reject) => {
    const child = spawn(runner, [], {
      env: { PATH: process.env.PATH, HOME: home },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      const text = Buffer.concat(chunks).toString('utf8');
      assert.ok(text === '' || text.endsWith('\n'), 'every reply line ends with a newline');
      resolve({ code, replies: text.split('\n').filter(Boolean).map((l) => JSON.parse(l)) });
    });
    child.stdin.end(lines.map((l) => (typeof l === 'string' ? l : JSON.stringify(l))).join('\n') + '\n');
  });
}

const byId = (replies) => Object.fromEntries(replies.map((r) => [r.id, r]));

test('answers every invocation once, echoes ids, and carries on after a bad line', async () => {
  const { home, cleanup } = freshHome();
  try {
    const { code, replies } = await run(home, [
      { cmd: 'get_download_folder', id: 1 },
      'this is not json',
      { cmd: 'Get_download_folder', id: 2 },
      { cmd: 'write_download_file', args: {}, id: 3 },
      { cmd: 'read_local_file_for_upload', args: { path: '  ' }, id: 4 },
      { cmd: 'read_local_file_for_upload', args: 'AAEC', id: 5 },
      { cmd: 'pick_download_folder', id: 6 },
      { args: {}, id: 7 },
    ]);
    assert.equal(code, 0);
    assert.equal(replies.length, 8);
    const r = byId(replies);
    assert.equal(r[1].ok, join(home, 'Downloads', 'Vossel Rovaru'));
    assert.equal(r[2].err, 'Command Get_download_folder not found');
    assert.equal(r[3].err,
      'invalid args `filename` for command `write_download_file`: command write_download_file missing required key filename');
    assert.equal(r[4].err, 'Empty path');
    assert.equal(r[5].err,
      'invalid args `path` for command `read_local_file_for_upload`: command read_local_file_for_upload expected a value for key path but the IPC call used a bytes payload');
    assert.equal(r[6].ok, null);
    assert.match(r[7].err, /cmd/);
    assert.ok(replies.some((x) => x.id === undefined && typeof x.err === 'string'));
    // The first use saved the default folder but created no folder.
    const settings = JSON.parse(readFileSync(
      join(home, '.local/share/example.vosselrovaru.desktop/vossel-settings.json'), 'utf8'));
    assert.equal(settings.download_folder, join(home, 'Downloads', 'Vossel Rovaru'));
    assert.equal(existsSync(join(home, 'Downloads', 'Vossel Rovaru')), false);
  } finally {
    cleanup();
  }
});

test('a sample written as a byte array reads back identical, and the library lists it', async () => {
  const { home, cleanup } = freshHome();
  try {
    const bytes = [...randomBytes(1 << 20)];
    const write = await run(home, [{ cmd: 'write_download_file', id: 'w', args: { filename: 'Kick 01.WAV', bytes } }]);
    const path = write.replies[0].ok;
    assert.equal(path, join(home, 'Downloads', 'Vossel Rovaru', 'Kick 01.WAV'));
    assert.deepEqual([...readFileSync(path)], bytes);

    const entry = {
      asset_id: 'A1', title: 'Kick One', filename: 'kick 01.wav', genre: 'Techno', bpm: 128,
      downloaded_at: '2026-01-02T03:04:05Z',
    };
    const { replies } = await run(home, [
      { cmd: 'register_offline_download', id: 'r', args: { entry } },
    ]);
    assert.deepEqual(replies, [{ id: 'r', ok: null }]);
    const after = await run(home, [
      { cmd: 'get_offline_library', id: 'g' },
      { cmd: 'read_local_file_for_upload', id: 'u', args: { path } },
      { cmd: 'start_file_drag', id: 'd', args: { path: path + '\n' } },
    ]);
    const r = byId(after.replies);
    assert.equal(r.g.ok.length, 1);
    assert.equal(r.g.ok[0].asset_id, 'A1');
    assert.equal(r.g.ok[0].path, path);
    assert.equal(r.g.ok[0].on_disk, true);
    assert.equal(r.u.ok.filename, 'Kick 01.WAV');
    assert.equal(r.u.ok.mime_type, 'audio/wav');
    assert.deepEqual(r.u.ok.bytes, bytes);
    assert.equal(r.d.ok, null);
  } finally {
    cleanup();
  }
});

test('a name or path holding a NUL is refused, and no file is written, read or dragged', async () => {
  const { home, cleanup } = freshHome();
  try {
    const folder = join(home, 'Downloads', 'Vossel Rovaru');
    const first = await run(home, [
      { cmd: 'write_download_file', id: 'w', args: { filename: 'evil.desktop\u0000.wav', bytes: [1, 2, 3] } },
    ]);
    assert.deepEqual(first.replies, [{ id: 'w', err: 'Invalid file name' }]);
    assert.equal(existsSync(folder), false);

    const kick = (await run(home, [
      { cmd: 'write_download_file', id: 'k', args: { filename: 'kick.wav', bytes: [7] } },
    ])).replies[0].ok;
    const { replies } = await run(home, [
      { cmd: 'read_local_file_for_upload', id: 'u', args: { path: kick + '\u0000.txt' } },
      { cmd: 'start_file_drag', id: 'd', args: { path: kick + '\u0000.txt' } },
    ]);
    const r = byId(replies);
    assert.equal(r.u.err, 'Invalid path');
    assert.equal(r.d.err, 'Invalid path');
    assert.deepEqual(readdirSync(folder), ['kick.wav']);
  } finally {
    cleanup();
  }
});

test('end of input waits for every reply of many concurrent calls', async () => {
  const { home, cleanup } = freshHome();
  try {
    mkdirSync(join(home, 'Downloads'), { recursive: true });
    const lines = [];
    for (let i = 0; i < 200; i++) {
      lines.push({ cmd: 'register_offline_download', id: i, args: { entry: {
        asset_id: `id-${i}`, title: `T${i}`, filename: `f${i}.wav`, downloaded_at: `2026-01-01T00:00:${String(i % 60).padStart(2, '0')}Z`,
      } } });
    }
    const { replies } = await run(home, lines);
    assert.equal(replies.length, 200);
    assert.deepEqual(new Set(replies.map((r) => r.id)).size, 200);
    assert.ok(replies.every((r) => r.ok === null));
    // Overlapping changes of the library must not drop one another.
    const library = await run(home, [{ cmd: 'get_offline_library', id: 0 }]);
    assert.equal(library.replies[0].ok.length, 200);
  } finally {
    cleanup();
  }
});

test('one runner at a time on a data folder; other homes stay apart', async () => {
  const first = freshHome();
  const other = freshHome();
  const stderr = [];
  // The first runner holds its data folder for as long as its input stays open.
  const holder = spawn(runner, [], {
    env: { PATH: process.env.PATH, HOME: first.home },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  try {
    const ready = new Promise((resolve) => holder.stdout.once('data', resolve));
    holder.stdin.write(JSON.stringify({ cmd: 'get_download_folder', id: 1 }) + '\n');
    await ready;

    const second = spawn(runner, [], { env: { PATH: process.env.PATH, HOME: first.home } });
    second.stderr.on('data', (chunk) => stderr.push(chunk));
    // The second runner refuses the folder as it starts and may end before it reads a byte of
    // its input, so the write can meet a closed pipe.
    second.stdin.on('error', () => {});
    second.stdin.end(JSON.stringify({ cmd: 'register_offline_download', id: 1, args: { entry: {
      asset_id: 'lost', title: 'T', filename: 'f.wav', downloaded_at: '2026-01-01T00:00:00Z' } } }) + '\n');
    const code = await new Promise((resolve) => second.on('close', resolve));
    assert.equal(code, 75);
    assert.match(Buffer.concat(stderr).toString(), /another process .* is using .*close it first/);

    const elsewhere = await run(other.home, [{ cmd: 'get_offline_library', id: 1 }]);
    assert.equal(elsewhere.code, 0);
    assert.deepEqual(elsewhere.replies[0].ok, []);

    holder.stdin.end();
    await new Promise((resolve) => holder.on('close', resolve));
    const after = await run(first.home, [{ cmd: 'get_offline_library', id: 1 }]);
    assert.equal(after.code, 0);
    // The refused runner wrote nothing.
    assert.deepEqual(after.replies[0].ok, []);
  } finally {
    holder.kill();
    first.cleanup();
    other.cleanup();
  }
});
