#!/usr/bin/env node
// The candidate roads for large bodies, side by side in one run (see transport_probe.c): the
// custom scheme, a loopback HTTPS server inside the UI process, the same over plain HTTP, and a
// reference HTTPS server in another process (Node's), all reached from a page on an https origin.
//
//   node bench/window/transport_probe.mjs [MiB ...]        (default: 1 10 100)
//
// Prints the median page-observed time of each road and size (fetch to the whole body in an
// ArrayBuffer for a GET; fetch to the reply for a POST of a Uint8Array), with the load average.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ensureDisplay, loadText, root } from './common.mjs';

ensureDisplay(fileURLToPath(import.meta.url));

const sizes = process.argv.slice(2).length > 0 ? process.argv.slice(2).map(Number) : [1, 10, 100];
const probe = process.env.VOSSEL_TRANSPORT_PROBE ?? `${root}/build/test/vossel-transport-probe`;

const scratch = mkdtempSync(join(tmpdir(), 'vossel-probe-'));
const cert = join(scratch, 'cert.pem');
const key = join(scratch, 'key.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
  '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
  '-keyout', key, '-out', cert], { stdio: 'ignore' });

// The reference: the same bytes from a server in another process, as the web app's own server
// on loopback would send them.
const largest = Math.max(...sizes) * 1048576;
const payload = Buffer.alloc(largest);
for (let i = 0; i < largest; ++i) payload[i] = (i * 2654435761) >>> 24;
const reference = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  const url = new URL(req.url, 'https://x');
  const headers = { 'Access-Control-Allow-Origin': req.headers.origin ?? '*', 'Cache-Control': 'no-store' };
  if (req.method === 'OPTIONS') return res.writeHead(204, headers).end();
  if (url.pathname === '/bytes') {
    const n = Math.min(Number(url.searchParams.get('n')), largest);
    return res.writeHead(200, { ...headers, 'Content-Type': 'application/octet-stream', 'Content-Length': n })
      .end(payload.subarray(0, n));
  }
  let received = 0;
  req.on('data', (chunk) => { received += chunk.length; });
  req.on('end', () => res.writeHead(200, { ...headers, 'Content-Type': 'text/plain' }).end(String(received)));
});
await new Promise((done) => reference.listen(0, '127.0.0.1', done));

const loadBefore = loadText();
const child = spawn('taskset', ['-c', '0,1', probe, cert, key, ...sizes.map(String)], {
  env: { ...process.env, NO_AT_BRIDGE: '1', PROBE_REFERENCE: `https://127.0.0.1:${reference.address().port}` },
  stdio: ['ignore', 'pipe', 'inherit'],
});
let output = '';
child.stdout.on('data', (chunk) => { output += chunk; });
const status = await new Promise((done) => child.on('exit', done));
reference.close();
rmSync(scratch, { recursive: true, force: true });

const lines = output.split('\n').filter(Boolean).map((line) => JSON.parse(line)).filter((line) => !line.done);
const roads = [...new Set(lines.map((line) => line.road))];
console.log(`load average before ${loadBefore}, after ${loadText()}`);
console.log(`${'road'.padEnd(28)}${sizes.map((mib) => `${mib} MiB`.padStart(12)).join('')}`);
for (const road of roads) {
  const cells = sizes.map((mib) => {
    const line = lines.find((l) => l.road === road && l.mib === mib);
    if (!line) return '-';
    return line.error ? `failed` : `${(line.ms / 1000).toFixed(3)} s`;
  });
  console.log(`${road.padEnd(28)}${cells.map((cell) => cell.padStart(12)).join('')}`);
}
for (const line of lines.filter((l) => l.error)) console.log(`${line.road}, ${line.mib} MiB: ${line.error}`);
process.exit(status ?? 1);
