"""The bridge script in the real window: in which documents it is, and how it
answers the panel's speech messages, with a recording spd-say on the search
path and with none.

Two programs run side by side, each sent from the panel address to a page of
its own, and from there steered on by its pages."""

import json
import unittest

import bed
import stand_in

APP = "https://app.koriv.test"
OUTSIDE = "https://evil.test/bridge/outside"

# The first thing in every page: what the document had before any script of
# its own ran, and a marker that a later document must not see.
FIRST = """<!doctype html><script>
window.__seenAtStart = {
  installed: String(window.__KORIV_DESKTOP_BRIDGE_INSTALLED__),
  desktop: String(window.__KORIV_DESKTOP__),
  marker: String(window.__KORIV_E2E_MARKER__),
};
window.__KORIV_E2E_MARKER__ = 'left by ' + location.href;
window.__notes = [];
addEventListener('message', (event) => { if (event.data && event.data.note) __notes.push(event.data); });
</script><meta charset="utf-8"><script src="/__e2e/koriv-e2e.js"></script><script>
function until(test, ms = 10000) {
  const end = Date.now() + ms;
  return new Promise((resolve) => (function poll() {
    if (test() || Date.now() > end) resolve(test()); else setTimeout(poll, 20);
  })());
}
// Pings the window itself, as the panel does; the pong, or null after ms.
function ping(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { removeEventListener('message', onPong); resolve(null); }, ms);
    function onPong(event) {
      if (!event.data || event.data.type !== 'koriv.tts.pong') return;
      clearTimeout(timer);
      removeEventListener('message', onPong);
      resolve({ origin: event.origin, self: event.source === window });
    }
    addEventListener('message', onPong);
    postMessage({ type: 'koriv.tts.ping' }, '*');
  });
}
function say(fields) { postMessage(Object.assign({ type: 'koriv.tts.speak' }, fields), '*'); }
function runs(key, count) { return fetch('/__stand-in/' + key + '/records?count=' + count).then((r) => r.json()); }
</script>"""

# Messages the panel posts once its ping was answered, each with the runs of
# the stand-in that it must cause. The bridge cuts (in UTF-16 units), trims
# and fills in defaults; the native side maps language and rate.
MESSAGES = [
    ({"text": "  سلام دنیا  "}, [["-C"], ["-r", "0", "-l", "fa", "--", "سلام دنیا"]]),
    ({"text": " " + "x" * 499, "lang": "en_US", "rate": 2}, [["-C"], ["-r", "100", "-l", "en", "--", "x" * 399]]),
    # The cut splits the emoji; its lone half reaches the native side as U+FFFD.
    ({"text": "a" * 399 + "\U0001F600", "lang": "de", "rate": 2.5},
     [["-C"], ["-r", "0", "-l", "de", "--", "a" * 399 + "\uFFFD"]]),
    ({"text": "slow", "lang": "", "rate": 0.5}, [["-C"], ["-r", "-50", "-l", "", "--", "slow"]]),
    ({"text": "numeric string", "rate": "1.5"}, [["-C"], ["-r", "0", "-l", "fa", "--", "numeric string"]]),
    ({"text": " " * 400 + "words"}, []),
    ({"text": "   "}, []),
    ({"text": 42}, []),
    ({"raw": "koriv.tts.speak"}, []),
    ({"stop": True}, [["-C"]]),
]
LAST_RUNS = [["-C"], ["-r", "0", "-l", "fa", "--", "last"]]

FIRST_PAGE = FIRST + """<title>bridge</title><body>
<iframe src="https://app.koriv.test/bridge/frame?name=same"></iframe>
<iframe src="https://a.b.koriv.test/bridge/frame?name=subdomain"></iframe>
<iframe src="https://evil.test/bridge/frame?name=outside"></iframe>
<iframe srcdoc="<script>parent.postMessage({ note: 'srcdoc', installed: String(window.__KORIV_DESKTOP_BRIDGE_INSTALLED__), desktop: String(window.__KORIV_DESKTOP__) }, '*')</script>"></iframe>
<script>
(async () => {
  const seen = { start: __seenAtStart };
  seen.pong = await ping(5000);
  // The frames ping only now, when the probe has settled.
  await until(() => __notes.filter((n) => n.note === 'ready').length === 3 && __notes.some((n) => n.note === 'srcdoc'));
  seen.srcdoc = __notes.find((n) => n.note === 'srcdoc') || null;
  for (const frame of document.querySelectorAll('iframe[src]')) frame.contentWindow.postMessage('ping-now', '*');
  await until(() => __notes.filter((n) => n.note === 'done').length === 3);
  let count = 0;
  for (const step of MESSAGES) {
    if (step.stop) postMessage({ type: 'koriv.tts.stop' }, '*');
    else if (step.raw) postMessage(step.raw, '*');
    else say(step.message);
    count += step.runs;
    await runs('with', count);
  }
  await korivE2E.report('first', seen);
  location.href = '/bridge/reload';
})();
</script>"""

