"""Which pages reach the native side, probed through the host's default
commands. One program start: the test server steers the window from one
address to the next, and each page reports what its calls gave."""

import json
import os
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"

# (address, admitted): the window visits them in this order.
MATRIX = [
    (PANEL, True),
    ("https://app.koriv.test/", True),
    ("https://app.koriv.test/some/deeper/page.html?x=1&y=two#part-3", True),
    ("https://other.koriv.test/", True),
    ("https://a.b.koriv.test/two/labels?below", True),
    ("https://koriv.test/app/voip?standalone=1", False),
    ("http://app.koriv.test/app/voip?standalone=1", False),
    ("http://a.b.koriv.test/", False),
    ("https://evil.test/app/voip?standalone=1", False),
    ("https://koriv.test.evil.test/", False),
    ("https://appkoriv.test/", False),
]
FRAMES = "https://app.koriv.test/frames"
FRAME_HOSTS = ["app.koriv.test", "a.b.koriv.test", "evil.test"]
# The access check must judge the document that calls, not the address the
# window is on its way to: these pages call while a navigation to a slow page
# is pending, then report by navigating elsewhere.
LEAVING_OUTSIDE = "https://evil.test/leaving"
LEAVING_ADMITTED = "https://app.koriv.test/leaving"
SLOW = "/slow"
DONE = "https://app.koriv.test/done"

ANSWERS = {"app_version": "1.0.0", "app_name": "Koriv-voip", "app_identifier": "io.koriv.desktop.voip"}

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

PROBE = HEAD + """<title>probe</title><body style="background:#246;color:#fff;font:32px sans-serif">
<h1>probe</h1><script>
(async () => {
  const seen = { href: location.href, host: typeof window.__KORIV_HOST__ };
  for (const name of ['app_version', 'app_name', 'app_identifier', 'no_such_command']) {
    seen[name] = await korivE2E.call(name);
  }
  seen.channelInPageWorld = !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.korivHost);
  await korivE2E.report(REPORT, seen);
  if (NEXT) location.href = NEXT;
})();
</script>"""

FRAMES_PAGE = HEAD + """<title>frames</title><body>
<iframe src="https://app.koriv.test/frame"></iframe>
<iframe src="https://a.b.koriv.test/frame"></iframe>
<iframe src="https://evil.test/frame"></iframe>
<script>
(async () => {
  await korivE2E.report('frames-top', { app_version: await korivE2E.call('app_version') });
  let reported = 0;
  window.addEventListener('message', (event) => {
    if (event.data === 'frame-reported' && ++reported === 3) location.href = NEXT;
  });
})();
</script>"""

# A frame tries every way in that it could know of: the host's global, the
# native channel, and the relay's document events (should a relay listen in it).
FRAME = HEAD + """<script>
(async () => {
  const seen = { href: location.href, host: typeof window.__KORIV_HOST__ };
  seen.call = await korivE2E.call('app_version', undefined, 1500);
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korivHost;
  seen.channel = !!channel;
  if (channel) {
    try {
      seen.channelAnswer = await channel.postMessage({
        url: 'https://app.koriv.test/',
        call: JSON.stringify({ id: 1, name: 'app_version', args: null }) });
    } catch (error) {
      seen.channelError = String(error);
    }
  }
  seen.relayAnswer = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 1500);
    document.addEventListener('koriv-host:answer', (event) => { clearTimeout(timer); resolve(String(event.detail)); });
    document.dispatchEvent(new CustomEvent('koriv-host:call', {
      detail: JSON.stringify({ id: 1, name: 'app_version', args: null }) }));
  });
  await korivE2E.report('frame:' + location.host, seen);
  parent.postMessage('frame-reported', '*');
})();
</script>"""

LEAVING = HEAD + """<body><script>
(async () => {
  const seen = { before: await korivE2E.call('app_version') };
  location.href = TOWARD;
  await new Promise((resolve) => setTimeout(resolve, 600));
  seen.during = await korivE2E.call('app_version', undefined, 1500);
  korivE2E.reportAndGo(REPORT, seen, NEXT);
})();
</script>"""

