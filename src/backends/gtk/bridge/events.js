  // Events: one stream per page, opened on the first listen and kept while the page lives. Each
  // line is {event, payload, time}; the handlers of that name get {event, payload}.
  const handlers = new Map();
  let stream = null;

  async function readEvents(incoming) {
    for await (const line of incoming) {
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
      const opened = await openLines('event.stream', '{}');
      // The shell ends a stream that stopped being read; while handlers remain, a new one takes
      // its place (events sent in between are lost).
      readEvents(opened).catch(() => {}).finally(() => {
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
      // The shell keeps the links of its scheme until a page listens for them, and learns of a
      // listener only from the app's registration: a page that listens by the event's own name
      // registers here, once its handler is on the open stream.
      if (event === 'app:open-url') await operation('app', 'register_listener', { event: 'open-url' });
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
