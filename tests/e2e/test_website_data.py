"""Website data: cookies, local storage and the cache live in the program's
own folders, survive a restart, and two copies running at once both work."""

import os
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
IDENTIFIER = "io.koriv.desktop.voip"

# A build's file of the panel, which may be kept for a year.
BUNDLE = "https://app.koriv.test/site/app.0123abcd.js"

PAGE = """<!doctype html><title>panel</title>
<script src="/__e2e/koriv-e2e.js"></script>
<script src="/site/app.0123abcd.js"></script>
<script>
  const seen = {cookie: document.cookie, stored: localStorage.getItem('kept')};
  localStorage.setItem('kept', 'yes');
  document.cookie = 'script=1; Max-Age=3600; Secure; Path=/';
  korivE2E.call('app_name').then((name) => korivE2E.report('panel', {...seen, name, bundle: window.bundleRan}));
</script>"""


def setUpModule():
    global BED
    BED = bed.Bed().start()
    # A login as a server makes it: a cookie that only the server sees.
    BED.page(PANEL, PAGE, headers={"Set-Cookie": "session=s1; Max-Age=3600; Secure; HttpOnly; Path=/"})
    BED.page(BUNDLE, "window.bundleRan = true;", content_type="text/javascript",
             headers={"Cache-Control": "public, max-age=31536000, immutable"})


def tearDownModule():
    BED.stop()


def wait_local_storage_written(home, timeout=15):
    """The engine writes local storage a little after the page sets it; a
    second copy started before then reads nothing, as it would in real use."""
    folder = os.path.join(home, "data", IDENTIFIER)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for base, _, names in os.walk(folder):
            for name in names:
                if "localstorage" in name.lower():
                    with open(os.path.join(base, name), "rb") as f:
                        if b"kept" in f.read():
                            return
        time.sleep(0.1)
    raise AssertionError("local storage never reached " + folder)


def requests_of(url):
    return [r for r in BED.requests(include_reports=False) if r.url == url]


def panel_requests():
    return requests_of(PANEL)


class WebsiteData(unittest.TestCase):
    def start(self, home=None):
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), home=home)
        self.addCleanup(program.stop)
        return program

    def close(self, program):
        program.wait_window().close()
        self.assertEqual(program.wait(timeout=15), 0, program.stderr())

    def test_a_second_start_keeps_the_login_and_the_stored_values(self):
        count = len(BED.reports("panel"))
        first = self.start()
        seen = BED.wait_report("panel", count=count + 1)
        self.assertEqual(seen["cookie"], "")
        self.assertEqual(seen["name"]["outcome"], "resolved")
        self.close(first)

        home = BED.home_of(first)
        for base in ("data", "cache"):
            with self.subTest(folder=base):
                folder = os.path.join(home, base, IDENTIFIER)
                self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertTrue(os.path.isfile(os.path.join(home, "data", IDENTIFIER, "cookies.sqlite")))
        # Nothing goes anywhere else, such as a folder named after the
        # executable, where the engine would put it by default.
        for base in ("data", "cache"):
            self.assertEqual(os.listdir(os.path.join(home, base)), [IDENTIFIER], base)

        requests_before = len(panel_requests())
        second = self.start(home=home)
        seen = BED.wait_report("panel", count=count + 2)
        self.assertEqual(seen["cookie"], "script=1")
        self.assertEqual(seen["stored"], "yes")
        cookie_header = panel_requests()[requests_before].headers.get("Cookie", "")
        self.assertIn("session=s1", cookie_header)
        self.close(second)

    def test_a_second_start_takes_the_panels_files_from_the_disk_cache(self):
        count = len(BED.reports("panel"))
        first = self.start()
        self.assertTrue(BED.wait_report("panel", count=count + 1)["bundle"])
        bundles = len(requests_of(BUNDLE))
        # As a user would, after a while: the engine writes its cache a
        # moment after the answers came.
        time.sleep(1.5)
        self.close(first)
        self.assertTrue(os.path.isdir(os.path.join(BED.home_of(first), "cache", IDENTIFIER, "WebKitCache")))

        second = self.start(home=BED.home_of(first))
        self.assertTrue(BED.wait_report("panel", count=count + 2)["bundle"])
        self.assertEqual(len(requests_of(BUNDLE)), bundles, "the bundle was asked for again")
        self.close(second)

    def test_two_copies_at_once_both_work(self):
        count = len(BED.reports("panel"))
        first = self.start()
        BED.wait_report("panel", count=count + 1)
        wait_local_storage_written(BED.home_of(first))
        second = self.start(home=BED.home_of(first))
        seen = BED.wait_report("panel", count=count + 2)
        self.assertEqual(seen["name"], {"outcome": "resolved", "value": "Koriv-voip"})
        self.assertEqual(seen["stored"], "yes", "the second copy reads what the first stored")
        self.assertTrue(first.running() and second.running())
        self.close(second)
        self.close(first)


if __name__ == "__main__":
    bed.main()
