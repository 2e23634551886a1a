// Runs in the bridge's own script world, apart from the page's scripts, which can neither see
// nor change anything defined here. It takes calls only in frames whose origin may call
// commands; the shell reads its messages as coming from such a frame.
((allowedOrigins) => {
  'use strict';
  if (!allowedOrigins.includes(window.location.origin)) return;
  const handler = window.webkit.messageHandlers.vossel;
  const answer = (id, text) =>
    window.dispatchEvent(new CustomEvent('vossel-reply', { detail: `${id}\n${text}` }));
  // A call arrives as "<id>\n<arguments' JSON>\n<name>" (the arguments' text holds no line
  // break; the name may). The shell reads both texts strictly; anything else is not a call.
  window.addEventListener('vossel-invoke', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    const idEnd = call.indexOf('\n');
    const argsEnd = idEnd < 0 ? -1 : call.indexOf('\n', idEnd + 1);
    if (argsEnd < 0) return;
    const id = call.slice(0, idEnd);
    const args = call.slice(idEnd + 1, argsEnd);
    const name = call.slice(argsEnd + 1);
    event.preventDefault();
    handler.postMessage([name, args]).then(
      (reply) => answer(id, reply),
      (error) => answer(id, `e${error && error.message ? error.message : error}`));
  });
})
