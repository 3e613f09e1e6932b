// The host's relay, in a script world of its own in the top document only.
// Page scripts cannot reach this world, so the address it reports is the
// address of the document the call came from.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.korivHost;

  document.addEventListener('koriv-host:call', (event) => {
    const detail = event.detail;
    if (!detail || typeof detail.call !== 'string') return;
    const message = { url: window.location.href, call: detail.call };
    if (detail.strings && typeof detail.strings === 'object') message.strings = detail.strings;
    channel.postMessage(message).then(
      (answer) => document.dispatchEvent(new CustomEvent('koriv-host:answer', { detail: answer })),
      () => {});
  });
})();
