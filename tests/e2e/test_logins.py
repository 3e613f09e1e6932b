"""HTTP logins in the real window: a frame of another site and a page that
is not admitted get no login prompt (the request is cancelled and the
server's 401 page shows); the panel's own server gets the engine's dialog,
and the credentials typed into it reach the server."""

import base64
import os
import time
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

FRAMES = HEAD + """<title>frames</title><body><iframe src="https://evil.test/protected/frame"></iframe>"""

# The body of every 401: it shows only when no login was asked for.
UNAUTHORIZED = HEAD + """<body><p>login needed</p><script>
korivE2E.report(parent === window ? 'top-' + location.host : 'frame', 'saw the 401 page').then(() => {
  if (parent !== window) parent.location.href = 'https://app.koriv.test/protected/panel';
});
</script>"""

LOGGED_IN = HEAD + """<body><p>logged in</p><script>
korivE2E.report('logged-in', location.href).then(() => { location.href = 'https://evil.test/protected/top'; });
</script>"""

CREDENTIALS = "Basic " + base64.b64encode(b"agent:secret 7").decode()


def setUpModule():
    global BED, PROGRAM, WINDOW
    BED = bed.Bed().start()
    BED.page("https://app.koriv.test/login-frames", FRAMES)

    @BED.handler
    def protected(request):
        if not request.path.startswith("/protected/"):
            return None
        if request.headers.get("Authorization") == CREDENTIALS:
            return bed.Response(LOGGED_IN)
        return bed.Response(UNAUTHORIZED, status=401,
                            headers={"WWW-Authenticate": f'Basic realm="{request.host} asks for your password"'})

    PROGRAM = stand_in.PanelDispatch(BED).launch("https://app.koriv.test/login-frames")
    WINDOW = PROGRAM.wait_window()


def tearDownModule():
    BED.stop()


def type_credentials():
    BED.key(*"agent", "Tab", *"secret", "space", "7", "Return")


class Logins(unittest.TestCase):
    def authorized(self, host):
        return [r for r in BED.requests() if r.host == host and "Authorization" in r.headers]

    def wait_request(self, url):
        deadline = time.monotonic() + 15
        while not [r for r in BED.requests() if r.url == url]:
            self.assertLess(time.monotonic(), deadline, BED.diagnostics())
            time.sleep(0.05)

    def test_in_order(self):
        with self.subTest(case="a frame of another site in the panel: cancelled"):
            self.assertEqual(BED.wait_report("frame"), "saw the 401 page")
        with self.subTest(case="the panel's own server: the engine's dialog"):
            self.wait_request("https://app.koriv.test/protected/panel")
            time.sleep(1)
            self.assertEqual(BED.reports("top-app.koriv.test"), [], "no dialog: the 401 page showed")
            if os.environ.get("KORIV_E2E_ARTIFACTS"):
                BED.screenshot(os.path.join(os.environ["KORIV_E2E_ARTIFACTS"], "login-dialog.png"))
            type_credentials()
            self.assertEqual(BED.wait_report("logged-in"), "https://app.koriv.test/protected/panel")
        with self.subTest(case="a page that is not admitted: cancelled"):
            self.assertEqual(BED.wait_report("top-evil.test"), "saw the 401 page")
            # Had a dialog come up, these would reach the server.
            type_credentials()
            time.sleep(1)
            self.assertEqual(self.authorized("evil.test"), [])
        self.assertTrue(PROGRAM.running(), PROGRAM.stderr())


if __name__ == "__main__":
    bed.main()
