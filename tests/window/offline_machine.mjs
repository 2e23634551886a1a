// Run inside a network namespace that has only loopback, where the webview reports the machine
// as offline. Starts the app against a stand-in that would answer the probe, and prints what the
// window showed as one JSON line.
import { launch, leaveStartPage, startStandIn } from './harness.mjs';

const webApp = await startStandIn();
const run = await launch({ webApp });
try {
  const { url } = await leaveStartPage(run.driver);
  const onLine = await run.driver.executeScript('return navigator.onLine');
  console.log(JSON.stringify({ url, onLine, probes: webApp.probes.length }));
} finally {
  await run.close();
  await webApp.close();
}
