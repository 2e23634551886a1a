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
  // A call arrives as a "vossel-invoke" event whose detail is "<id>\n<arguments' JSON>\n<name>"
  // (the arguments' text holds no line break; the name may); its reply goes back as a
  // "vossel-reply" event whose detail is "<id>\n" followed by "o" and the value's JSON, or "e"
  // and the message. Both are dispatched at once, in the task that has the answer: a message
  // port would wait for a task of its own and double a small call's round trip. The shell reads
  // both texts strictly; anything else is not a call.
  const answer = (id, text) =>
    window.dispatchEvent(new CustomEvent('vossel-reply', { detail: `${id}\n${text}` }));
  window.addEventListener('vossel-invoke', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const idEnd = call.indexOf('\n');
    const argsEnd = idEnd < 0 ? -1 : call.indexOf('\n', idEnd + 1);
    if (argsEnd < 0 || !mayCall()) return;
    const id = call.slice(0, idEnd);
    const args = call.slice(idEnd + 1, argsEnd);
    const name = call.slice(argsEnd + 1);
    event.preventDefault();
    handler.postMessage([name, args]).then(
      (reply) => answer(id, reply),
      (error) => answer(id, `e${error && error.message ? error.message : error}`));
  });
})
