  // The facilities: the methods written by hand, because they do more than forward, joined with
  // those that the build writes from the registry (`forwarded`) into the bridge object. This
  // part ends the function that transport.js opens.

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

  // Application information comes from the methods that forward; the listeners for the app's
  // own events travel on the page's event stream like every other event.
  const appListeners = new Map();
  let nextAppListener = 0;
  const app = Object.freeze({
    ...forwarded.app,
    registerListener: async (event, handler) => {
      if (typeof handler !== 'function') throw 'The handler must be a function';
      // The handler listens on the page's stream before the shell hears of it, because the
      // shell answers a registration with the events it kept for the first listener (a link
      // that started the app).
      let unlisten;
      try {
        unlisten = await listen(`app:${event}`, ({ payload }) => handler(payload));
      } catch (message) {
        // The registration's own refusal (the caller or the event's name) says more than the
        // stream's; when it has none, the stream's failure stands.
        await operation('app', 'register_listener', { event });
        throw message;
      }
      try {
        await operation('app', 'register_listener', { event });
      } catch (message) {
        unlisten();
        throw message;
      }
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

  // Every facility whose methods all forward is as the registry writes it (a dialog call among
  // them stays open until the user answers); the others add their hand-written methods.
  const bridge = { webAppOrigin, invoke };
  for (const [facility, methods] of Object.entries(forwarded)) {
    bridge[facility] = Object.freeze({ ...methods });
  }
  bridge.event = Object.freeze({ listen, once, ...forwarded.event });
  // The downloads report their progress on their own stream, to the frame that asked.
  bridge.updater = Object.freeze({
    ...forwarded.updater,
    download: (onProgress) => streamed('updater.download', onProgress),
    downloadAndInstall: (onProgress) => streamed('updater.download_and_install', onProgress),
  });
  // A download the app makes reports its id, then its progress, on its own stream.
  bridge.download = Object.freeze({
    ...forwarded.download,
    start: async (request, onProgress) =>
      streamed('download.start', onProgress, serialize(request)),
  });
  bridge.store = store;
  bridge.app = app;
  for (const facility of notOfferedFacilities) bridge[facility] = notOffered(facility);
  Object.defineProperty(window, '__VOSSEL__', {
    value: Object.freeze(bridge),
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // Links that ask for a new window (target "_blank", or a click with Control or Shift) open in
  // the user's default application instead, when the opener would open them; the webview has no
  // second window to offer.
  if (!openClickedLinks) return;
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
    if (!openableUrlPrefixes.some((prefix) => url.href.startsWith(prefix))) return;
    event.preventDefault();
    forwarded.opener.openUrl(url.href).catch(() => {});
  }, true);
})
