"""Desktop notifications from the real window, through a recording
notification service on a private session bus: granted to the panel from its
first script, granted on request to another admitted page, never shown for a
page that is not admitted nor for a frame of another site in the panel; a
click on one brings the window to the front, with the token that the service
sent for the click. A service that reads markup gets the page's text escaped,
so that it shows as text; the page and the desktop each close them."""

import json
import subprocess
import time
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

PAGE = HEAD + """<title>ring</title>
<style>button { position: fixed; inset: 0; width: 100%; height: 100%; font: 40px sans-serif; }</style>
<body><button id="target">wait</button><script>
const target = document.getElementById('target');
const settle = (promise, ms = 4000) => Promise.race([
  promise, new Promise((resolve) => setTimeout(() => resolve('no answer'), ms))]);
(async () => {
  const seen = { atStart: Notification.permission };
  if (ASK) {
    await new Promise((resolve) => {
      target.addEventListener('click', resolve, { once: true });
      korivE2E.report('click', location.host);
    });
    seen.asked = await settle(Notification.requestPermission());
  }
  const notification = new Notification('Incoming call', { body: 'from ' + location.host, tag: location.host });
  seen.shown = await settle(new Promise((resolve) => {
    notification.onshow = () => resolve('shown');
    notification.onerror = () => resolve('error');
  }));
  await korivE2E.report(location.host, seen);
  notification.onclick = () => korivE2E.report(location.host + '-clicked', true).then(() => {
    if (NEXT) location.href = NEXT;
  });
  if (!CLICKABLE && NEXT) location.href = NEXT;
})();
</script>"""

# The panel with a frame of another site over all of it; the frame asks on a click.
FRAMED = HEAD + """<style>iframe { position: fixed; inset: 0; width: 100%; height: 100%; border: 0; }</style>
<iframe src="https://koriv.test.evil.test/ring-frame"></iframe>"""
FRAME = PAGE.replace("location.host", "'frame ' + location.host")

# A caller's name and a message hold markup, as anything from the network may;
# a second notification with the same tag takes the first one's place.
MARKUP = HEAD + """<title>markup</title><body><script>
const shown = (notification) => new Promise((resolve) => {
  notification.onshow = () => resolve('shown');
  notification.onerror = () => resolve('error');
});
(async () => {
  const seen = {};
  const first = new Notification(TITLE, { body: BODY, tag: 'call' });
  const firstClosed = new Promise((resolve) => { first.onclose = () => resolve('closed'); });
  seen.first = await shown(first);
  const second = new Notification('Missed call', { body: '1 < 2 & 3', tag: 'call' });
  seen.second = await shown(second);
  seen.firstClosed = await firstClosed;
  second.onclose = () => korivE2E.report('dismissed', true);
  await korivE2E.report('markup', seen);
})();
</script>"""
TITLE = "Eve <b>&amp;</b> co"
BODY = '<a href="file:///etc/passwd">details</a> <img src="https://evil.test/beacon.png"> & more'
MARKUP_CAPABILITIES = ["actions", "body", "body-markup", "body-hyperlinks", "body-images"]

# (address, asks on a click, waits for a click on its notification)
PAGES = [
    ("https://app.koriv.test/ring", False, True),
    ("https://other.koriv.test/ring", True, False),
    ("https://evil.test/ring", True, False),
    ("https://app.koriv.test/framed", None, None),
]


def setUpModule():
    global BED, BUS, SERVICE, DISPATCH, PROGRAM, WINDOW
    BED = bed.Bed().start()
    DISPATCH = stand_in.PanelDispatch(BED)
    BUS, SERVICE = BED.start_session_bus()
    BED.page(PAGES[-1][0], FRAMED)
    BED.page("https://koriv.test.evil.test/ring-frame", FRAME.replace("ASK", "true").replace("CLICKABLE", "false")
             .replace("NEXT", "null"))
    for index, (address, ask, clickable) in enumerate(PAGES[:-1]):
        following = PAGES[index + 1][0]
        BED.page(address, PAGE.replace("ASK", json.dumps(ask)).replace("CLICKABLE", json.dumps(clickable))
                 .replace("NEXT", json.dumps(following)))
    PROGRAM = DISPATCH.launch(PAGES[0][0], env=BUS)
    WINDOW = PROGRAM.wait_window()


def tearDownModule():
    BED.stop()


