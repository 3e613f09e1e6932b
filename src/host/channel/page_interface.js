// The host's interface in the page's own script world: window.__KORIV_HOST__.
// A call goes, as text, to the native function that the host's web-process
// extension leaves for it, or where that is missing and for calls with long
// strings, to the host's relay in a private script world of the top document.
// Either way the native side reads the document's address itself.
(() => {
  'use strict';
  // Taken before any page script runs; page scripts never see it.
  const NATIVE_POST = '@native_post@';
  const post = typeof window[NATIVE_POST] === 'function' ? window[NATIVE_POST] : null;
  delete window[NATIVE_POST];
  if (window.__KORIV_HOST__) return;

  const CALL = '@call_event@';
  const STRING = '@string_event@';
  const ANSWER = '@answer_event@';
  const EVENT = '@host_event@';

  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;

  function bytesToBase64(view) {
    const bytes = new Uint8Array(view.buffer || view, view.byteOffset || 0, view.byteLength);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  // A lone UTF-16 surrogate (a string cut in the middle of a character) has
  // no UTF-8 form; it travels as U+FFFD instead of failing the whole call.
  // A string that is already well formed stays the very same string: a copy
  // of a megabyte chunk would cost the engine a new hash of it further on.
  function wellFormed(key, value) {
    if (typeof value !== 'string' || !value.toWellFormed || value.isWellFormed()) return value;
    return value.toWellFormed();
  }

  // Long strings (an installer chunk is a megabyte or more of base64) travel
  // beside the JSON text of the call rather than inside it, so that neither
  // side escapes and parses them. Only the top-level members of a plain object
  // are taken out; anything else goes through JSON as it is.
  // Everything reaches the relay as event details that are strings: the
  // engine hands a string to the other world as it is, while an object is
  // copied through its structured-clone form on every call.
  const LONG_STRING = 0x10000;

  function takeLongStrings(args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args)) return null;
    const prototype = Object.getPrototypeOf(args);
    if ((prototype !== Object.prototype && prototype !== null) || 'toJSON' in args) return null;
    const keys = Object.keys(args);
    const values = keys.map((key) => args[key]);
    const isLong = (value, i) => typeof value === 'string' && value.length >= LONG_STRING && keys[i] !== '__proto__';
    if (!values.some(isLong)) return null;
    const rest = {};
    const strings = [];
    values.forEach((value, i) => {
      if (isLong(value, i)) strings.push(keys[i], wellFormed(keys[i], value));
      else Object.defineProperty(rest, keys[i], { value, enumerable: true, configurable: true, writable: true });
    });
    return { rest, strings };
  }

  // No arguments at all, or an empty plain object: what most calls send.
  function isEmpty(args) {
    if (args === undefined) return true;
    if (args === null || typeof args !== 'object' || Object.getPrototypeOf(args) !== Object.prototype) return false;
    for (const key in args) return false;
    return !('toJSON' in args);
  }

  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      let text, strings = null;
      try {
        if (isEmpty(args)) {
          // The same text as the general path writes, with less garbage for
          // the engine to collect on a busy channel.
          text = '{"id":' + id + ',"name":' + JSON.stringify(wellFormed('', String(name))) + ',"args":{}}';
        } else if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
          text = JSON.stringify({ id, name: String(name), bytes: bytesToBase64(args) }, wellFormed);
        } else {
          const call = { id, name: String(name) };
          const taken = takeLongStrings(args);
          call.args = taken ? taken.rest : args;
          if (taken) strings = taken.strings;
          text = JSON.stringify(call, wellFormed);
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      // Long strings always go through the relay: the UI process reads them
      // there as the engine's own strings, piece by piece, without
      // converting them to UTF-8 first.
      if (post && !strings) {
        post(text, settle);
        return;
      }
      // Name, then value, for each long string; the call itself comes last.
      if (strings)
        for (const part of strings) document.dispatchEvent(new CustomEvent(STRING, { detail: part }));
      document.dispatchEvent(new CustomEvent(CALL, { detail: text }));
    });
  }

  function settle(text) {
    if (typeof text !== 'string') return;
    const answer = JSON.parse(text);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if (answer.ok) call.resolve(answer.value);
    else call.reject(answer.value);
  }

  document.addEventListener(ANSWER, (event) => settle(event.detail));

  document.addEventListener(EVENT, (event) => {
    if (typeof event.detail !== 'string') return;
    const { name, payload } = JSON.parse(event.detail);
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler({ name, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  });

  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    // Each registration is its own entry, so the same function may listen twice.
    const entry = (event) => handler(event);
    listeners.get(name).add(entry);
    return () => {
      const handlers = listeners.get(name);
      if (handlers) handlers.delete(entry);
    };
  }

  Object.defineProperty(window, '__KORIV_HOST__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
