// The global bridge object, put into every page of the window before the page's own scripts
// run. A call takes one of three roads, all of which only a permitted caller can use:
// - small calls go to the bridge's own script world, which the shell runs only in frames whose
//   origin may call commands, and which passes them on as script messages (the fast road);
// - calls that carry whole files travel in two steps: the call without its bytes goes as a POST
//   request to the app's own scheme, where the shell checks the calling frame's origin (which
//   the browser sets and no page can forge) and answers with a one-time token; the bytes, and
//   the reply's bytes, then go through the app's own HTTPS server on loopback under that token,
//   or through the scheme again where the page may not reach the server;
// - other calls, from frames without the bridge's world for example, travel as one POST request
//   to the scheme with their JSON text.
//
// The scheme reads a request's body only when it carries `mark`, a secret of this launch, in the
// header `markHeader`: WebKit cannot read every kind of body there, and a page's own request may
// hold any. The mark lives only in this function's closure. No page script can reach it: not in
// the text of a function the page can reach, not in a URL (Resource Timing shows those), not in a
// global. What the requests need is taken here, before any page script runs, and what carries the
// mark has no prototype, so that no getter or iterator a page puts on Object.prototype sees it.
((webAppOrigin, openClickedLinks, markHeader, mark) => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__VOSSEL__')) return;
  const fetchOfBridge = window.fetch.bind(window);
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const apply = Reflect.apply;
  const endpoint = 'vossel://localhost/';
  const bridgeBodyType = 'text/plain;charset=UTF-8';

  // Text, bytes or nothing: the only bodies that the scheme can read. Told apart by the engine's
  // own checks, which a page cannot redefine (instanceof follows Symbol.hasInstance, which it can).
  const isBuffer = (value) => {
    try {
      apply(bufferLength, value, []);
      return true;
    } catch {
      return false;
    }
  };
  const readableBody = (body) =>
    body === undefined || typeof body === 'string' || isView(body) || isBuffer(body);

  // Every request of the bridge's own to the scheme: a POST of `body` under `type`, with the mark.
  // Resolves with the response, or rejects with the bare message string.
  async function post(path, body, type = bridgeBodyType) {
    // A page that changed what the bridge calls (JSON.stringify, Blob.prototype.arrayBuffer) could
    // otherwise have it send a Blob under the mark.
    if (!readableBody(body)) throw 'The call could not be sent: its body is neither text nor bytes';
    const headers = { __proto__: null, 'Content-Type': type, [markHeader]: mark };
    try {
      return await fetchOfBridge(`${endpoint}${path}`,
        { __proto__: null, method: 'POST', body, headers, cache: 'no-store' });
    } catch (error) {
      throw `The desktop app did not answer: ${error && error.message ? error.message : error}`;
    }
  }
  const bulky = new Set(['write_download_file', 'read_local_file_for_upload']);
  const smallCall = 64 * 1024;
  const roads = new Set(['auto', 'loopback', 'scheme', 'json']);

  // Resolves with the reply's value, or rejects with the bare message string.
  async function call(path, body) {
    const response = await post(path, body);
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : JSON.parse(text);
    throw text;
  }

  // Calls whose reply is a stream of JSON lines: progress events for `onProgress`, then one
  // line with the outcome ({ok: value} or {err: message}). The events travel on this call's own
  // response, so they reach only the frame that asked.
  async function streamed(path, onProgress) {
    const response = await post(path, '{}');
    if (response.status !== 200) throw await response.text();
    for await (const line of lines(response)) {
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
    throw 'The desktop app ended the call without a reply';
  }

  // The JSON lines of a streamed response, each parsed, as they arrive.
  async function* lines(response) {
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    let buffered = '';
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buffered += value;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        yield JSON.parse(buffered.slice(0, newline));
        buffered = buffered.slice(newline + 1);
      }
    }
  }

  // A value JSON cannot write (a BigInt, an object that holds itself) fails the call with a
  // message like every other failure, rather than throwing past the promise.
  const serialize = (args) => {
    try {
      return JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      throw `The arguments cannot be sent: ${error && error.message ? error.message : error}`;
    }
  };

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

  // Hands a small call to the bridge world: its reply, or null in a frame without that world.
  function viaWorld(name, text) {
    const id = ++nextId;
    const reply = new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    const detail = JSON.stringify([id, name, text]);
    // The bridge world cancels the event when it takes the call; in a frame without it the
    // event goes unanswered and the call takes the scheme road instead.
    const taken = !window.dispatchEvent(new CustomEvent('vossel-invoke', { detail, cancelable: true }));
    if (taken) return reply;
    pending.delete(id);
    return null;
  }

  // Byte arrays as a page may hand them over, besides arrays of numbers.
  const isBinary = (value) =>
    value instanceof Uint8Array || value instanceof ArrayBuffer || value instanceof Blob;
  const byteLength = (value) => (value instanceof Blob ? value.size : value.byteLength);
  const isPlainObject = (value) => value !== null && typeof value === 'object' &&
    !Array.isArray(value) && !isBinary(value) && typeof value.toJSON !== 'function';

  // The array's values as bytes, or null when one of them is not a whole number from 0 to 255 (or
  // not a number at all, or a hole): such an array goes as JSON text, so that the page gets the
  // decoder's own message for it.
  function asBytes(array) {
    if (typeof array.toJSON === 'function') return null;
    const bytes = new Uint8Array(array.length);
    for (let i = 0; i < array.length; ++i) {
      const value = array[i];
      if ((value & 255) !== value) return null;
      bytes[i] = value;
    }
    return bytes;
  }

  // An array of numbers with the bytes' values, as JSON.parse would have made it. `new Array(n)`
  // filled by index is several times faster here than Array.from or push.
  function asNumbers(bytes) {
    const numbers = new Array(bytes.length);
    for (let i = 0; i < bytes.length; ++i) numbers[i] = bytes[i];
    return numbers;
  }

  // The members of the arguments that travel as binary, or null when the call goes as JSON text:
  // arguments that are not a plain object, and an array of numbers that are not all bytes.
  function binaryMembers(command, args) {
    if (args === undefined || args === null) return bulky.has(command) ? [] : null;
    if (!isPlainObject(args)) return null;
    const members = [];
    let binary = false;
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (isBinary(value)) {
        members.push({ key, value });
        binary = true;
      } else if (Array.isArray(value) && bulky.has(command)) {
        const bytes = asBytes(value);
        if (bytes === null) return null;
        members.push({ key, value: bytes });
      }
    }
    return binary || bulky.has(command) ? members : null;
  }

  // For the JSON text road: byte arrays as arrays of numbers, everything else as it is.
  async function withNumberArrays(args) {
    const copy = {};
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (value instanceof Blob) copy[key] = asNumbers(new Uint8Array(await value.arrayBuffer()));
      else if (isBinary(value)) copy[key] = asNumbers(new Uint8Array(value));
      else copy[key] = value;
    }
    return copy;
  }

  // A reply on the byte roads: a value's JSON text, or the raw bytes of the value's byte arrays
  // with the value's text (null in their places) and the table of their keys and lengths in two
  // headers; a message as text with another status.
  async function byteReply(response, typed) {
    if (response.status !== 200) throw await response.text();
    const head = response.headers.get('Vossel-Reply');
    if (head === null) {
      const text = await response.text();
      return text === '' ? null : JSON.parse(text);
    }
    const value = JSON.parse(decodeURIComponent(head));
    const table = response.headers.get('Vossel-Parts') || '';
    const buffer = await response.arrayBuffer();
    let at = 0;
    for (const entry of table === '' ? [] : table.split(',')) {
      const colon = entry.lastIndexOf(':');
      const size = Number(entry.slice(colon + 1));
      // A single byte array (the usual reply) is the whole buffer, so its view has no offset.
      const bytes = new Uint8Array(buffer, at, size);
      at += size;
      value[decodeURIComponent(entry.slice(0, colon))] = typed ? bytes : asNumbers(bytes);
    }
    return value;
  }

  // The call without its bytes first: the shell checks the caller and keeps the call under a
  // token. Then its bytes, as one body, to the loopback server or, where the page may not reach
  // it, to the scheme. A Blob body must never go to the scheme: WebKit's UI process cannot read
  // one there.
  async function byteCall(command, args, members, road, typed) {
    const placed = new Set(members.map(({ key }) => key));
    const text = {};
    for (const key of Object.keys(args || {})) text[key] = placed.has(key) ? null : args[key];
    const table = members.map(({ key, value }) => `${encodeURIComponent(key)}:${byteLength(value)}`).join(',');
    const ticket = await call(`ticket/${encodeURIComponent(command)}?parts=${table}`, serialize(text));
    const values = members.map(({ value }) => value);
    let response = null;
    if (road !== 'scheme' && ticket.loopback) {
      const body = values.length === 0 ? undefined : values.length === 1 ? values[0] : new Blob(values);
      try {
        // The loopback server reads any body, and the token alone admits it. No mark goes there:
        // a service worker of the page sees this request and its headers, unlike the scheme's.
        response = await fetchOfBridge(ticket.loopback,
          { __proto__: null, method: 'POST', body, cache: 'no-store' });
      } catch (error) {
        // Refused before it left the page (a policy that does not allow the server, say): the
        // call still waits for its bytes, which go to the scheme instead.
        if (road === 'loopback') {
          throw `The desktop app did not answer: ${error && error.message ? error.message : error}`;
        }
      }
    } else if (road === 'loopback') {
      throw 'The desktop app could not open its loopback server';
    }
    if (response === null) {
      const buffers = await Promise.all(values.map((value) =>
        (value instanceof Blob ? value.arrayBuffer() : value)));
      let body;
      if (buffers.length === 1) {
        body = buffers[0];
      } else if (buffers.length > 1) {
        body = new Uint8Array(buffers.reduce((sum, value) => sum + value.byteLength, 0));
        let at = 0;
        for (const value of buffers) {
          body.set(value instanceof ArrayBuffer ? new Uint8Array(value) : value, at);
          at += value.byteLength;
        }
      }
      response = await post(`bytes/${ticket.token}`, body);
    }
    return byteReply(response, typed);
  }

  // A raw body in place of the arguments, which every command refuses with its own message.
  async function rawCall(command, body) {
    const bytes = body instanceof Blob ? await body.arrayBuffer() : body;
    const response = await post(`ipc/${encodeURIComponent(command)}`, bytes,
      'application/octet-stream');
    if (response.status === 200) return JSON.parse(await response.text());
    throw await response.text();
  }

  async function invoke(name, args, options) {
    const command = String(name);
    const road = options && options.road !== undefined ? String(options.road) : 'auto';
    const bytesAs = options && options.bytesAs !== undefined ? String(options.bytesAs) : 'array';
    if (!roads.has(road)) throw `Unknown road ${road}: use auto, loopback, scheme or json`;
    if (bytesAs !== 'array' && bytesAs !== 'uint8array') {
      throw `Unknown bytesAs ${bytesAs}: use array or uint8array`;
    }
    if (isBinary(args)) return rawCall(command, args);
    if (road !== 'json') {
      const members = binaryMembers(command, args);
      if (members !== null) return byteCall(command, args, members, road, bytesAs === 'uint8array');
    }
    const binary = isPlainObject(args) && Object.keys(args).some((key) => isBinary(args[key]));
    return jsonCall(command, binary ? await withNumberArrays(args) : args);
  }

  // The road of every call without bytes of its own: its JSON text, to the bridge's world when
  // small, else to the scheme.
  function jsonCall(command, args) {
    const text = serialize(args);
    // Names with a "/" are the facilities' operations on the fast road, never commands.
    if (!bulky.has(command) && !command.includes('/') && text.length <= smallCall) {
      const reply = viaWorld(command, text);
      if (reply) return reply;
    }
    return call(`ipc/${encodeURIComponent(command)}`, text);
  }

  // A facility's operation that answers once: on the fast road when its text is small, whatever
  // the operation (a dialog's reply comes back on it when the user answers, minutes later it may
  // be), else to the scheme. The arguments go as the page gave them; the shell's reader refuses
  // what is wrong.
  async function operation(facility, name, args) {
    const path = `shell/${facility}/${name}`;
    const text = serialize(args);
    return (text.length <= smallCall && viaWorld(path, text)) || call(path, text);
  }

  // Events: one stream per page, opened on the first listen and kept while the page lives. Each
  // line is {event, payload, time}; the handlers of that name get {event, payload}.
  const handlers = new Map();
  let stream = null;

  async function readEvents(response) {
    for await (const line of lines(response)) {
      for (const handler of [...(handlers.get(line.event) || [])]) {
        try {
          handler({ event: line.event, payload: line.payload, time: line.time });
        } catch {
          // One failing handler must not keep the event from the others.
        }
      }
    }
  }

  // Resolves once the shell has registered the stream, so that every later event reaches it.
  function openStream() {
    if (stream) return stream;
    stream = (async () => {
      const response = await post('shell/event/stream', '{}');
      if (response.status !== 200) throw await response.text();
      // The shell ends a stream that stopped being read; while handlers remain, a new one takes
      // its place (events sent in between are lost).
      readEvents(response).catch(() => {}).finally(() => {
        stream = null;
        if ([...handlers.values()].some((set) => set.size > 0)) openStream().catch(() => {});
      });
    })();
    stream.catch(() => { stream = null; });
    return stream;
  }

  async function listen(name, handler) {
    const event = String(name);
    if (typeof handler !== 'function') throw 'The handler must be a function';
    if (!handlers.has(event)) handlers.set(event, new Set());
    const entry = (received) => handler(received);
    handlers.get(event).add(entry);
    try {
      await openStream();
    } catch (message) {
      handlers.get(event).delete(entry);
      throw message;
    }
    return () => { handlers.get(event)?.delete(entry); };
  }

  async function once(name, handler) {
    if (typeof handler !== 'function') throw 'The handler must be a function';
    let fired = false;
    let unlisten = null;
    unlisten = await listen(name, (received) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handler(received);
    });
    if (fired) unlisten();
    return unlisten;
  }

  // Key-value stores: a store is a JSON file in the app's data folder, held once in memory for
  // the whole app and shared by every page and by the commands. The handle keeps what the page
  // gave at load (defaults, automatic saving); the values live only in the app.
  function storeHandle(name, path, defaults, autoSave) {
    const run = (storeOperation, args) => operation('store', storeOperation, { ...args, name });
    const change = (storeOperation, args) => run(storeOperation, { ...args, autoSave });
    const handle = {
      name,
      path,
      set: (key, value) => change('set', { key, value }),
      get: async (key) => {
        const found = await run('get', { key });
        return found.length > 0 ? found[0] : undefined;
      },
      has: (key) => run('has', { key }),
      delete: (key) => change('delete', { key }),
      clear: () => change('clear', {}),
      reset: () => change('reset', { defaults }),
      keys: () => run('keys', {}),
      values: () => run('values', {}),
      entries: () => run('entries', {}),
      length: () => run('length', {}),
      reload: () => run('reload', {}),
      save: () => run('save', {}),
      // handler(key, value): value is undefined for a deleted key. A value too large to travel
      // with the event is read from the store when the event arrives.
      onChange: (handler) => {
        if (typeof handler !== 'function') return Promise.reject('The handler must be a function');
        return listen('store:changed', ({ payload }) => {
          if (!payload || payload.path !== path) return;
          if (payload.tooLarge) {
            handle.get(payload.key).then((value) => handler(payload.key, value), () => {});
            return;
          }
          handler(payload.key, payload.deleted ? undefined : payload.value);
        });
      },
      onKeyChange: (key, handler) => {
        if (typeof handler !== 'function') return Promise.reject('The handler must be a function');
        return handle.onChange((changed, value) => { if (changed === key) handler(value); });
      },
    };
    return Object.freeze(handle);
  }

  const store = Object.freeze({
    load: async (name, options) => {
      const { defaults = null, autoSave = false } = options || {};
      const found = await operation('store', 'load', { name, defaults, autoSave });
      return storeHandle(name, found.path, defaults, autoSave);
    },
    getStore: async (name) => {
      const found = await operation('store', 'get_store', { name });
      return found ? storeHandle(name, found.path, null, false) : null;
    },
  });

  // Application information, and listeners for the app's own events, which travel on the
  // page's event stream like every other event.
  const appListeners = new Map();
  let nextAppListener = 0;
  const about = (name) => () => operation('app', name, {});
  const app = Object.freeze({
    version: about('version'),
    name: about('name'),
    shellVersion: about('shell_version'),
    identifier: about('identifier'),
    bundleType: about('bundle_type'),
    supportsMultipleWindows: about('supports_multiple_windows'),
    registerListener: async (event, handler) => {
      if (typeof handler !== 'function') throw 'The handler must be a function';
      const streamEvent = await operation('app', 'register_listener', { event });
      const unlisten = await listen(streamEvent, ({ payload }) => handler(payload));
      const id = ++nextAppListener;
      appListeners.set(id, { event, unlisten });
      return id;
    },
    removeListener: async (id) => {
      const entry = appListeners.get(id);
      if (!entry) throw `No app listener has the id ${id}`;
      await operation('app', 'remove_listener', { event: entry.event });
      appListeners.delete(id);
      entry.unlisten();
      return null;
    },
  });

  // Paths: the standard directories the commands use, and POSIX path text.
  const resolveDirectory = (directory) =>
    operation('path', 'resolve_directory', { directory });
  const directory = (name) => () => resolveDirectory(name);
  const onePath = (name) => (path) => operation('path', name, { path });
  const path = Object.freeze({
    resolveDirectory,
    appDataDir: directory('appData'),
    appConfigDir: directory('appConfig'),
    appCacheDir: directory('appCache'),
    appLogDir: directory('appLog'),
    homeDir: directory('home'),
    downloadDir: directory('download'),
    documentDir: directory('document'),
    desktopDir: directory('desktop'),
    musicDir: directory('music'),
    pictureDir: directory('picture'),
    videoDir: directory('video'),
    publicDir: directory('public'),
    tempDir: directory('temp'),
    resolve: (...paths) => operation('path', 'resolve', { paths }),
    join: (...paths) => operation('path', 'join', { paths }),
    normalize: onePath('normalize'),
    dirname: onePath('dirname'),
    extname: onePath('extname'),
    basename: (text, ext) => operation('path', 'basename',
      { path: text, ext }),
    isAbsolute: onePath('is_absolute'),
  });

  // Facilities this app does not offer: every operation of theirs reaches the shell, which
  // refuses it as not allowed, so a page learns it the same way as for any operation the
  // permission table does not grant.
  const notOffered = (facility) => new Proxy(Object.freeze({}), {
    get: (target, property) => {
      if (typeof property !== 'string' || property === 'then') return undefined;
      const name = property.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
      return (args) => operation(facility, name, args);
    },
  });

  const emit = (name, payload) =>
    operation('event', 'emit', { event: name, payload: payload === undefined ? null : payload });
  const emitTo = (target, name, payload) => operation('event', 'emit_to',
    { target, event: name, payload: payload === undefined ? null : payload });

  const bridge = {
    webAppOrigin,
    invoke,
    window: Object.freeze({
      startDragging: () => operation('window', 'start_dragging'),
      minimize: () => operation('window', 'minimize'),
      maximize: () => operation('window', 'maximize'),
      unmaximize: () => operation('window', 'unmaximize'),
      toggleMaximize: () => operation('window', 'toggle_maximize'),
      close: () => operation('window', 'close'),
      setDecorations: (decorations) => operation('window', 'set_decorations', { value: decorations }),
      setShadow: (enable) => operation('window', 'set_shadow', { value: enable }),
      isMaximized: () => operation('window', 'is_maximized'),
      innerPosition: () => operation('window', 'inner_position'),
      outerPosition: () => operation('window', 'outer_position'),
      innerSize: () => operation('window', 'inner_size'),
      outerSize: () => operation('window', 'outer_size'),
      scaleFactor: () => operation('window', 'scale_factor'),
      isMinimized: () => operation('window', 'is_minimized'),
      isFullscreen: () => operation('window', 'is_fullscreen'),
      isFocused: () => operation('window', 'is_focused'),
      isDecorated: () => operation('window', 'is_decorated'),
      isResizable: () => operation('window', 'is_resizable'),
      isVisible: () => operation('window', 'is_visible'),
      title: () => operation('window', 'title'),
      theme: () => operation('window', 'theme'),
      currentMonitor: () => operation('window', 'current_monitor'),
      primaryMonitor: () => operation('window', 'primary_monitor'),
      availableMonitors: () => operation('window', 'available_monitors'),
      cursorPosition: () => operation('window', 'cursor_position'),
    }),
    event: Object.freeze({ listen, once, emit, emitTo }),
    // Each dialog call stays open until the user answers; the shell checks every argument.
    dialog: Object.freeze({
      message: (message, options) => operation('dialog', 'message', { message, options }),
      ask: (message, options) => operation('dialog', 'ask', { message, options }),
      confirm: (message, options) => operation('dialog', 'confirm', { message, options }),
      open: (options) => operation('dialog', 'open', { options }),
      save: (options) => operation('dialog', 'save', { options }),
    }),
    webview: Object.freeze({
      list: () => operation('webview', 'list'),
      position: () => operation('webview', 'position'),
      size: () => operation('webview', 'size'),
      toggleDevtools: () => operation('webview', 'toggle_devtools'),
      isDevtoolsOpen: () => operation('webview', 'is_devtools_open'),
    }),
    opener: Object.freeze({
      openUrl: (url) => operation('opener', 'open_url', { url }),
      revealItemInDir: (path) => operation('opener', 'reveal_item_in_dir', { path }),
    }),
    updater: Object.freeze({
      check: (options) => operation('updater', 'check', options),
      download: (onProgress) => streamed('shell/updater/download', onProgress),
      install: () => operation('updater', 'install'),
      downloadAndInstall: (onProgress) => streamed('shell/updater/download_and_install', onProgress),
    }),
    process: Object.freeze({
      exit: (code) => operation('process', 'exit', { code }),
      restart: () => operation('process', 'restart'),
    }),
    store,
    app,
    path,
    image: notOffered('image'),
    menu: notOffered('menu'),
    tray: notOffered('tray'),
    resources: notOffered('resources'),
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
    operation('opener', 'open_url', { url: url.href }).catch(() => {});
  }, true);
})
