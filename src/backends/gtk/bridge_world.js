// Runs in the bridge's own script world, apart from the page's scripts, which can neither see
// nor change anything defined here. It takes calls only in frames whose origin may call
// commands; the shell reads its messages as coming from such a frame.
((allowedOrigins) => {
  'use strict';
  if (!allowedOrigins.includes(window.location.origin)) return;
  const handler = window.webkit.messageHandlers.vossel;
  const answer = (id, text) =>
    window.dispatchEvent(new CustomEvent('vossel-reply', { detail: `${id}\n${text}` }));
  window.addEventListener('vossel-invoke', (event) => {
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!Array.isArray(call) || call.length !== 3) return;
    const [id, name, args] = call;
    if (typeof name !== 'string' || typeof args !== 'string') return;
    event.preventDefault();
    handler.postMessage([name, args]).then(
      (reply) => answer(id, reply),
      (error) => answer(id, `e${error && error.message ? error.message : error}`));
  });
})
