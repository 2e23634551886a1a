// The global bridge object, put into every page of the window before the page's own scripts
// run. A call takes one of two roads, both of which only a permitted caller can use:
// - small calls go to the bridge's own script world, which the shell runs only in frames whose
//   origin may call commands, and which passes them on as script messages (the fast road);
// - calls that carry whole files, and calls from frames without that world, travel as POST
//   requests to the app's own scheme, where the shell checks the calling frame's origin, which
//   the browser sets and no page can forge.
((webAppOrigin, openClickedLinks) => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VOSSEL__')) return;
  const endpoint = 'vossel://localhost/';
  const bulky = new Set(['write_download_file', 'read_local_file_for_upload']);
  const smallCall = 64 * 1024;

  // Resolves with the reply's value, or rejects with the bare message string.
  async function call(path, body) {
    let response;
    try {
      response = await fetch(endpoint + path, { method: 'POST', body, cache: 'no-store' });
    } catch (error) {
      throw `The desktop app did not answer: ${error && error.message ? error.message : error}`;
    }
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : JSON.parse(text);
    throw text;
  }

  // Calls whose reply is a stream of JSON lines: progress events for `onProgress`, then one
  // line with the outcome ({ok: value} or {err: message}). The events travel on this call's own
  // response, so they reach only the frame that asked.
  async function streamed(path, onProgress) {
    let response;
    try {
      response = await fetch(endpoint + path, { method: 'POST', body: '{}', cache: 'no-store' });
    } catch (error) {
      throw `The desktop app did not answer: ${error && error.message ? error.message : error}`;
    }
    if (response.status !== 200) throw await response.text();
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffered = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffered += value;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = JSON.parse(buffered.slice(0, newline));
        buffered = buffered.slice(newline + 1);
        if ('ok' in line) return line.ok;
        if ('err' in line) throw line.err;
        if (typeof onProgress === 'function') {
          try {
            onProgress(line);
          } catch {
            // A failing callback must not end the update under way.
          }
        }
      }
    }
    throw 'The desktop app ended the call without a reply';
  }

  const serialize = (args) => JSON.stringify(args === undefined || args === null ? {} : args);
  const shell = (facility, operation, args) =>
    call(`shell/${facility}/${operation}`, serialize(args));

  // Replies from the bridge world arrive as "<id>\n" followed by "o" and the value's JSON, or
  // "e" and the message.
  const pending = new Map();
  let nextId = 0;
  window.addEventListener('vossel-reply', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const newline = text.indexOf('\n');
    const id = Number(text.slice(0, newline));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const body = text.slice(newline + 2);
    if (text[newline + 1] === 'o') waiting.resolve(body === '' ? null : JSON.parse(body));
    else waiting.reject(body);
  });

  function invoke(name, args) {
    const command = String(name);
    const text = serialize(args);
    if (!bulky.has(command) && text.length <= smallCall) {
      const id = ++nextId;
      const reply = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
      const detail = JSON.stringify([id, command, text]);
      // The bridge world cancels the event when it takes the call; in a frame without it the
      // event goes unanswered and the call takes the scheme road instead.
      const taken = !window.dispatchEvent(new CustomEvent('vossel-invoke', { detail, cancelable: true }));
      if (taken) return reply;
      pending.delete(id);
    }
    return call(`ipc/${encodeURIComponent(command)}`, text);
  }

  const bridge = {
    webAppOrigin,
    invoke,
    window: Object.freeze({
      startDragging: () => shell('window', 'start_dragging'),
      minimize: () => shell('window', 'minimize'),
      maximize: () => shell('window', 'maximize'),
      unmaximize: () => shell('window', 'unmaximize'),
      toggleMaximize: () => shell('window', 'toggle_maximize'),
      close: () => shell('window', 'close'),
      setDecorations: (decorations) => shell('window', 'set_decorations', { value: !!decorations }),
      setShadow: (enable) => shell('window', 'set_shadow', { value: !!enable }),
      isMaximized: () => shell('window', 'is_maximized'),
    }),
    opener: Object.freeze({
      openUrl: (url) => shell('opener', 'open_url', { url: String(url) }),
      revealItemInDir: (path) => shell('opener', 'reveal_item_in_dir', { path: String(path) }),
    }),
    updater: Object.freeze({
      check: (options) => shell('updater', 'check', options),
      download: (onProgress) => streamed('shell/updater/download', onProgress),
      install: () => shell('updater', 'install'),
      downloadAndInstall: (onProgress) => streamed('shell/updater/download_and_install', onProgress),
    }),
    process: Object.freeze({
      exit: (code) => shell('process', 'exit', { code: Number(code) || 0 }),
      restart: () => shell('process', 'restart'),
    }),
  };
  Object.defineProperty(window, '__VOSSEL__', {
    value: Object.freeze(bridge),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // Links that ask for a new window (target "_blank", or a click with Control or Shift) open in
  // the user's default application instead; the webview has no second window to offer.
  if (!openClickedLinks) return;
  const openable = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  document.addEventListener('click', (event) => {
    if (event.button !== 0 || event.metaKey || event.altKey || event.defaultPrevented) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.getAttribute('href')) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!openable.has(url.protocol)) return;
    event.preventDefault();
    shell('opener', 'open_url', { url: url.href }).catch(() => {});
  }, true);
})
