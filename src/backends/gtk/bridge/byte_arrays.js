  // Byte arrays: the calls whose arguments or replies carry whole files, and invoke, which
  // chooses a command's road.
  const roads = new Set(['auto', 'loopback', 'scheme', 'message', 'json']);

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

  // A reply's value with its byte arrays put in: `head` is the value's text, percent-encoded, with
  // null in their places, `table` their keys and lengths, `buffer` their bytes one after another.
  function withParts(head, table, buffer, typed) {
    const value = JSON.parse(decodeURIComponent(head));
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
    const table = response.headers.get('Vossel-Parts') || '';
    return withParts(head, table, await response.arrayBuffer(), typed);
  }

  // Base64 in both directions, with the engine's own codec where it has one: taken before any
  // page script runs, as a page may replace it.
  const toBase64 = Uint8Array.prototype.toBase64;
  const setFromBase64 = Uint8Array.prototype.setFromBase64;
  const encodeSlice = toBase64
    ? (bytes) => apply(toBase64, bytes, [])
    : (bytes) => {
      let text = '';
      for (let at = 0; at < bytes.length; at += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
      }
      return btoa(text);
    };
  const decodeSliceInto = setFromBase64
    ? (text, into) => apply(setFromBase64, into, [text]).written
    : (text, into) => {
      const binary = atob(text);
      for (let i = 0; i < binary.length; ++i) into[i] = binary.charCodeAt(i);
      return binary.length;
    };

  // A reply on the message road: "o" and the value's text, "e" and the message, or "b" for a
  // reply with byte arrays, whose bytes the page then reads slice by slice.
  async function messageReply(text, typed) {
    if (text[0] === 'e') throw text.slice(1);
    if (text[0] === 'o') return text.length === 1 ? null : JSON.parse(text.slice(1));
    if (text[0] !== 'b') throw 'The desktop app ended the call without a reply';
    const [id, size, table, ...rest] = text.slice(1).split('\n');
    const buffer = new ArrayBuffer(Number(size));
    const into = new Uint8Array(buffer);
    let at = 0;
    while (at < into.length) {
      const slice = await viaRoad('read', [id, String(at)]);
      if (slice[0] !== 'o') throw slice.slice(1);
      const written = decodeSliceInto(slice.slice(1), into.subarray(at));
      if (written === 0) throw 'The desktop app ended the call without a reply';
      at += written;
    }
    return withParts(rest.join('\n'), table, buffer, typed);
  }

  // The bytes of a waiting call on the message road, slice by slice, each sent once the shell
  // has taken the one before; the reply to the last (or to any, once the command has answered)
  // is the call's.
  async function sendSlices(token, values) {
    const total = values.reduce((sum, value) => sum + byteLength(value), 0);
    let sent = 0;
    let index = 0;
    let within = 0;
    for (;;) {
      // The next slice, from the byte arrays in their order; a Blob gives only that slice.
      const parts = [];
      let size = 0;
      while (index < values.length && size < sliceBytes) {
        const value = values[index];
        const take = Math.min(byteLength(value) - within, sliceBytes - size);
        if (value instanceof Blob) {
          parts.push(new Uint8Array(await value.slice(within, within + take).arrayBuffer()));
        } else {
          const bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : value;
          parts.push(new Uint8Array(bytes.buffer, bytes.byteOffset + within, take));
        }
        size += take;
        within += take;
        if (within === byteLength(value)) {
          index += 1;
          within = 0;
        }
      }
      let slice = parts.length === 1 ? parts[0] : new Uint8Array(size);
      if (parts.length !== 1) {
        let at = 0;
        for (const part of parts) {
          slice.set(part, at);
          at += part.length;
        }
      }
      const last = sent + size === total;
      const reply = await viaRoad('slice', [token, String(sent), last ? '1' : '0', encodeSlice(slice)]);
      slice = null;
      sent += size;
      if (reply !== 'm' || last) return reply;
    }
  }

  // The call's ticket: through the bridge's world where it exists, else through the scheme.
  async function ticketOf(command, table, text) {
    const viaMessage = viaRoad('ticket', [text, table, command]);
    if (viaMessage) {
      const reply = await viaMessage;
      if (reply[0] !== 'o') throw reply.slice(1);
      return { ticket: JSON.parse(reply.slice(1)), message: true };
    }
    return { ticket: await call(`ticket/${encodeURIComponent(command)}?parts=${table}`, text), message: false };
  }

  // The call without its bytes first: the shell checks the caller and keeps the call under a
  // token. Then its bytes, as one body, to the loopback server or, where the page may not reach
  // it, to the scheme, or, where the page's policy forbids both, in slices on the message road.
  // A Blob body must never go to the scheme: WebKit's UI process cannot read one there.
  async function byteCall(command, args, members, road, typed) {
    const placed = new Set(members.map(({ key }) => key));
    const text = {};
    for (const key of Object.keys(args || {})) text[key] = placed.has(key) ? null : args[key];
    const table = members.map(({ key, value }) => `${encodeURIComponent(key)}:${byteLength(value)}`).join(',');
    const { ticket, message } = await ticketOf(command, table, serialize(text));
    const values = members.map(({ value }) => value);
    if (road === 'message') {
      if (!message) throw 'The desktop app offers no message road to this frame';
      return messageReply(await sendSlices(ticket.token, values), typed);
    }
    const taught = road === 'auto' ? await lesson() : null;
    try {
      if (road === 'auto' && message && refused.loopback && refused.scheme) {
        if (taught) taught();
        return messageReply(await sendSlices(ticket.token, values), typed);
      }
      return await fetchingRoads(ticket, values, road, typed, message, taught);
    } finally {
      if (taught) taught();
    }
  }

  // The first byte call of a document learns which of the fetching roads its policy admits; the
  // calls made while it learns wait for the lesson, so that the page meets each refusal once,
  // however many calls it starts at the same moment. Resolves with the function that ends the
  // lesson for the call that gives it, or with null.
  let learning = null;
  let learned = false;
  async function lesson() {
    if (learned) return null;
    if (learning) {
      await learning;
      return null;
    }
    let finish;
    learning = new Promise((resolve) => { finish = resolve; });
    return () => {
      learned = true;
      finish();
    };
  }

  // Resolves once the tasks already queued have run: a refused request's violation report is
  // one of them.
  const afterQueuedTasks = () => new Promise((resolve) => setTimer(resolve, 0));
  async function settledOrReported(request) {
    await Promise.race([request.then(() => {}, () => {}), afterQueuedTasks()]);
    await afterQueuedTasks();
  }

  // The bytes of a waiting call to the loopback server, or to the scheme, or, where the page's
  // policy forbids both, in slices on the message road. `taught`, when given, ends the lesson of
  // the document's roads as soon as this call has learned it.
  async function fetchingRoads(ticket, values, road, typed, message, taught) {
    const auto = road === 'auto';
    let response = null;
    let failure = null;
    if ((road === 'loopback' || (auto && !refused.loopback)) && ticket.loopback) {
      const body = values.length === 0 ? undefined : values.length === 1 ? values[0] : new Blob(values);
      // The loopback server reads any body, and the token alone admits it. No mark goes there:
      // a service worker of the page sees this request and its headers, unlike the scheme's.
      const sent = fetchOfBridge(ticket.loopback,
        { __proto__: null, method: 'POST', body, cache: 'no-store' });
      if (taught) {
        await settledOrReported(sent);
        if (!refused.loopback) taught();
      }
      try {
        response = await sent;
      } catch (error) {
        // Refused before it left the page (a policy that does not allow the server, say): the
        // call still waits for its bytes, which take the next road instead.
        failure = unanswered(error);
        if (road === 'loopback') throw failure;
      }
    } else if (road === 'loopback') {
      throw 'The desktop app could not open its loopback server';
    }
    if (response === null && (road === 'scheme' || !refused.scheme)) {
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
      const posted = postOrNone(`bytes/${ticket.token}`, body);
      if (taught) {
        await settledOrReported(posted);
        taught();
      }
      const answered = await posted;
      if (answered.unanswered === undefined) response = answered;
      else if (road === 'scheme' || !message) throw answered.unanswered;
      else failure = answered.unanswered;
    }
    if (response === null) {
      if (!message) throw failure || 'The desktop app did not answer';
      // The fetching roads are closed to this page: the bytes go as script messages.
      return messageReply(await sendSlices(ticket.token, values), typed);
    }
    return byteReply(response, typed);
  }

  // A raw body in place of the arguments, which every command refuses with its own message.
  async function rawCall(command, body) {
    const viaMessage = refused.scheme && viaRoad('raw', [command]);
    if (viaMessage) return messageReply(await viaMessage, false);
    const bytes = body instanceof Blob ? await body.arrayBuffer() : body;
    const response = await postOrNone(`ipc/${encodeURIComponent(command)}`, bytes,
      'application/octet-stream');
    if (response.unanswered !== undefined) {
      const fallback = viaRoad('raw', [command]);
      if (fallback) return messageReply(await fallback, false);
      throw response.unanswered;
    }
    if (response.status === 200) return JSON.parse(await response.text());
    throw await response.text();
  }

  async function invoke(name, args, options) {
    const command = String(name);
    const road = options && options.road !== undefined ? String(options.road) : 'auto';
    const bytesAs = options && options.bytesAs !== undefined ? String(options.bytesAs) : 'array';
    if (!roads.has(road)) throw `Unknown road ${road}: use auto, loopback, scheme, message or json`;
    if (bytesAs !== 'array' && bytesAs !== 'uint8array') {
      throw `Unknown bytesAs ${bytesAs}: use array or uint8array`;
    }
    if (isBinary(args)) return rawCall(command, args);
    if (road !== 'json') {
      const members = binaryMembers(command, args);
      if (members !== null) return byteCall(command, args, members, road, bytesAs === 'uint8array');
    }
    if (road === 'message') {
      // Whatever its size, through the bridge's world.
      const reply = viaWorld(command, serialize(args));
      if (!reply) throw 'The desktop app offers no message road to this frame';
      return reply;
    }
    const binary = isPlainObject(args) && Object.keys(args).some((key) => isBinary(args[key]));
    return jsonCall(command, binary ? await withNumberArrays(args) : args);
  }
