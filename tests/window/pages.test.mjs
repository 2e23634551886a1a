// The local pages as the window serves them: their policy header, which inline scripts may run,
// and which page answers which path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { launch, leaveStartPage, localPage, startStandIn } from './harness.mjs';

// Starts the app on its offline page (the web app answers 503), where every test here begins.
async function onOfflinePage(body) {
  const webApp = await startStandIn();
  webApp.favicon.status = 503;
  const run = await launch({ webApp });
  try {
    assert.equal((await leaveStartPage(run.driver)).url, localPage('offline.html'));
    await body(run.driver, webApp);
  } finally {
    await run.close();
    await webApp.close();
  }
}

// Fetches a local page from inside the window: its text and its policy header.
const fetchLocal = (driver, path) => driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  fetch(arguments[0]).then(async (r) => done({
    status: r.status, policy: r.headers.get('Content-Security-Policy'), html: await r.text() }),
    (e) => done({ error: String(e) }));`, localPage(path));

const directives = (policy) => new Map(policy.split('; ').map((d) => {
  const [name, ...sources] = d.split(' ');
  return [name, sources];
}));

const inlineScripts = (html) => [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
const digestOf = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;

test('the pages with a script carry a policy that allows exactly that script and a fresh style nonce', async () => {
  await onOfflinePage(async (driver, webApp) => {
    for (const path of ['bootstrap.html', 'offline.html']) {
      const first = await fetchLocal(driver, path);
      const second = await fetchLocal(driver, path);
      assert.equal(first.status, 200, path);
      const policy = directives(first.policy);
      // The page's own script and its title bar's.
      const scripts = inlineScripts(first.html);
      assert.equal(scripts.length, 2, `${path} has two inline scripts`);
      const scriptSources = policy.get('script-src');
      assert.deepEqual(scriptSources.filter((s) => s.startsWith("'sha256-")).sort(), scripts.map(digestOf).sort(), path);
      assert.ok(scriptSources.includes(`https://${new URL(webApp.origin).host}`), 'the web app may serve scripts');
      assert.deepEqual(policy.get('frame-ancestors'), ["'none'"]);

      const nonce = first.html.match(/<style nonce="([^"]+)"/)[1];
      assert.ok(policy.get('style-src').includes(`'nonce-${nonce}'`), `${path} style nonce is in style-src`);
      assert.notEqual(second.html.match(/<style nonce="([^"]+)"/)[1], nonce, 'each answer gets its own nonce');
    }
  });
});

test('an inline script added to a page after packing does not run where the page has a digest', async () => {
  await onOfflinePage(async (driver) => {
    const inject = () => driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__injectedRan = true;';
      document.body.append(script);
      setTimeout(() => done({ ran: window.__injectedRan === true, violations }), 300);`);

    const blocked = await inject();
    assert.equal(blocked.ran, false);
    assert.ok(blocked.violations.some((d) => d.startsWith('script-src')), JSON.stringify(blocked.violations));

    // The index page carries no script of its own, so no digest switches 'unsafe-inline' off:
    // the same injection runs there, which shows that the check above can see a script run.
    await driver.get(localPage('index.html'));
    assert.deepEqual(await inject(), { ran: true, violations: [] });
  });
});

test('"/offline" serves the offline page and an unknown path the index page', async () => {
  await onOfflinePage(async (driver) => {
    const cases = [
      ['offline', 'VOSSEL ROVARU — Offline', true],
      ['offline.html', 'VOSSEL ROVARU — Offline', true],
      ['no/such/page', 'VOSSEL ROVARU', false],
      ['sounds.html', 'VOSSEL ROVARU', false],
    ];
    for (const [path, title, hasContent] of cases) {
      await driver.get(localPage(path));
      assert.equal(await driver.getTitle(), title, path);
      const body = await driver.executeScript('return document.body.innerHTML.trim()');
      assert.equal(body !== '', hasContent, `${path} body: ${body.slice(0, 80)}`);
    }
    const index = await fetchLocal(driver, 'index.html');
    const unknown = await fetchLocal(driver, 'no/such/page');
    assert.equal(unknown.html, index.html);
  });
});