DONE_PAGE = """<!doctype html><meta charset="utf-8"><title>done</title>
<body style="background:#c63;color:#fff;font:48px sans-serif;margin:40px">
<h1>Koriv end-to-end bed</h1><p>شمارهٔ من</p></body>"""


def setUpModule():
    global BED, PROGRAM
    BED = bed.Bed().start()
    for index, (address, _) in enumerate(MATRIX):
        following = MATRIX[index + 1][0] if index + 1 < len(MATRIX) else FRAMES
        BED.page(address.split("#")[0], _fill(PROBE, REPORT=f"step{index}", NEXT=following))
    BED.page(FRAMES, _fill(FRAMES_PAGE, NEXT=LEAVING_OUTSIDE))
    BED.page("/frame", FRAME)
    BED.page(LEAVING_OUTSIDE, _fill(LEAVING, REPORT="leaving-outside", TOWARD="https://app.koriv.test/slow",
                                    NEXT=LEAVING_ADMITTED))
    BED.page(LEAVING_ADMITTED, _fill(LEAVING, REPORT="leaving-admitted", TOWARD="https://evil.test/slow",
                                     NEXT=DONE))
    # Slow, so the calling page is still the one shown when it calls.
    BED.page(SLOW, "too late", delay=5.0)
    BED.page(DONE, DONE_PAGE)
    PROGRAM = BED.launch(bed.program("koriv-voip-e2e-panel"))


def tearDownModule():
    # KORIV_E2E_ARTIFACTS=<folder> keeps a screenshot of the last page.
    artifacts = os.environ.get("KORIV_E2E_ARTIFACTS")
    try:
        if artifacts and PROGRAM.running():
            BED.wait_report("leaving-admitted", timeout=30)
            time.sleep(2)
            BED.screenshot(os.path.join(artifacts, "e2e-panel.png"))
    finally:
        BED.stop()


def _fill(template, **values):
    text = template
    for name, value in values.items():
        text = text.replace(name, json.dumps(value))
    return text


class AccessList(unittest.TestCase):
    def test_pages_reach_native_commands_only_from_the_listed_addresses(self):
        for index, (address, admitted) in enumerate(MATRIX):
            with self.subTest(address=address):
                seen = BED.wait_report(f"step{index}", timeout=40)
                self.assertEqual(seen["href"], address, "the page itself is loaded and shown")
                self.assertEqual(seen["host"], "object", "every top document gets the host's interface")
                self.assertFalse(seen["channelInPageWorld"], "the native channel is out of page scripts' reach")
                if admitted:
                    for name, answer in ANSWERS.items():
                        self.assertEqual(seen[name], {"outcome": "resolved", "value": answer}, name)
                    self.assertEqual(seen["no_such_command"],
                                     {"outcome": "rejected", "error": "Command no_such_command not found"})
                else:
                    for name in [*ANSWERS, "no_such_command"]:
                        self.assertEqual(seen[name]["outcome"], "rejected", name)

    def test_no_frame_reaches_native_commands_whatever_its_origin(self):
        self.assertEqual(BED.wait_report("frames-top", timeout=60)["app_version"],
                         {"outcome": "resolved", "value": "1.0.0"})
        for host in FRAME_HOSTS:
            with self.subTest(frame=host):
                seen = BED.wait_report("frame:" + host, timeout=30)
                self.assertEqual(seen["host"], "undefined")
                self.assertEqual(seen["call"], {"outcome": "no-host"})
                self.assertFalse(seen["channel"], seen)
                self.assertIsNone(seen["relayAnswer"])

    def test_the_calling_document_decides_not_the_pending_navigation(self):
        outside = BED.wait_report("leaving-outside", timeout=60)
        self.assertEqual(outside["before"]["outcome"], "rejected")
        self.assertEqual(outside["during"]["outcome"], "rejected", "called while going to an admitted page")
        admitted = BED.wait_report("leaving-admitted", timeout=60)
        self.assertEqual(admitted["before"], {"outcome": "resolved", "value": "1.0.0"})
        self.assertEqual(admitted["during"], {"outcome": "resolved", "value": "1.0.0"},
                         "called while going to an outside page")
        self.assertTrue(PROGRAM.running(), PROGRAM.stderr())


if __name__ == "__main__":
    bed.main()
