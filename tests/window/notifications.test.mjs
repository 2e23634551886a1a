// Desktop notifications through the page's standard Notification API: shown on the desktop's
// notification server for the permitted pages, refused for every other origin and frame, and a
// click on one brings the window up. The session bus and the notification server are the test's
// own: a private dbus-daemon and a stand-in server on it (notification_server.py).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import {
  here, launch, leaveStartPage, localPage, standInPage, startStandIn, waitForXWindow, withWindowManager,
  xdotool,
} from './harness.mjs';
import { call } from './page_calls.mjs';

// A session bus that lets anyone own any name and call anything, as a desktop session's does.
const busConfig = (socket) => `<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

// Gathers a child's standard output one line at a time; `next(match)` waits for the first line
// not yet taken for which `match` holds.
function lineReader(child, what) {
  const lines = [];
  let taken = 0;
  let buffered = '';
  child.stdout.setEncoding('utf8').on('data', (text) => {
    buffered += text;
    const parts = buffered.split('\n');
    buffered = parts.pop();
    lines.push(...parts.filter(Boolean));
  });
  return {
    lines,
    async next(match, timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const at = lines.findIndex((line, index) => index >= taken && match(line));
        if (at >= 0) {
          taken = at + 1;
          return lines[at];
        }
        if (Date.now() > deadline || child.exitCode !== null) {
          throw new Error(`${what} did not say what the test waited for; it said ${JSON.stringify(lines)}`);
        }
        await sleep(50);
      }
    },
  };
}

// Starts the bus and the stand-in server on it, runs `body({ address, server })`, and stops both.
// `server.notified()` waits for the next Notify call the server answers and gives its arguments;
// `server.click(id)` clicks that notification as a user would; `server.seen()` lists every
// notification shown so far.
async function withNotificationServer(body) {
  const folder = mkdtempSync(join(tmpdir(), 'vossel-bus-'));
  const configFile = join(folder, 'bus.conf');
  writeFileSync(configFile, busConfig(join(folder, 'socket')));
  const daemon = spawn('dbus-daemon', [`--config-file=${configFile}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const children = [daemon];
  try {
    const address = await lineReader(daemon, 'dbus-daemon').next((line) => line.startsWith('unix:'));
    const standIn = spawn('/usr/bin/python3', [join(here, 'notification_server.py')], {
      env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    children.push(standIn);
    const said = lineReader(standIn, 'the notification server');
    await said.next((line) => 'ready' in JSON.parse(line));
    const server = {
      notified: async () => JSON.parse(await said.next((line) => 'notify' in JSON.parse(line))).notify,
      seen: () => said.lines.map((line) => JSON.parse(line)).filter((said) => 'notify' in said).map((said) => said.notify),
      click: async (id) => {
        standIn.stdin.write(`click ${id}\n`);
        return JSON.parse(await said.next((line) => 'clicked' in JSON.parse(line) || 'unknown' in JSON.parse(line)));
      },
    };
    await body({ address, server });
  } finally {
    for (const child of children.reverse()) {
      if (child.exitCode === null) {
        child.kill();
        await new Promise((done) => child.once('exit', done));
      }
    }
    rmSync(folder, { recursive: true, force: true });
  }
}

// Asks for permission from the current frame as a page must, from a click of the user's (the
// engine answers "denied" to a request that no user gesture started), then tries to show a
// notification there whatever the answer. Gives the answer, the permission the page then reports
// and whether the notification was shown or failed.
async function requestAndShow(driver, title) {
  await driver.executeScript(`
    const [title] = arguments;
    window.__asked = new Promise((resolve) => {
      const button = document.createElement('button');
      button.id = 'ask-to-notify';
      button.textContent = 'Notify me';
      button.onclick = () => Notification.requestPermission().then(resolve);
      document.body.append(button);
    }).then(async (answer) => {
      const notification = new Notification(title, { body: 'Drums 01 finished downloading' });
      window.__clicks = window.__clicks || [];
      notification.onclick = () => window.__clicks.push(title);
      const shown = await new Promise((resolve) => {
        notification.onshow = () => resolve('shown');
        notification.onerror = () => resolve('error');
      });
      return { answer, permission: Notification.permission, shown };
    });`, title);
  await driver.findElement(By.id('ask-to-notify')).click();
  return driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__asked.then(done, (error) => done({ thrown: String(error) }));`);
}

// The test's own stand-ins and an app whose session bus is the test's. The web app's host on
// another port and the site of the frame inside the web app are two origins, so that neither
// refusal rests on the other.
async function withApp(address, body) {
  const webApp = await startStandIn();
  const otherPort = await startStandIn();
  const frameSite = await startStandIn();
  webApp.pages.set('/frames',
    standInPage('Frames', `<iframe id="foreign" src="${frameSite.origin}/frame"></iframe>`));
  const run = await launch({ webApp, env: { DBUS_SESSION_BUS_ADDRESS: address } });
  try {
    await leaveStartPage(run.driver);
    await body({ driver: run.driver, webApp, otherPort });
  } finally {
    await run.close();
    for (const standIn of [webApp, otherPort, frameSite]) await standIn.close();
  }
}

const untilTrue = async (check, what, timeoutMs = 10000) => {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} within ${timeoutMs} ms`);
    await sleep(100);
  }
};

