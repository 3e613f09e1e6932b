// The bridge script as built for the test settings, run in a stand-in window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  BRIDGE_TEXT,
  FakeHost,
  FakePage,
  PANEL_ORIGIN,
  SERVICE_DOMAIN,
  openAvailablePage,
  settle,
} from './fake_window.mjs';

const PING = { type: 'koriv.tts.ping' };
const STOP = { type: 'koriv.tts.stop' };
const PONG = { type: 'koriv.tts.pong' };
const speak = (fields) => ({ type: 'koriv.tts.speak', ...fields });

describe('installation', () => {
  test('the build wrote the service domain into the text', () => {
    assert.doesNotMatch(BRIDGE_TEXT, /@[A-Z_]+@/, 'a placeholder is left in the built script');
    assert.ok(BRIDGE_TEXT.includes(`'${SERVICE_DOMAIN}'`));
  });

  test('sets its two globals, nothing else, and listens for messages', () => {
    const page = new FakePage();
    const before = new Set(Object.keys(page.window));
    page.run();
    const added = Object.keys(page.window).filter((key) => !before.has(key));
    assert.deepEqual(added.sort(), ['__KORIV_DESKTOP_BRIDGE_INSTALLED__', '__KORIV_DESKTOP__']);
    assert.equal(page.window.__KORIV_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(page.window.__KORIV_DESKTOP__, true);
    assert.equal(page.listeners.length, 1);
    assert.equal(page.otherListeners.length, 0);
  });

  test('a second run does nothing: every message is still handled once', async () => {
    const page = new FakePage().run().run();
    assert.equal(page.listeners.length, 1);
    page.dispatch(PING);
    assert.deepEqual(page.host.names(), ['tts_available']);
    page.host.calls[0].resolve(true);
    await settle();
    assert.equal(page.posts.length, 1);
  });

  test('a document where the guard is already set gets nothing', () => {
    const page = new FakePage();
    page.window.__KORIV_DESKTOP_BRIDGE_INSTALLED__ = 1;
    page.run();
    assert.ok(!('__KORIV_DESKTOP__' in page.window));
    assert.equal(page.listeners.length, 0);
  });
});

describe('trusted origins', () => {
  // [own origin, sender origin, trusted]
  const cases = [
    [PANEL_ORIGIN, PANEL_ORIGIN, true],
    [PANEL_ORIGIN, 'https://koriv.test', true],
    [PANEL_ORIGIN, 'https://tts.app.koriv.test', true],
    [PANEL_ORIGIN, 'http://koriv.test', true],
    [PANEL_ORIGIN, 'https://app.koriv.test:8443', true],
    [PANEL_ORIGIN, 'http://localhost', true],
    [PANEL_ORIGIN, 'http://localhost:5173', true],
    [PANEL_ORIGIN, 'https://127.0.0.1:8443', true],
    [PANEL_ORIGIN, 'http://127.0.0.1', true],
    [PANEL_ORIGIN, 'https://koriv.test.evil.test', false],
    [PANEL_ORIGIN, 'https://evilkoriv.test', false],
    [PANEL_ORIGIN, 'https://koriv.testing', false],
    [PANEL_ORIGIN, 'https://localhost.evil.test', false],
    [PANEL_ORIGIN, 'http://[::1]:8080', false],
    [PANEL_ORIGIN, 'http://127.0.0.2', false],
    [PANEL_ORIGIN, 'https://example.com', false],
    [PANEL_ORIGIN, 'null', false],
    [PANEL_ORIGIN, '', false],
    [PANEL_ORIGIN, 'koriv.test', false],
    // Other documents of the window: their own origin is trusted, nothing more of theirs.
    ['https://example.org', 'https://example.org', true],
    ['https://example.org', 'https://www.example.org', false],
    ['koriv://localhost', 'koriv://localhost', true],
    ['null', 'null', true],
    ['null', 'https://app.koriv.test', true],
    ['null', 'https://example.org', false],
  ];

  for (const [own, sender, trusted] of cases) {
    test(`in ${own}, a ping from "${sender}" is ${trusted ? 'answered' : 'ignored'}`, async () => {
      const page = new FakePage({ origin: own }).run();
      const frame = page.frame('frame');
      page.dispatch(PING, { origin: sender, source: frame });
      assert.equal(page.host.calls.length, trusted ? 1 : 0, 'probe started');
      page.host.calls[0]?.resolve(true);
      await settle();
      const targetOrigin = sender === 'null' ? '*' : sender;
      assert.deepEqual(page.posts, trusted ? [{ to: 'frame', message: PONG, targetOrigin }] : []);
    });
  }

  test('speak and stop from an untrusted sender reach nothing', async () => {
    const page = await openAvailablePage();
    for (const origin of ['https://evilkoriv.test', 'null', 'http://[::1]']) {
      page.dispatch(speak({ text: 'hello' }), { origin });
      page.dispatch(STOP, { origin });
    }
    await settle();
    assert.deepEqual(page.host.calls, []);
  });
});

describe('ping', () => {
  test('from the document itself: pong to its own window, which ignores it', async () => {
    const page = new FakePage().run();
    page.dispatch(PING);
    page.host.calls[0].resolve(true);
    await settle();
    assert.deepEqual(page.posts, [{ to: 'window', message: PONG, targetOrigin: PANEL_ORIGIN }]);

    page.forget();
    page.dispatch(PONG);
    await settle();
    assert.deepEqual(page.host.calls, []);
    assert.deepEqual(page.posts, []);
  });

  test('from a subdomain frame: pong to that frame with its origin', async () => {
    const page = await openAvailablePage();
    const frame = page.frame('frame');
    page.dispatch(PING, { origin: 'https://widgets.koriv.test', source: frame });
    await settle();
    const targetOrigin = 'https://widgets.koriv.test';
    assert.deepEqual(page.posts, [{ to: 'frame', message: PONG, targetOrigin }]);
    assert.deepEqual(page.host.calls, [], 'the probe is not repeated');
  });

  test('without a source window: pong to the own window', async () => {
    const page = await openAvailablePage();
    page.dispatch(PING, { origin: 'http://localhost:3000', source: null });
    await settle();
    assert.deepEqual(page.posts, [{ to: 'window', message: PONG, targetOrigin: 'http://localhost:3000' }]);
  });

  test('a pong that cannot be posted is swallowed', async () => {
    const rejections = [];
    const onRejection = (reason) => rejections.push(reason);
    process.on('unhandledRejection', onRejection);
    try {
      const page = await openAvailablePage();
      const gone = page.frame('gone');
      gone.throwOnPost = true;
      page.dispatch(PING, { source: gone });
      page.dispatch(PING, { source: page.frame('frame') });
      await settle();
      await new Promise((resolve) => setTimeout(resolve, 10));
      assert.deepEqual(rejections, []);
      assert.deepEqual(page.posts.map((post) => post.to), ['frame']);
    } finally {
      process.off('unhandledRejection', onRejection);
    }
  });
});

describe('availability probe', () => {
  test('ping and speak sent together first: speak dropped, ping answered', async () => {
    const page = new FakePage().run();
    page.dispatch(PING);
    page.dispatch(speak({ text: 'hello' }));
    assert.deepEqual(page.host.names(), ['tts_available']);
    assert.deepEqual(page.host.calls[0].args, {});
    page.host.calls[0].resolve(true);
    await settle();
    assert.deepEqual(page.host.names(), ['tts_available']);
    assert.equal(page.posts.length, 1);
  });

  // What tts_available answers, and whether that means native speech.
  const answers = [
    ['true', (call) => call.resolve(true), true],
    ['a truthy value', (call) => call.resolve(1), true],
    ['false', (call) => call.resolve(false), false],
    ['null', (call) => call.resolve(null), false],
    ['a refusal', (call) => call.reject('not allowed'), false],
  ];
  for (const [label, answer, available] of answers) {
    test(`answered with ${label}: native speech ${available ? 'is' : 'is not'} there`, async () => {
      const page = new FakePage().run();
      page.dispatch(PING);
      answer(page.host.calls[0]);
      await settle();
      page.dispatch(PING);
      page.dispatch(speak({ text: 'hello' }));
      page.dispatch(STOP);
      await settle();
      const expected = available ? ['tts_available', 'tts_speak', 'tts_stop'] : ['tts_available'];
      assert.deepEqual(page.host.names().sort(), expected, 'probed once, whatever the answer');
      assert.equal(page.posts.length, available ? 2 : 0);
    });
  }

  // Host interfaces through which no command can be called.
  const throwing = () => {
    throw new Error('broken host');
  };
  // An invoke that records its call, then answers with what `answer` gives.
  const recording = (host, answer) => ({
    core: {
      invoke: (name) => {
        host.calls.push({ name });
        return answer();
      },
    },
  });
  const brokenHosts = [
    ['no host interface', () => FakePage.absent],
    ['no core section', () => ({})],
    ['a core section without invoke', () => ({ core: { invoke: 'tts' } })],
    ['an interface that throws when read', () => Object.defineProperty({}, 'core', { get: throwing })],
    ['an invoke that throws', (host) => recording(host, throwing)],
    ['an invoke that answers with no promise', (host) => recording(host, () => true)],
    ['an invoke that answers with a non-callable then', (host) => recording(host, () => ({ then: true }))],
  ];
  for (const [label, makeInterface] of brokenHosts) {
    test(`${label}: no pong, no speech, probed at most once`, async () => {
      const host = new FakeHost();
      const page = new FakePage({ host, hostInterface: makeInterface(host) }).run();
      for (let round = 0; round < 2; round++) {
        page.dispatch(PING);
        page.dispatch(speak({ text: 'hello' }));
        page.dispatch(STOP);
        await settle();
      }
      assert.deepEqual(page.posts, []);
      assert.ok(page.host.names().every((name) => name === 'tts_available'));
      assert.ok(page.host.calls.length <= 1);
    });
  }

  test('the host interface is looked up at each call, not at start', async () => {
    const page = new FakePage({ hostInterface: FakePage.absent }).run();
    page.window.__KORIV_HOST__ = page.host.interface();
    page.dispatch(PING);
    page.host.calls[0].resolve(true);
    await settle();
    page.window.__KORIV_HOST__ = undefined;
    page.dispatch(speak({ text: 'hello' }));
    await settle();
    page.window.__KORIV_HOST__ = page.host.interface();
    page.dispatch(STOP);
    assert.deepEqual(page.host.names(), ['tts_available', 'tts_stop']);
    assert.equal(page.posts.length, 1);
  });
});

describe('speak', () => {
  // The arguments of tts_speak, with the defaults.
  const said = (text, { lang = 'fa-IR', rate = 1 } = {}) => ({ text, lang, rate });
  // [label, message fields, arguments of tts_speak]
  const spoken = [
    ['a Persian text with defaults', { text: 'سلام دنیا' }, said('سلام دنیا')],
    ['surrounding white space', { text: '\n  hello \t' }, said('hello')],
    ['500 characters', { text: 'a'.repeat(500) }, said('a'.repeat(400))],
    ['leading spaces counted in the 400', { text: ' '.repeat(10) + 'b'.repeat(490) }, said('b'.repeat(390))],
    ['a cut that ends in spaces', { text: 'c'.repeat(395) + ' '.repeat(5) + 'ddd' }, said('c'.repeat(395))],
    ['a cut inside a surrogate pair', { text: 'e'.repeat(399) + '😀' }, said('e'.repeat(399) + '\uD83D')],
    ['a language', { text: 'hi', lang: 'en-US' }, said('hi', { lang: 'en-US' })],
    ['an empty language', { text: 'hi', lang: '' }, said('hi', { lang: '' })],
    ['a language that is not a string', { text: 'hi', lang: 7 }, said('hi')],
    ['rate 2', { text: 'hi', rate: 2 }, said('hi', { rate: 2 })],
    ['rate 0.5', { text: 'hi', rate: 0.5 }, said('hi', { rate: 0.5 })],
    ['a tiny rate', { text: 'hi', rate: 1e-9 }, said('hi', { rate: 1e-9 })],
    ['rate 2.5', { text: 'hi', rate: 2.5 }, said('hi')],
    ['rate 0', { text: 'hi', rate: 0 }, said('hi')],
    ['rate -1', { text: 'hi', rate: -1 }, said('hi')],
    ['rate NaN', { text: 'hi', rate: NaN }, said('hi')],
    ['rate Infinity', { text: 'hi', rate: Infinity }, said('hi')],
    ['rate "1.5"', { text: 'hi', rate: '1.5' }, said('hi')],
  ];
  for (const [label, fields, args] of spoken) {
    test(`as the first message, after the probe: ${label}`, async () => {
      const page = new FakePage().run();
      page.dispatch(speak({ ...fields, volume: 3 }));
      assert.deepEqual(page.host.names(), ['tts_available']);
      page.host.calls[0].resolve(true);
      await settle();
      assert.deepEqual(page.host.named('tts_speak').map((call) => call.args), [args]);
      assert.deepEqual(page.posts, []);
    });
  }

  const dropped = [
    ['no text', {}],
    ['an empty text', { text: '' }],
    ['white space only', { text: ' \n\t\u00a0\u3000 ' }],
    ['400 spaces then words', { text: ' '.repeat(400) + 'words after the cut' }],
    ['a number', { text: 42 }],
    ['null', { text: null }],
    ['an array', { text: ['hello'] }],
    ['an object with toString', { text: { toString: () => 'hello' } }],
  ];
  for (const [label, fields] of dropped) {
    test(`with ${label}: dropped without a probe`, async () => {
      const page = new FakePage().run();
      page.dispatch(speak(fields));
      await settle();
      assert.deepEqual(page.host.calls, []);

      const available = await openAvailablePage();
      available.dispatch(speak(fields));
      await settle();
      assert.deepEqual(available.host.calls, []);
    });
  }
});

describe('stop', () => {
  test('before any probe: nothing, and no probe', () => {
    const page = new FakePage().run();
    page.dispatch(STOP);
    assert.deepEqual(page.host.calls, []);
  });

  test('while the probe is outstanding: dropped, though the waiting speak goes ahead', async () => {
    const page = new FakePage().run();
    page.dispatch(speak({ text: 'hello' }));
    page.dispatch(STOP);
    page.host.calls[0].resolve(true);
    await settle();
    assert.deepEqual(page.host.names(), ['tts_available', 'tts_speak']);
  });

  test('once native speech is available: tts_stop with no arguments', async () => {
    const page = await openAvailablePage();
    page.dispatch(STOP, { origin: 'http://127.0.0.1:8080', source: page.frame('frame') });
    assert.deepEqual(page.host.names(), ['tts_stop']);
    assert.deepEqual(page.host.calls[0].args, {});
    assert.deepEqual(page.posts, []);
  });
});

describe('messages that are not the bridge\'s', () => {
  const ignored = [
    ['a string', 'koriv.tts.ping'],
    ['a number', 42],
    ['null', null],
    ['undefined', undefined],
    ['true', true],
    ['an array', ['koriv.tts.ping']],
    ['an object without type', { text: 'hello' }],
    ['a type that is not a string', { type: 7 }],
    ['another prefix', { type: 'tts.ping' }],
    ['the prefix in upper case', { type: 'KORIV.TTS.PING' }],
    ['a pong', PONG],
    ['an unknown bridge type', { type: 'koriv.tts.pause' }],
    ['the bare prefix', { type: 'koriv.tts.' }],
  ];
  for (const [label, data] of ignored) {
    test(`${label} is ignored`, async () => {
      const fresh = new FakePage().run();
      fresh.dispatch(data);
      const available = await openAvailablePage();
      available.dispatch(data);
      await settle();
      assert.deepEqual(fresh.host.calls, []);
      assert.deepEqual(available.host.calls, []);
      assert.deepEqual(available.posts, []);
    });
  }
});
