// The host's relay, in a script world of its own in the top document only.
// Page scripts cannot reach this world, so the address it reports is the
// address of the document the call came from.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.korivHost;

  // A long string goes to the native side as an array of pieces: WebKit
  // carries that in a fraction of the time and of the native side's memory
  // that one string of the same length costs. The native side joins them.
  const PIECE = 1 << 20;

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

  document.addEventListener('koriv-host:call', (event) => {
    const detail = event.detail;
    if (!detail || typeof detail.call !== 'string') return;
    const message = { url: window.location.href, call: detail.call };
    if (detail.strings && typeof detail.strings === 'object') {
      message.strings = Object.create(null);
      for (const key of Object.keys(detail.strings)) {
        if (typeof detail.strings[key] === 'string') message.strings[key] = pieces(detail.strings[key]);
      }
    }
    channel.postMessage(message).then(
      (answer) => document.dispatchEvent(new CustomEvent('koriv-host:answer', { detail: answer })),
      () => {});
  });
})();
