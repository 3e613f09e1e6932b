"""A company proxy that asks for a login (407) is the only way to the panel:
the program asks the user in its own dialog, in the user's language, and
the time limit for a silent server waits while it is open; a wrong login
asks again, the right one loads the panel and its WebSocket and is kept for
the session; a prompt turned down shows the error page with the proxy's
reason, which tries again only when the user says so."""

import os
import time
import unittest

import bed
import keepalive

PANEL = "https://app.koriv.test/app/voip?standalone=1"
SIGNALLING_PORT = 8443
# The panel, and its signalling WebSocket, which answers "pong".
PANEL_PAGE = """<!doctype html><title>panel</title><body style="background:#2a6">
<script src="/__e2e/koriv-e2e.js"></script>
<script>
korivE2E.report('panel', location.href);
const socket = new WebSocket('wss://app.koriv.test:%d/signalling');
socket.addEventListener('open', () => socket.send('ping'));
socket.addEventListener('message', (event) => korivE2E.report('signalling', event.data));
socket.addEventListener('error', () => korivE2E.report('signalling', 'error'));
</script></body>""" % SIGNALLING_PORT
ARTIFACTS = os.environ.get("KORIV_E2E_ARTIFACTS")
# The quick program's limit for a server that never answers, in seconds.
ANSWER_LIMIT = 3


def setUpModule():
    global BED, PROXY, SIGNALLING
    BED = bed.Bed().start()
    BED.page(PANEL, PANEL_PAGE)
    PROXY = BED.start_proxy(user="agent", password="proxy pass")
    SIGNALLING = keepalive.KeepaliveServer(SIGNALLING_PORT, os.path.join(BED.folder, "server.crt"),
                                           os.path.join(BED.folder, "server.key"))

    # Whatever reaches the servers around the proxy is refused, and seen.
    @BED.handler
    def around_the_proxy(request):
        if request.peer != PROXY.address:
            return bed.Response("not through the proxy", status=403)
        return None


def tearDownModule():
    SIGNALLING.stop()
    BED.stop()


