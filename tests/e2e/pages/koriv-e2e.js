// Page-side helper of the end-to-end bed, served at /__e2e/koriv-e2e.js on
// every test host. Pages tell the harness what they saw through report().
(() => {
  'use strict';

  // By the origin: a relative address would carry the page's credentials,
  // if its address has any, and fetch refuses those.
  const REPORTS = (location.origin !== 'null' ? location.origin : '') + '/__e2e/report/';

  function report(name, data) {
    return fetch(REPORTS + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(data === undefined ? null : data),
    });
  }

  // For a document with a navigation pending, whose fetches no longer go
  // out: reports by navigating, then goes on to next (if given).
  function reportAndGo(name, data, next) {
    let address = '/__e2e/report/' + encodeURIComponent(name) +
        '?data=' + encodeURIComponent(JSON.stringify(data === undefined ? null : data));
    if (next) address += '&next=' + encodeURIComponent(next);
    location.href = address;
  }

  // Calls a native command through the host's page interface and says how it
  // ended: {outcome: "resolved", value} | {outcome: "rejected", error} |
  // {outcome: "timeout"} | {outcome: "no-host"}.
  function call(name, args, timeoutMs = 5000) {
    const host = window.__KORIV_HOST__;
    if (!host || !host.core || typeof host.core.invoke !== 'function') {
      return Promise.resolve({ outcome: 'no-host' });
    }
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ outcome: 'timeout' }), timeoutMs);
      let pending;
      try {
        pending = host.core.invoke(name, args);
      } catch (error) {
        clearTimeout(timer);
        resolve({ outcome: 'threw', error: String(error) });
        return;
      }
      pending.then(
        (value) => { clearTimeout(timer); resolve({ outcome: 'resolved', value }); },
        (error) => { clearTimeout(timer); resolve({ outcome: 'rejected', error }); });
    });
  }

  // Waits for the first event of this name through the host's interface;
  // resolves with the event, or null after the timeout.
  function nextEvent(name, timeoutMs = 5000) {
    const host = window.__KORIV_HOST__;
    if (!host) return Promise.resolve(null);
    return new Promise((resolve) => {
      let stop = () => {};
      const timer = setTimeout(() => { stop(); resolve(null); }, timeoutMs);
      stop = host.event.listen(name, (event) => { clearTimeout(timer); stop(); resolve(event); });
    });
  }

  window.addEventListener('error', (event) => {
    report('__error', { href: location.href, message: String(event.message) });
  });
  window.addEventListener('unhandledrejection', (event) => {
    report('__error', { href: location.href, message: 'unhandled rejection: ' + String(event.reason) });
  });

  window.korivE2E = { report, reportAndGo, call, nextEvent };
})();
