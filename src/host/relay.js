// The host's relay, in a script world of its own in the top document only.
// Page scripts cannot reach this world, so the address it reports is the
// address of the document the call came from.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.korivHost;

  // The long strings of the next call, as name, value, name, value...
  let parts = [];

  document.addEventListener('koriv-host:string', (event) => {
    if (typeof event.detail === 'string') parts.push(event.detail);
  });

  document.addEventListener('koriv-host:call', (event) => {
    const call = event.detail;
    const taken = parts;
    parts = [];
    if (typeof call !== 'string') return;
    const message = { url: window.location.href, call };
    if (taken.length) {
      message.strings = Object.create(null);
      for (let i = 0; i + 1 < taken.length; i += 2) message.strings[taken[i]] = taken[i + 1];
    }
    channel.postMessage(message).then(
      (answer) => document.dispatchEvent(new CustomEvent('koriv-host:answer', { detail: answer })),
      () => {});
  });
})();
