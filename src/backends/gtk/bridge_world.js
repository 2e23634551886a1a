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
  // The first `count` lines of `text` and then the rest, or null when it has fewer line breaks.
  const split = (text, count) => {
    const parts = [];
    let at = 0;
    for (let i = 0; i < count; ++i) {
      const end = text.indexOf('\n', at);
      if (end < 0) return null;
      parts.push(text.slice(at, end));
      at = end + 1;
    }
    parts.push(text.slice(at));
    return parts;
  };
  const send = (id, message) =>
    handler.postMessage(message).then(
      (reply) => answer(id, reply),
      (error) => answer(id, `e${error && error.message ? error.message : error}`));
  window.addEventListener('vossel-road', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string' || !mayCall()) return;
    const head = split(detail, 2);
    const count = head === null ? undefined : roadFields[head[1]];
    if (count === undefined) return;
    const fields = split(head[2], count - 1);
    if (fields === null) return;
    event.preventDefault();
    send(head[0], [head[1], ...fields, self.origin]);
  });
  window.addEventListener('vossel-invoke', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const parts = split(call, 2);
    if (parts === null || !mayCall()) return;
    const [id, args, name] = parts;
    event.preventDefault();
    send(id, [name, args]);
  });
})
