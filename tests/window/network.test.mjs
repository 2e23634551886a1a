// The window tests, and every app they start, reach nothing beyond loopback. Run as root,
// run.sh puts them in a network namespace whose one interface is loopback; every app gets a
// web-app origin on loopback from the harness, which refuses to start one without.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readlinkSync } from 'node:fs';
import { connect } from 'node:net';
import {
  isLoopbackOrigin, launch, leaveStartPage, localPage, noWebApp, startStandIn,
} from './harness.mjs';

const network = process.env.VOSSEL_WINDOW_NETWORK;

// Whether a TCP connection to `host`:`port` is made within `ms`: 'connected', or how it failed.
const tryConnect = (host, port, ms) => new Promise((done) => {
  const socket = connect({ host, port });
  const timer = setTimeout(() => { socket.destroy(); done('timed out'); }, ms);
  socket.on('connect', () => { clearTimeout(timer); socket.destroy(); done('connected'); });
  socket.on('error', (error) => { clearTimeout(timer); done(error.code); });
});

test('the tests run where loopback is the only network', { skip: network === 'loopback' ? false : `run.sh made no namespace here (${network ?? 'not run through run.sh'})` }, async () => {
  // The interfaces of this process's own network namespace (sysfs may show another's).
  const interfaces = readFileSync('/proc/self/net/dev', 'utf8').split('\n').slice(2)
    .map((line) => line.split(':')[0].trim()).filter(Boolean);
  assert.deepEqual(interfaces, ['lo']);
  // An address beyond loopback, the kind a resolver lives at, is not reached.
  assert.notEqual(await tryConnect('10.255.255.53', 53, 1000), 'connected');
  assert.notEqual(await tryConnect('192.0.2.1', 443, 1000), 'connected');
  // And loopback works: the stand-ins and the driver live there.
  const standIn = await startStandIn();
  try {
    assert.equal(await tryConnect('127.0.0.1', standIn.port, 5000), 'connected');
  } finally {
    await standIn.close();
  }
});

test('an app started without a stand-in gets a web-app origin on loopback, and none other is taken', async () => {
  assert.equal(isLoopbackOrigin(noWebApp.origin), true);
  for (const origin of ['https://app.vosselrovaru.example', 'https://10.0.0.1:443', '']) {
    await assert.rejects(launch({ webApp: { origin } }), /must get a web-app origin on loopback/, origin);
  }
  await assert.rejects(launch({ webApp: noWebApp, secondary: { host: 'www.vosselrovaru.example' } }),
    /must get a secondary host on loopback/);
  // Nothing answers there, so the start page gives way to the offline page at once; the app
  // shares the tests' network.
  const run = await launch();
  try {
    assert.equal((await leaveStartPage(run.driver)).url, localPage('offline.html'));
    assert.equal(readlinkSync(`/proc/${run.appPid()}/ns/net`), readlinkSync('/proc/self/ns/net'));
  } finally {
    await run.close();
  }
});
