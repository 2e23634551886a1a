// The global bridge object, put into every page of the window before the page's own scripts
// run. It is written in parts that the build joins, in this order, into one function of the
// shell's settings (the web app's origin, whether clicked links that ask for a new window open in
// the default application, the mark of the bridge's own requests, with its header, and the most
// bytes that one slice of the message road carries): this transport, the byte arrays (byte_arrays.js), the
// events (events.js), the methods that only forward, which the build writes from the registry,
// and the facilities (facilities.js), which end the function.
//
// A call takes one of three roads, all of which only a permitted caller can use:
// - small calls go to the bridge's own script world, which the shell runs only in frames whose
//   origin may call commands, and which passes them on as script messages (the fast road);
// - calls that carry whole files travel in two steps: the call without its bytes goes as a POST
//   request to the app's own scheme, where the shell checks the calling frame's origin (which
//   the browser sets and no page can forge) and answers with a one-time token; the bytes, and
//   the reply's bytes, then go through the app's own HTTPS server on loopback under that token,
//   or through the scheme again where the page may not reach the server;
// - other calls, from frames without the bridge's world for example, travel as one POST request
//   to the scheme with their JSON text;
// - where the page's content-security policy forbids the page (and with it this script) to fetch
//   from the scheme or the loopback server, the bridge's world carries those calls too, as script
//   messages, which no policy governs (the message road): the bytes in slices of Base64 text.
//   Streams (events, progress) always take it: it is the faster road for them.
//
// The scheme reads a request's body only when it carries `mark`, a secret of this launch, in the
// header `markHeader`: WebKit cannot read every kind of body there, and a page's own request may
// hold any. The mark lives only in this function's closure. No page script can reach it: not in
// the text of a function the page can reach, not in a URL (Resource Timing shows those), not in a
// global. What the requests need is taken here, before any page script runs, and what carries the
// mark has no prototype, so that no getter or iterator a page puts on Object.prototype sees it.
((webAppOrigin, openClickedLinks, markHeader, mark, sliceBytes) => {
  'use strict';
  // `document.open()` takes every listener off the window, this bridge's reply listener among
  // them, and WebKit then runs this script again for the rewritten document. The bridge already
  // in place takes its listener back, so that its calls, pending or new, still settle; calling
  // it again adds nothing, so no page gains anything by calling it too.
  const relistenKey = Symbol.for('vossel.relisten');
  if (Object.prototype.hasOwnProperty.call(window, '__VOSSEL__')) {
    const relisten = window[relistenKey];
    if (typeof relisten === 'function') relisten();
    return;
  }
  const fetchOfBridge = window.fetch.bind(window);
  const setTimer = window.setTimeout.bind(window);
  const isView = ArrayBuffer.isView;
  const bufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const apply = Reflect.apply;
  const endpoint = 'vossel://localhost/';
  const bridgeBodyType = 'text/plain;charset=UTF-8';
  const smallCall = 64 * 1024;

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

  // The roads that this document's content-security policy refused to fetch from. The page's
  // world cannot read its policy; it learns of a refusal from the violation event that names our
  // address, and from then on the document's calls take the message road at once, so that a
  // strict page sees at most one violation per road.
  const refused = { __proto__: null, scheme: false, loopback: false };
  const onViolation = (event) => {
    // Only the engine's own report counts: a page that made one up would only slow itself.
    if (!event.isTrusted) return;
    const blocked = String(event.blockedURI || '');
    if (blocked.startsWith('vossel:')) refused.scheme = true;
    if (blocked.startsWith('https://127.0.0.1')) refused.loopback = true;
  };

  // Why a fetch of the bridge's own got no response at all.
  const unanswered = (error) =>
    `The desktop app did not answer: ${error && error.message ? error.message : error}`;

  // Every request of the bridge's own to the scheme: a POST of `body` under `type`, with the mark.
  // Resolves with the response, or with {unanswered: message} when none came (the page's policy
  // may forbid the request); rejects with the bare message string.
  async function postOrNone(path, body, type = bridgeBodyType) {
    // A page that changed what the bridge calls (JSON.stringify, Blob.prototype.arrayBuffer) could
    // otherwise have it send a Blob under the mark.
    if (!readableBody(body)) throw 'The call could not be sent: its body is neither text nor bytes';
    const headers = { __proto__: null, 'Content-Type': type, [markHeader]: mark };
    try {
      return await fetchOfBridge(`${endpoint}${path}`,
        { __proto__: null, method: 'POST', body, headers, cache: 'no-store' });
    } catch (error) {
      return { __proto__: null, unanswered: unanswered(error) };
    }
  }

  async function post(path, body, type = bridgeBodyType) {
    const response = await postOrNone(path, body, type);
    if (response.unanswered !== undefined) throw response.unanswered;
    return response;
  }

  // Resolves with the reply's value, or rejects with the bare message string. A call that the
  // page's policy keeps from the scheme goes to the bridge's world as `name` instead, whatever
  // its size, where that world exists.
  async function call(path, body, name) {
    if (name !== undefined && refused.scheme) {
      const reply = viaWorld(name, body);
      if (reply) return reply;
    }
    const response = await postOrNone(path, body);
    if (response.unanswered !== undefined) {
      const reply = name !== undefined && viaWorld(name, body);
      if (reply) return reply;
      throw response.unanswered;
    }
    const text = await response.text();
    if (response.status === 200) return text === '' ? null : JSON.parse(text);
    throw text;
  }

  // A stream of JSON lines: on the message road where the bridge's world exists (the faster road
  // for streams, and one that no policy governs), else as the scheme's response. Resolves with
  // the lines' iterator once the shell has opened the stream.
  async function openLines(name, body) {
    const opened = viaRoad('open', [body, `shell/${name}`]);
    if (opened) {
      const text = await opened;
      if (text[0] !== 'o') throw text.slice(1);
      return messageLines(text.slice(1));
    }
    const response = await post(`shell/${name}`, body);
    if (response.status !== 200) throw await response.text();
    return lines(response);
  }

  // The lines of a stream on the message road, as the shell answers each ask: "o" and lines,
  // none when it held the ask long enough, or "d" and the last lines.
  async function* messageLines(id) {
    for (;;) {
      const text = await viaRoad('next', [id]);
      if (text === null) return;
      if (text[0] === 'e') throw text.slice(1);
      const body = text.slice(1);
      let at = 0;
      let newline;
      while ((newline = body.indexOf('\n', at)) >= 0) {
        yield JSON.parse(body.slice(at, newline));
        at = newline + 1;
      }
      if (text[0] === 'd') return;
    }
  }

  // Calls whose reply is a stream of JSON lines: progress events for `onProgress`, then one
  // line with the outcome ({ok: value} or {err: message}). The events travel on this call's own
  // response, so they reach only the frame that asked.
  async function streamed(name, onProgress, body = '{}') {
    for await (const line of await openLines(name, body)) {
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

  // Replies from the bridge world arrive as "vossel-reply" events whose detail is "<id>\n"
  // followed by "o" and the value's JSON, or "e" and the message.
  const pending = new Map();
  let nextId = 0;
  const onReply = (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const newline = text.indexOf('\n');
    const id = Number(text.slice(0, newline));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    // The message road's replies are read by their askers, whatever their first letter.
    if (waiting.raw) {
      waiting.resolve(text.slice(newline + 1));
      return;
    }
    const body = text.slice(newline + 2);
    if (text[newline + 1] === 'o') waiting.resolve(body === '' ? null : JSON.parse(body));
    else waiting.reject(body);
  };
  // Adding the same listener again adds nothing.
  const listenForReplies = () => {
    window.addEventListener('vossel-reply', onReply);
    window.addEventListener('securitypolicyviolation', onViolation, true);
  };
  listenForReplies();
  Object.defineProperty(window, relistenKey, { value: listenForReplies });

  // Hands `text` to the bridge world as a cancelable `type` event whose detail is "<id>\n" and
  // the text: a promise of the reply, or null in a frame without that world. The world cancels
  // the event when it takes it; in a frame without it the event goes unanswered and the call
  // takes another road. A `raw` reply is its text as it came, for the message road's askers.
  function toWorld(type, text, raw) {
    const id = ++nextId;
    const reply = new Promise((resolve, reject) => pending.set(id, { resolve, reject, raw }));
    // Should the window have lost the reply listener without this script running again, the
    // calls from here on still settle.
    listenForReplies();
    const detail = `${id}\n${text}`;
    const taken = !window.dispatchEvent(new CustomEvent(type, { detail, cancelable: true }));
    if (taken) return reply;
    pending.delete(id);
    return null;
  }

  // A small call: "<arguments' JSON>\n<name>". JSON.stringify never writes a line break, and the
  // name, which may hold any character, comes last, so nothing is encoded twice.
  function viaWorld(name, text) {
    return toWorld('vossel-invoke', `${text}\n${name}`, false);
  }

  // A message of the message road: "<kind>\n" and the fields, one a line; only the last may hold
  // a line break.
  function viaRoad(kind, fields) {
    return toWorld('vossel-road', `${kind}\n${fields.join('\n')}`, true);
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
    return call(`ipc/${encodeURIComponent(command)}`, text, command);
  }

  // A facility's operation that answers once: on the fast road when its text is small, whatever
  // the operation (a dialog's reply comes back on it when the user answers, minutes later it may
  // be), else to the scheme. Both roads carry the registry's own name ("window.inner_size") under
  // "shell/". The arguments go as the page gave them; the shell's reader refuses what is wrong.
  async function operation(facility, name, args) {
    const operationName = `${facility}.${name}`;
    const text = serialize(args);
    return (text.length <= smallCall && viaWorld(`shell/${operationName}`, text))
      || call(`shell/${encodeURIComponent(operationName)}`, text, `shell/${operationName}`);
  }
