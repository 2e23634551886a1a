// The global bridge object, put into every page of the window before the page's own scripts
// run. Calls travel as POST requests to the app's own scheme, so that the shell can check the
// calling frame's origin, which the browser sets and no page can forge.
((webAppOrigin, openClickedLinks) => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VOSSEL__')) return;
  const endpoint = 'vossel://localhost/';

  // Resolves with the reply's value, or rejects with the bare message string.
  async function call(path, args) {
    let response;
    try {
      response = await fetch(endpoint + path, {
        method: 'POST',
        body: JSON.stringify(args === undefined || args === null ? {} : args),
        cache: 'no-store',
      });
    } catch (error) {
      throw `The desktop app did not answer: ${error && error.message ? error.message : error}`;
    }
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : JSON.parse(text);
    throw text;
  }

  const shell = (facility, operation, args) => call(`shell/${facility}/${operation}`, args || {});

  const bridge = {
    webAppOrigin,
    invoke: (name, args) => call(`ipc/${encodeURIComponent(String(name))}`, args),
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
