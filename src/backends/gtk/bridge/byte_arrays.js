  // Byte arrays: the calls whose arguments or replies carry whole files, and invoke, which
  // chooses a command's road.
  const roads = new Set(['auto', 'loopback', 'scheme', 'json']);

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
