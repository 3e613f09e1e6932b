// Koriv desktop bridge: answers the panel's text-to-speech window messages
// with the program's native speech commands. The program injects this text at
// the start of every top-level document of its window; each document gets a
// fresh copy with fresh state.
(function () {
  'use strict';

  // A second run in the same document must not add a second listener.
  if (window.__KORIV_DESKTOP_BRIDGE_INSTALLED__) {
    return;
  }
  window.__KORIV_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KORIV_DESKTOP__ = true;

  // Filled in by the build.
  const SERVICE_DOMAIN = '@KORIV_SERVICE_DOMAIN@';
  const SERVICE_SUFFIX = '.' + SERVICE_DOMAIN;

  const MESSAGE_PREFIX = 'koriv.tts.';
  const SPEAK = 'koriv.tts.speak';
  const STOP = 'koriv.tts.stop';
  const PING = 'koriv.tts.ping';
  const PONG = 'koriv.tts.pong';

  // In UTF-16 code units, as JavaScript counts string length.
  const MAX_TEXT = 400;
  const DEFAULT_LANG = 'fa-IR';
  const DEFAULT_RATE = 1.0;
  const MAX_RATE = 2;

  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  // Scheme and port are not looked at: local development servers and plain
  // http hosts of the service count as the service.
  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) {
      return true;
    }
    let hostname;
    try {
      hostname = new URL(origin).hostname;
    } catch {
      // Opaque origins ("null") and anything else that is not a URL.
      return false;
    }
    return (
      hostname === SERVICE_DOMAIN ||
      hostname.endsWith(SERVICE_SUFFIX) ||
      hostname === 'localhost' ||
      hostname === '127.0.0.1'
    );
  }

  // Looked up on every call: the host's interface object is its own, and a
  // missing or broken one only means that native speech is not there.
  function invoke(name, args) {
    try {
      const host = window.__KORIV_HOST__;
      const core = host && host.core;
      if (core && typeof core.invoke === 'function') {
        return core.invoke(name, args);
      }
    } catch {
      // Same as no host at all.
    }
    return null;
  }

  // One real probe per document, whatever its answer. A caller that comes
  // while it is outstanding gets the current answer, false.
  function probeNativeTts() {
    if (nativeTtsProbed) {
      return Promise.resolve(nativeTtsAvailable);
    }
    nativeTtsProbed = true;

    const answer = invoke('tts_available', {});
    if (!answer || typeof answer.then !== 'function') {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(answer).then(
      (available) => {
        nativeTtsAvailable = Boolean(available);
        return nativeTtsAvailable;
      },
      () => {
        // The host refused the call or the command failed.
        nativeTtsAvailable = false;
        return false;
      },
    );
  }

  function speakRate(rate) {
    return typeof rate === 'number' && rate > 0 && rate <= MAX_RATE ? rate : DEFAULT_RATE;
  }

  function onSpeak(data) {
    // Cut before trimming, so leading white space counts toward the limit.
    const text = typeof data.text === 'string' ? data.text.slice(0, MAX_TEXT).trim() : '';
    if (text === '') {
      return;
    }
    const lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    const rate = speakRate(data.rate);
    probeNativeTts().then((available) => {
      if (available) {
        // Not awaited: a failed speech is not the page's concern.
        invoke('tts_speak', { text, lang, rate });
      }
    });
  }

  function onStop() {
    // Never probes and never waits for a probe.
    if (nativeTtsAvailable) {
      invoke('tts_stop', {});
    }
  }

  function onPing(event) {
    const sender = event.source || window;
    const targetOrigin = event.origin === 'null' ? '*' : event.origin;
    probeNativeTts().then((available) => {
      if (!available) {
        return;
      }
      try {
        sender.postMessage({ type: PONG }, targetOrigin);
      } catch {
        // The sender's window may have gone meanwhile.
      }
    });
  }

  window.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data.type !== 'string' || !data.type.startsWith(MESSAGE_PREFIX)) {
      return;
    }
    if (!isTrustedOrigin(event.origin)) {
      return;
    }
    switch (data.type) {
      case SPEAK:
        onSpeak(data);
        break;
      case STOP:
        onStop();
        break;
      case PING:
        onPing(event);
        break;
      default:
        // Our own pong coming back, or a message type we do not answer.
        break;
    }
  });
})();