def active_window():
    text = subprocess.run(["xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"], env={"DISPLAY": BED.display},
                          stdout=subprocess.PIPE, text=True).stdout
    return int(text.rsplit(" ", 1)[-1], 16) if "0x" in text else None


class Notifications(unittest.TestCase):
    def test_in_order(self):
        with self.subTest(page="the panel: granted from the start, shown, a click brings the window forward"):
            seen = BED.wait_report("app.koriv.test", timeout=20)
            self.assertEqual(seen, {"atStart": "granted", "shown": "shown"})
            shown = SERVICE.wait_notifications(1)
            self.assertEqual([(n["summary"], n["body"]) for n in shown], [("Incoming call", "from app.koriv.test")])
            # Another window takes the front, as another program would.
            cover = subprocess.Popen(["xmessage", "-geometry", "600x400+100+100", "another program"],
                                     env={"DISPLAY": BED.display})
            self.addCleanup(lambda: (cover.kill(), cover.wait()))
            deadline = time.monotonic() + 10
            while active_window() == int(WINDOW.id, 16) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertNotEqual(active_window(), int(WINDOW.id, 16))
            # The service's token for the click goes to the window, as the
            # startup notification id that an X desktop knows it by.
            SERVICE.click(shown[0]["id"], "koriv-e2e-click")
            self.assertIs(BED.wait_report("app.koriv.test-clicked"), True)
            deadline = time.monotonic() + 10
            while active_window() != int(WINDOW.id, 16) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(active_window(), int(WINDOW.id, 16))
            self.assertEqual(WINDOW.prop("_NET_STARTUP_ID"), '_NET_STARTUP_ID = "koriv-e2e-click"')

        width, height = WINDOW.size()
        with self.subTest(page="another admitted page: granted when it asks on a click"):
            BED.wait_report("click", count=1)
            time.sleep(0.2)
            BED.click(width // 2, height // 2)
            self.assertEqual(BED.wait_report("other.koriv.test"),
                             {"atStart": "default", "asked": "granted", "shown": "shown"})
            self.assertEqual(SERVICE.wait_notifications(2)[1]["body"], "from other.koriv.test")

        with self.subTest(page="a page that is not admitted: denied, and nothing reaches the desktop"):
            BED.wait_report("click", count=2)
            time.sleep(0.2)
            BED.click(width // 2, height // 2)
            self.assertEqual(BED.wait_report("evil.test"), {"atStart": "default", "asked": "denied", "shown": "error"})

        with self.subTest(page="a frame of another site in the panel: denied, and nothing reaches the desktop"):
            BED.wait_report("click", count=3)
            time.sleep(0.2)
            BED.click(width // 2, height // 2)
            self.assertEqual(BED.wait_report("frame koriv.test.evil.test"),
                             {"atStart": "default", "asked": "denied", "shown": "error"})
            time.sleep(0.5)
            self.assertEqual(len(SERVICE.notifications()), 2)


class Markup(unittest.TestCase):
    def test_a_service_that_reads_markup_shows_the_pages_text_as_text(self):
        bus, service = BED.start_session_bus(MARKUP_CAPABILITIES)
        BED.page("https://app.koriv.test/markup",
                 MARKUP.replace("TITLE", json.dumps(TITLE)).replace("BODY", json.dumps(BODY)))
        program = DISPATCH.launch("https://app.koriv.test/markup", env=bus)
        self.addCleanup(program.stop)
        self.assertEqual(BED.wait_report("markup", timeout=20),
                         {"first": "shown", "second": "shown", "firstClosed": "closed"})
        first, second = service.wait_notifications(2)
        # The summary is plain text to every service; the body is escaped,
        # and reads as the page wrote it.
        self.assertEqual(first["summary"], TITLE)
        self.assertEqual(first["body"], '&lt;a href=&quot;file:///etc/passwd&quot;&gt;details&lt;/a&gt; '
                                        '&lt;img src=&quot;https://evil.test/beacon.png&quot;&gt; &amp; more')
        self.assertEqual((second["summary"], second["body"]), ("Missed call", "1 &lt; 2 &amp; 3"))
        self.assertEqual(first["hints"], {"desktop-entry": "io.koriv.desktop.voip"})
        self.assertEqual(first["actions"], ["default", ""])
        # The first went from the desktop when the second took its tag; the
        # user's closing the second reaches the page.
        self.assertIn({"closed": first["id"]}, service.records())
        service.dismiss(second["id"])
        self.assertIs(BED.wait_report("dismissed"), True)


if __name__ == "__main__":
    bed.main()
