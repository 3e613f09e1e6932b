// A stand-in for the top-level window that the bridge script runs in: enough of
// a window for the script (location, message listeners, postMessage) and a
// host interface whose invoke calls are recorded and answered by the test.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

// The service domain and the panel's origin of the test settings.
export const SERVICE_DOMAIN = 'koriv.test';
export const PANEL_ORIGIN = 'https://app.koriv.test';

// The script exactly as the build wrote it, not its source with the placeholder.
export const BRIDGE_TEXT = (() => {
  const path = process.env.KORIV_BRIDGE_JS;
  if (!path) {
    throw new Error('KORIV_BRIDGE_JS must name the built bridge script');
  }
  return readFileSync(path, 'utf8');
})();

// Lets the bridge's promise chains run to their end.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// The host's core section: every call is recorded with a copy of its
// arguments and gets a promise that the test fulfils or rejects.
export class FakeHost {
  calls = [];

  invoke(name, args) {
    return new Promise((resolve, reject) => {
      this.calls.push({ name, args: structuredClone(args), resolve, reject });
    });
  }

  named(name) {
    return this.calls.filter((call) => call.name === name);
  }

  names() {
    return this.calls.map((call) => call.name);
  }

  interface() {
    return { core: { invoke: (name, args) => this.invoke(name, args) } };
  }
}

// A window that messages come from: a frame inside the page, or another page.
class FakeSender {
  constructor(page, label) {
    this.page = page;
    this.label = label;
    this.throwOnPost = false;
  }

  postMessage(message, targetOrigin) {
    if (this.throwOnPost) {
      throw new Error('the window has gone');
    }
    this.page.posts.push({ to: this.label, message: structuredClone(message), targetOrigin });
  }
}

export class FakePage {
  // hostInterface: what __KORIV_HOST__ holds; pass `absent` to leave it out.
  constructor({ origin = PANEL_ORIGIN, host = new FakeHost(), hostInterface } = {}) {
    this.host = host;
    this.posts = [];
    this.listeners = [];
    this.otherListeners = [];

    const self = new FakeSender(this, 'window');
    this.self = self;
    const window = {
      location: { origin },
      addEventListener: (type, listener) => {
        (type === 'message' ? this.listeners : this.otherListeners).push(listener);
      },
      postMessage: (message, targetOrigin) => self.postMessage(message, targetOrigin),
      // A context has the language's own objects only; the window's URL is
      // the platform's, as Node's is.
      URL,
    };
    window.window = window;
    const chosen = hostInterface === undefined ? host.interface() : hostInterface;
    if (chosen !== FakePage.absent) {
      window.__KORIV_HOST__ = chosen;
    }
    this.window = window;
    this.context = vm.createContext(window);
  }

  static absent = Symbol('no host interface');

  run() {
    vm.runInContext(BRIDGE_TEXT, this.context, { filename: 'bridge.js' });
    return this;
  }

  frame(label) {
    return new FakeSender(this, label);
  }

  // A message event as the window delivers it. source null: an event without
  // a source window.
  dispatch(data, { origin = this.window.location.origin, source = this.window } = {}) {
    const event = { type: 'message', data, origin, source };
    for (const listener of this.listeners) {
      listener(event);
    }
  }

  // Forgets what has been recorded so far.
  forget() {
    this.host.calls.length = 0;
    this.posts.length = 0;
  }
}

// A page whose probe has settled with native speech available, with nothing
// recorded yet.
export async function openAvailablePage(options) {
  const page = new FakePage(options).run();
  page.dispatch({ type: 'koriv.tts.ping' });
  page.host.named('tts_available')[0].resolve(true);
  await settle();
  page.forget();
  return page;
}