FRAME = FIRST + """<script>
const name = new URLSearchParams(location.search).get('name');
addEventListener('message', async (event) => {
  if (event.source !== parent || event.data !== 'ping-now') return;
  const pong = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 2000);
    addEventListener('message', (e) => {
      if (!e.data || e.data.type !== 'koriv.tts.pong') return;
      clearTimeout(timer);
      resolve({ origin: e.origin, fromParent: e.source === parent });
    });
    parent.postMessage({ type: 'koriv.tts.ping' }, '*');
  });
  await korivE2E.report('frame:' + name, { start: __seenAtStart, host: typeof window.__KORIV_HOST__, pong });
  parent.postMessage({ note: 'done', name }, '*');
});
parent.postMessage({ note: 'ready', name }, '*');
</script>"""

RELOAD_PAGE = FIRST + """<script>
(async () => {
  if (!sessionStorage.getItem('reloaded')) {
    sessionStorage.setItem('reloaded', '1');
    await korivE2E.report('reload-before', { start: __seenAtStart });
    location.reload();
    return;
  }
  await korivE2E.report('reload-after', { start: __seenAtStart, pong: await ping(5000) });
  location.href = '/bridge/next';
})();
</script>"""

NEXT_PAGE = FIRST + """<script>
(async () => {
  await korivE2E.report('navigated', { start: __seenAtStart, pong: await ping(5000) });
  location.href = OUTSIDE;
})();
</script>"""

# Outside the access list, but its own origin, so the bridge takes its
# messages and asks the host, which refuses.
OUTSIDE_PAGE = FIRST + """<script>
(async () => {
  const seen = { start: __seenAtStart, pong: await ping(1500) };
  say({ text: 'from outside' });
  seen.available = await korivE2E.call('tts_available');
  await korivE2E.report('outside', seen);
  location.href = 'https://app.koriv.test/bridge/last';
})();
</script>"""

LAST_PAGE = FIRST + """<script>
(async () => {
  const seen = { start: __seenAtStart, pong: await ping(5000) };
  say({ text: 'last' });
  await runs('with', COUNT);
  await korivE2E.report('last', seen);
})();
</script>"""

# No spd-say on the path: no pong. Then one is installed, but the program's
# first answer holds, so a new document gets no pong either and its speak is
# dropped; only the direct stop reaches the late stand-in.
BARE_PAGE = FIRST + """<script>
(async () => {
  const seen = { start: __seenAtStart, pong: await ping(1500) };
  seen.available = await korivE2E.call('tts_available');
  await korivE2E.report('bare', seen);
  await fetch('/__stand-in/late/install');
  location.href = '/bridge/bare-again';
})();
</script>"""

BARE_AGAIN_PAGE = FIRST + """<script>
(async () => {
  const seen = { start: __seenAtStart, pong: await ping(1500) };
  say({ text: 'dropped' });
  seen.stop = await korivE2E.call('tts_stop');
  await runs('late', 1);
  await korivE2E.report('bare-again', seen);
})();
</script>"""

BRIDGE_AT_START = {"installed": "true", "desktop": "true", "marker": "undefined"}
NO_BRIDGE = {"installed": "undefined", "desktop": "undefined"}
OWN_PONG = {"origin": APP, "self": True}


def _fill(template, **values):
    text = template
    for name, value in values.items():
        text = text.replace(name, json.dumps(value))
    return text


