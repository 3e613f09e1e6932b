// The host's relay, in a script world of its own in the top document only.
// Page scripts cannot reach this world, so the address it reports is the
// address of the document the call came from.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers['@relay_handler@'];

  // The long strings of the next call, as name, value, name, value...
  let parts = [];

  // A long string goes to the native side as an array of pieces: there one
  // string of many megabytes costs half as much again of the UI process's
  // memory as the same text in pieces, which are read one at a time. Every
  // cut makes new strings that the engine hashes and copies on the way, so
  // the usual chunk of a megabyte (1.4 million units of base64) stays whole.
  const PIECE = 1 << 21;

  function pieces(text) {
    const out = [];
    for (let start = 0; start < text.length;) {
      let end = Math.min(start + PIECE, text.length);
      // A piece never ends between the two halves of a character.
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end--;
      out.push(text.substring(start, end));
      start = end;
    }
    return out;
  }

  document.addEventListener('@string_event@', (event) => {
    if (typeof event.detail === 'string') parts.push(event.detail);
  });

  // Shared by every call: a busy channel makes no closures for the engine to
  // collect.
  const deliver = (answer) => document.dispatchEvent(new CustomEvent('@answer_event@', { detail: answer }));
  const ignore = () => {};

  document.addEventListener('@call_event@', (event) => {
    const call = event.detail;
    const taken = parts;
    if (taken.length) parts = [];
    if (typeof call !== 'string') return;
    // The document's address, a line break, then the call: an address as
    // the engine writes it holds no line break. A plain string is the
    // cheapest message there is; an object costs the engine several times
    // as much on both sides, so only a call with long strings sends one.
    const head = window.location.href + '\n' + call;
    let message = head;
    if (taken.length) {
      const strings = Object.create(null);
      for (let i = 0; i + 1 < taken.length; i += 2) strings[taken[i]] = pieces(taken[i + 1]);
      message = { head, strings };
    }
    channel.postMessage(message).then(deliver, ignore);
  });
})();