class ProxyLogins(unittest.TestCase):
    def start(self, env=None):
        program = BED.launch(bed.program("koriv-voip-e2e-panel-quick-limit"), env=dict(PROXY.env(), **(env or {})))
        self.addCleanup(program.stop)
        self.main = program.wait_window()
        return program

    def prompt(self, program, timeout=30.0):
        """The program's second window, the login prompt, once it shows and
        has the keyboard; None if it does not."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            others = [w for w, pid in BED.managed_windows() if pid == program.pid and w != self.main.id]
            if others and BED.active_window() == int(others[0], 16):
                return bed.Window(BED.display, others[0])
            time.sleep(0.05)
        return None

    def wait_login(self, login, timeout=10.0):
        """Until the proxy has been given this login."""
        deadline = time.monotonic() + timeout
        while login not in PROXY.logins():
            self.assertLess(time.monotonic(), deadline, f"the proxy got no {login}: {PROXY.attempts}")
            time.sleep(0.05)
        time.sleep(0.3)  # the prompt that took it has gone

    def shot(self, name):
        return BED.screenshot(os.path.join(ARTIFACTS or BED.folder, name))

    def log_in(self, password):
        BED.type("agent")
        BED.key("Tab")
        BED.type(password)
        BED.key("Return")

    def panel_loads(self):
        return len(BED.reports("panel"))

    def test_the_user_logs_in_to_the_proxy(self):
        loads, signals = self.panel_loads(), len(BED.reports("signalling"))
        connections = SIGNALLING.counts["connections"]
        program = self.start()
        with self.subTest(case="a prompt, and no time limit while it is open"):
            prompt = self.prompt(program)
            self.assertIsNotNone(prompt, "no login prompt came up")
            self.assertEqual(prompt.title_bytes().decode(), "Proxy login")
            time.sleep(ANSWER_LIMIT + 1)
            self.assertIsNotNone(self.prompt(program, timeout=1), "the prompt went away by itself")
            self.assertIsNone(BED.error_page_button(self.shot("proxy-prompt.png")))
        with self.subTest(case="turned down: the error page, which waits for the user"):
            BED.key("Escape")
            box = BED.wait_error_page_button(self.shot("proxy-error-page.png"), timeout=20)
            self.assertIsNotNone(box, "no error page")
            seen = len(PROXY.attempts)
            time.sleep(4)
            self.assertEqual(len(PROXY.attempts), seen, "it tried again by itself")
            self.assertIsNone(self.prompt(program, timeout=0.1))
        with self.subTest(case="Try again asks again, as often as it is turned down; a wrong login asks once more"):
            for _ in range(2):
                x, y, width, height = box
                BED.click(x + width // 2, y + height // 2)
                self.assertIsNotNone(self.prompt(program), "Try again did not ask")
                BED.key("Escape")
                box = BED.wait_error_page_button(self.shot("proxy-error-page-again.png"), timeout=20)
                self.assertIsNotNone(box, "no error page")
            x, y, width, height = box
            BED.click(x + width // 2, y + height // 2)
            self.assertIsNotNone(self.prompt(program), "Try again did not ask")
            self.log_in("wrong")
            self.wait_login(("agent", "wrong"))
            self.assertIsNotNone(self.prompt(program), "a wrong login did not ask again")
            self.shot("proxy-prompt-again.png")
            self.assertEqual(self.panel_loads(), loads)
        with self.subTest(case="the right login: the panel and its WebSocket, through the proxy only"):
            self.log_in("proxy pass")
            self.assertEqual(BED.wait_report("panel", count=loads + 1), PANEL)
            self.assertEqual(BED.wait_report("signalling", count=signals + 1), "pong")
            self.assertEqual([r for r in BED.requests() if r.peer != PROXY.address], [])
            self.assertIn(("CONNECT", f"app.koriv.test:{SIGNALLING_PORT}", ("agent", "proxy pass"), True),
                          PROXY.attempts)
            self.assertEqual(SIGNALLING.counts["connections"], connections + 1)
        with self.subTest(case="kept for the session: a reload asks nothing"):
            asked = len(PROXY.logins())
            BED.key("F5")
            BED.wait_report("panel", count=loads + 2)
            self.assertIsNone(self.prompt(program, timeout=0.5))
            self.assertGreaterEqual(len(PROXY.logins()), asked)

    def test_a_login_the_proxy_stops_taking_is_asked_for_again_over_the_panel(self):
        # A panel that keeps asking its server for something.
        BED.page(PANEL, PANEL_PAGE.replace("</script></body>",
                                           "setInterval(() => fetch('/tick').catch(() => {}), 300);</script></body>"))
        self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        loads = self.panel_loads()
        program = self.start()
        self.assertIsNotNone(self.prompt(program), "no login prompt came up")
        self.log_in("proxy pass")
        BED.wait_report("panel", count=loads + 1)
        # The company changes the password: the panel's next request is turned down.
        PROXY.login = ("agent", "new pass")
        self.addCleanup(setattr, PROXY, "login", ("agent", "proxy pass"))
        self.assertIsNotNone(self.prompt(program), "no prompt for the changed password")
        with self.subTest(case="turned down: the panel stays, and its next request asks again"):
            BED.key("Escape")
            time.sleep(0.5)
            self.assertIsNone(BED.error_page_button(self.shot("proxy-changed.png")), "the panel gave way")
            self.assertIsNotNone(self.prompt(program), "the next request did not ask")
        with self.subTest(case="the new login: the panel's requests go on"):
            self.log_in("new pass")
            self.wait_login(("agent", "new pass"))
            ticks = len([r for r in BED.requests() if r.path == "/tick"])
            deadline = time.monotonic() + 10
            while len([r for r in BED.requests() if r.path == "/tick"]) <= ticks:
                self.assertLess(time.monotonic(), deadline, "the panel's requests do not get through")
                time.sleep(0.05)
            self.assertEqual(self.panel_loads(), loads + 1, "the panel was reloaded")
            # The network process started afresh keeps to the proxy.
            self.assertEqual([r for r in BED.requests() if r.peer != PROXY.address], [])

    def test_the_prompt_and_the_error_page_speak_persian(self):
        program = self.start(env={"LANG": "fa_IR.UTF-8", "LANGUAGE": "fa"})
        prompt = self.prompt(program)
        self.assertIsNotNone(prompt, "no login prompt came up")
        self.assertEqual(prompt.title_bytes().decode(), "ورود به پراکسی")
        self.shot("proxy-prompt-fa.png")
        BED.key("Escape")
        box = BED.wait_error_page_button(self.shot("proxy-error-page-fa.png"), timeout=20)
        self.assertIsNotNone(box, "no error page")
        self.assertGreater(box[0], 1920 / 2, "the Persian page is not right to left")


if __name__ == "__main__":
    bed.main()