def setUpModule():
    global BED, WITH, LATE
    BED = bed.Bed().start()
    WITH = stand_in.RecordingStandIn(BED, "with").install()
    bare_path = stand_in.path_without(BED, "spd-say")
    LATE = stand_in.RecordingStandIn(BED, "late", folder=bare_path)
    stand_in.serve(BED, WITH, LATE)

    steps = [{"runs": len(r), **({"message": m} if "stop" not in m and "raw" not in m else m)} for m, r in MESSAGES]
    BED.page(APP + "/bridge/first", _fill(FIRST_PAGE, MESSAGES=steps))
    BED.page("/bridge/frame", FRAME)
    BED.page(APP + "/bridge/reload", RELOAD_PAGE)
    BED.page(APP + "/bridge/next", _fill(NEXT_PAGE, OUTSIDE=OUTSIDE))
    BED.page(OUTSIDE, OUTSIDE_PAGE)
    BED.page(APP + "/bridge/last", _fill(LAST_PAGE, COUNT=sum(len(r) for _, r in MESSAGES) + len(LAST_RUNS)))
    BED.page(APP + "/bridge/bare", BARE_PAGE)
    BED.page(APP + "/bridge/bare-again", BARE_AGAIN_PAGE)

    dispatch = stand_in.PanelDispatch(BED)
    global PROGRAM_WITH, PROGRAM_BARE
    PROGRAM_WITH = dispatch.launch(APP + "/bridge/first", path_prepend=WITH.folder)
    PROGRAM_BARE = dispatch.launch(APP + "/bridge/bare", env={"PATH": bare_path})


def tearDownModule():
    BED.stop()


class Presence(unittest.TestCase):
    def test_every_top_document_has_a_fresh_bridge_before_its_first_script(self):
        for report in ["first", "reload-before", "reload-after", "navigated", "outside", "last", "bare",
                       "bare-again"]:
            with self.subTest(document=report):
                self.assertEqual(BED.wait_report(report, timeout=60)["start"], BRIDGE_AT_START,
                                 "bridge globals set, no global of an earlier document left")

    def test_no_frame_has_the_bridge(self):
        for name in ["same", "subdomain", "outside"]:
            with self.subTest(frame=name):
                seen = BED.wait_report("frame:" + name, timeout=60)
                self.assertEqual({k: seen["start"][k] for k in NO_BRIDGE}, NO_BRIDGE)
                self.assertEqual(seen["host"], "undefined")
        srcdoc = BED.wait_report("first", timeout=60)["srcdoc"]
        self.assertEqual({k: srcdoc[k] for k in NO_BRIDGE}, NO_BRIDGE, "srcdoc frame")


class Speech(unittest.TestCase):
    def test_pings_get_a_pong_from_admitted_documents_with_a_backend(self):
        for report in ["first", "reload-after", "navigated", "last"]:
            with self.subTest(document=report):
                self.assertEqual(BED.wait_report(report, timeout=60)["pong"], OWN_PONG)

    def test_frames_get_their_pong_only_from_a_trusted_origin(self):
        for name, pong in [("same", {"origin": APP, "fromParent": True}),
                           ("subdomain", {"origin": APP, "fromParent": True}),
                           ("outside", None)]:
            with self.subTest(frame=name):
                self.assertEqual(BED.wait_report("frame:" + name, timeout=60)["pong"], pong)

    def test_a_page_outside_the_access_list_gets_no_pong(self):
        seen = BED.wait_report("outside", timeout=60)
        self.assertIsNone(seen["pong"])
        self.assertEqual(seen["available"]["outcome"], "rejected", "the host refuses this page")

    def test_speak_and_stop_messages_reach_spd_say_with_exact_arguments(self):
        BED.wait_report("last", timeout=60)
        expected = [run for _, runs in MESSAGES for run in runs] + LAST_RUNS
        self.assertEqual(WITH.runs(), expected, "the outside page's speak reaches nothing")
        self.assertTrue(PROGRAM_WITH.running(), PROGRAM_WITH.stderr())

    def test_no_pong_without_a_backend_not_even_once_one_is_installed(self):
        bare = BED.wait_report("bare", timeout=60)
        self.assertIsNone(bare["pong"])
        self.assertEqual(bare["available"], {"outcome": "resolved", "value": False})
        again = BED.wait_report("bare-again", timeout=60)
        self.assertIsNone(again["pong"])
        self.assertEqual(again["stop"], {"outcome": "resolved", "value": None})
        self.assertEqual(LATE.runs(), [["-C"]], "the speak was dropped; the direct stop ran")
        self.assertTrue(PROGRAM_BARE.running(), PROGRAM_BARE.stderr())


if __name__ == "__main__":
    bed.main()
