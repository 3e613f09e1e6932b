// The host's relay, in a script world of its own in the top document only.
// Page scripts cannot reach this world, so the address it reports is the
// address of the document the call came from.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.korivHost;

  document.addEventListener('koriv-host:call', (event) => {
    const call = event.detail;
    if (typeof call !== 'string') return;
    channel.postMessage({ url: window.location.href, call }).then(
      (answer) => document.dispatchEvent(new CustomEvent('koriv-host:answer', { detail: answer })),
      () => {});
  });
})();
