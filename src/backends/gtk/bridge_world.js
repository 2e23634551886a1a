// Runs in the bridge's own script world, apart from the page's scripts, which can neither see
// nor change anything defined here. It takes calls only in frames whose document's origin may
// call commands; the shell reads its messages as coming from such a frame.
((allowedOrigins) => {
  'use strict';
  // The document's own origin, not its URL's: a frame sandboxed without allow-same-origin (by
  // its attribute, by a sandboxing Content-Security-Policy, or a blob: document inside such a
  // frame) keeps the URL of a permitted origin while its origin is opaque ("null"). An
  // about:blank or about:srcdoc document shares its parent's origin, and with it what its parent
  // may do. Every call asks again, so that no document the window holds later inherits a
  // judgement made for another.
  const mayCall = () => allowedOrigins.includes(self.origin);
  if (!mayCall()) return;
  const handler = window.webkit.messageHandlers.vossel;
  // A call arrives as a "vossel-invoke" message event whose data is "<id>\n<arguments'
  // JSON>\n<name>" (the arguments' text holds no line break; the name may) and whose one port
  // takes the reply, "<id>\n" followed by "o" and the value's JSON, or "e" and the message. The
  // reply goes to that port, not to a listener on the window: `document.open()` takes every
  // listener off the window, the page's among them, and a call made before or after it must still
  // be answered. The shell reads both texts strictly; anything else is not a call.
  window.addEventListener('vossel-invoke', (event) => {
    const call = event.data;
    const port = event.ports && event.ports[0];
    if (typeof call !== 'string' || !port) return;
    const idEnd = call.indexOf('\n');
    const argsEnd = idEnd < 0 ? -1 : call.indexOf('\n', idEnd + 1);
    if (argsEnd < 0 || !mayCall()) return;
    const id = call.slice(0, idEnd);
    const args = call.slice(idEnd + 1, argsEnd);
    const name = call.slice(argsEnd + 1);
    event.preventDefault();
    const answer = (text) => port.postMessage(`${id}\n${text}`);
    handler.postMessage([name, args]).then(
      (reply) => answer(reply),
      (error) => answer(`e${error && error.message ? error.message : error}`));
  });
})
