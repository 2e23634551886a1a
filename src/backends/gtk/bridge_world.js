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
  // The message road: streams and the bytes of byte calls, which the page's policy may forbid
  // it to fetch. A message arrives as a "vossel-road" event whose detail is "<id>\n<kind>\n"
  // and the kind's fields, one a line, the last of which may hold anything; it goes on with the
  // frame's origin last, and its reply's text goes back as it came, on "vossel-reply".
  const roadFields = { __proto__: null, open: 2, next: 1, ticket: 3, slice: 4, read: 2, raw: 1 };
  window.addEventListener('vossel-road', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string' || !mayCall()) return;
    const fields = [];
    let at = 0;
    for (let i = 0; i < 2; ++i) {
      const end = detail.indexOf('\n', at);
      if (end < 0) return;
      fields.push(detail.slice(at, end));
      at = end + 1;
    }
    const [id, kind] = fields.splice(0, 2);
    const count = roadFields[kind];
    if (count === undefined) return;
    for (let i = 1; i < count; ++i) {
      const end = detail.indexOf('\n', at);
      if (end < 0) return;
      fields.push(detail.slice(at, end));
      at = end + 1;
    }
    fields.push(detail.slice(at));
    event.preventDefault();
    handler.postMessage([kind, ...fields, self.origin]).then(
      (reply) => answer(id, reply),
      (error) => answer(id, `e${error && error.message ? error.message : error}`));
  });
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