test('the web app and the local pages show notifications, and a click brings the minimized window up', async () => {
  await withNotificationServer(async ({ address, server }) => {
    await withApp(address, async ({ driver, webApp }) => {
      await withWindowManager(async () => {
        await driver.get(`${webApp.origin}/`);
        assert.deepEqual(await requestAndShow(driver, 'Pack ready'),
          { answer: 'granted', permission: 'granted', shown: 'shown' });
        const shown = await server.notified();
        assert.equal(shown.summary, 'Pack ready');
        assert.equal(shown.body, 'Drums 01 finished downloading');

        const window = await waitForXWindow('VOSSEL ROVARU');
        xdotool('windowminimize', '--sync', window);
        await untilTrue(async () => (await call(driver, 'window.isMinimized')).ok === true,
          'the window was not minimized');
        assert.deepEqual(await server.click(shown.id), { clicked: shown.id, action: shown.actions[0] });
        await untilTrue(async () => (await call(driver, 'window.isMinimized')).ok === false,
          'the click did not bring the window up');
        await untilTrue(async () => (await call(driver, 'window.isFocused')).ok === true,
          'the click did not give the window the focus');
        // The page hears of the click too, through the notification's own click event.
        assert.deepEqual(await driver.executeScript('return window.__clicks'), ['Pack ready']);
      });

      await driver.get(localPage('offline.html'));
      assert.deepEqual(await requestAndShow(driver, 'Offline library ready'),
        { answer: 'granted', permission: 'granted', shown: 'shown' });
      assert.equal((await server.notified()).summary, 'Offline library ready');
    });
  });
});

test('another origin and a cross-origin frame inside the web app are refused, and nothing reaches the desktop', async (t) => {
  await withNotificationServer(async ({ address, server }) => {
    await withApp(address, async ({ driver, webApp, otherPort }) => {
      await t.test('the web app\'s host on another port', async () => {
        await driver.get(`${otherPort.origin}/`);
        assert.equal(await driver.getTitle(), 'Stand-in /');
        // The shell refuses the request, and the page then knows it is refused for good.
        assert.deepEqual(await requestAndShow(driver, 'From another port'),
          { answer: 'denied', permission: 'denied', shown: 'error' });
      });
      await t.test('a cross-origin frame inside the web app', async () => {
        await driver.get(`${webApp.origin}/frames`);
        await driver.switchTo().frame(await driver.findElement(By.id('foreign')));
        try {
          assert.equal(await driver.executeScript('return document.title'), 'Stand-in /frame');
          // The engine refuses a cross-origin frame's request itself, without asking the shell,
          // so the frame's permission stays undecided and still lets it show nothing.
          assert.deepEqual(await requestAndShow(driver, 'From a foreign frame'),
            { answer: 'denied', permission: 'default', shown: 'error' });
        } finally {
          await driver.switchTo().defaultContent();
        }
        // The page around the frame keeps its own permission.
        assert.deepEqual(await requestAndShow(driver, 'From the web app'),
          { answer: 'granted', permission: 'granted', shown: 'shown' });
      });
      // The web app's notification, shown last, is the first and only one the server got: the
      // refused ones never reached the bus.
      assert.equal((await server.notified()).summary, 'From the web app');
      assert.deepEqual(server.seen().map((shown) => shown.summary), ['From the web app']);
    });
  });
});
