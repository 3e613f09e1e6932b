"""A panel that cannot be reached: the host's error page (in the user's
language, Persian right to left, in the desktop's dark or high-contrast style,
Tab kept on its one button), retries by themselves after a growing pause
and at once when the network comes up, a time limit for a server that never
answers, certificate errors that cannot be bypassed, and a page that shows
the address only as text."""

import os
import socket
import ssl
import subprocess
import threading
import time
import unittest
from urllib.parse import quote

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
PANEL_PAGE = """<!doctype html><title>panel</title><body style="background:#2a6">
<script src="/__e2e/koriv-e2e.js"></script>
<script>korivE2E.report('panel-script', {at: Date.now()});</script></body>"""
ARTIFACTS = os.environ.get("KORIV_E2E_ARTIFACTS")


def setUpModule():
    global BED
    BED = bed.Bed().start()
    BED.page(PANEL, PANEL_PAGE)


def tearDownModule():
    BED.stop()


class HangingUp:
    """Takes each connection on port 443, completes the secure handshake,
    and closes the connection once the request has arrived, noting when:
    every attempt of the program to load the panel, while the server is down.
    Requests are counted, not connections: the engine opens a connection
    ahead of each load (as far ahead as its web process takes to start), and
    that is no attempt. With silent=True it keeps each connection open and
    sends nothing, not even its part of the handshake."""

    def __init__(self, tls, silent=False):
        self.attempts = []
        self._tls = tls
        self._silent = silent
        self._held = []
        self._socket = socket.socket()
        self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._socket.bind(("127.0.0.1", 443))
        self._socket.listen(16)
        self._open = True
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while self._open:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return
            self._held.append(connection)
            if self._silent:
                self.attempts.append(time.monotonic())
            else:
                threading.Thread(target=self._hang_up, args=(connection,), daemon=True).start()

    def _hang_up(self, connection):
        try:
            with self._tls.wrap_socket(connection, server_side=True) as secure:
                self._held.append(secure)
                head = b""
                while b"\r\n\r\n" not in head:
                    data = secure.recv(4096)
                    if not data:
                        return
                    head += data
                self.attempts.append(time.monotonic())
        except (ssl.SSLError, OSError):
            connection.close()

    def loads(self):
        """When each load began: the engine may send a request again at once
        within one load (a retry of its own), which is not a new attempt of ours."""
        starts = []
        for at in self.attempts:
            if not starts or at - last > 0.6:
                starts.append(at)
            last = at
        return starts

    def wait_loads(self, count, timeout=30.0):
        deadline = time.monotonic() + timeout
        while len(self.loads()) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(self.loads())} loads, not {count}, within {timeout} s")
            time.sleep(0.02)
        return self.loads()

    def close(self):
        self._open = False
        # Wakes the accept() of the thread; a plain close would leave it listening.
        self._socket.shutdown(socket.SHUT_RDWR)
        self._socket.close()
        for connection in self._held:
            # A thread may be reading from it: shutdown() wakes it, close() alone would not.
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            connection.close()


class LoadErrors(unittest.TestCase):
    def start(self, name="koriv-voip-e2e-panel", env=None):
        program = BED.launch(bed.program(name), env=env)
        self.addCleanup(program.stop)
        return program

    def server_down(self, silent=False):
        BED.stop_serving(443)
        down = HangingUp(BED._tls, silent)
        self.addCleanup(self.server_up, down)
        return down

    def server_up(self, down):
        if any(s.server_address[1] == 443 for s in BED._servers):
            return
        down.close()
        BED.serve(443)
        return time.monotonic()

    def handle(self, function):
        """A request handler for this test only."""
        BED.handler(function)
        self.addCleanup(BED.remove_handler, function)
        return function

    def note_first_panel_request(self):
        """A list that gets the time of the next request for the panel."""
        answered = []

        @self.handle
        def note(request):
            if request.url == PANEL and not answered:
                answered.append(time.monotonic())

        return answered

    def hold_first_panel_request(self, delay):
        """Answers the next request for the panel only after `delay` seconds
        and lets later ones through; a list that gets the time of each."""
        return self.handle(bed.HeldRequests(PANEL, PANEL_PAGE, delay, first_only=True)).times

    def shot(self, name):
        return os.path.join(ARTIFACTS or BED.folder, name)

    def wait_button(self, name, timeout=10.0):
        return BED.wait_error_page_button(self.shot(name), timeout)

    def test_a_server_that_comes_up_later_brings_the_panel_by_itself(self):
        down = self.server_down()
        reports = len(BED.reports("panel-script"))
        program = self.start()
        program.wait_window()
        attempts = down.wait_loads(4)
        gaps = [b - a for a, b in zip(attempts, attempts[1:])]
        for gap, pause in zip(gaps, (1, 2, 4)):
            with self.subTest(pause=pause):
                self.assertGreater(gap, pause - 0.3, gaps)
                # Under load the next request may come well after the pause.
                self.assertLess(gap, pause + 2.5, gaps)
        self.assertIsNotNone(self.wait_button("error-en.png"), "the error page is shown")

        answered = self.note_first_panel_request()
        # The next attempt is 8 s after the fourth.
        up = self.server_up(down)
        BED.wait_report("panel-script", count=reports + 1, timeout=15)
        seen = time.monotonic()
        self.assertLess(seen - attempts[-1], 8 + 4)
        print(f"\n  panel's first script {seen - answered[0]:.2f} s after its server answered the retry, "
              f"{seen - up:.2f} s after the server came up (the retry was due {attempts[-1] + 8 - up:.2f} s "
              "after it)")

    def test_the_network_coming_up_brings_the_panel_at_once(self):
        down = self.server_down()
        reports = len(BED.reports("panel-script"))
        self.start()
        third = down.wait_loads(3)[-1]
        answered = self.note_first_panel_request()
        # The next attempt would be 4 s away; with no default route the
        # network was down, and one is added now.
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default"], check=False)
        up = self.server_up(down)
        subprocess.run(["ip", "route", "add", "default", "dev", "k0"], check=True)
        BED.wait_report("panel-script", count=reports + 1, timeout=10)
        print(f"\n  network up to the panel's first script: {time.monotonic() - up:.2f} s")
        self.assertLess(answered[0] - third, 4 - 0.3, "sooner than the pause of 4 s")

    def click_button(self, box):
        x, y, width, height = box
        bed._x(BED.display, "xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "1")

    def test_try_again_goes_back_to_the_address(self):
        down = self.server_down()
        self.start()
        box = self.wait_button("error-try-again.png")
        self.assertIsNotNone(box)
        loads = down.wait_loads(3)
        # The next attempt by itself is 4 s after the third.
        time.sleep(1)
        clicking = time.monotonic()
        self.click_button(box)
        fourth = down.wait_loads(4)[-1]
        self.assertGreater(fourth, clicking)
        self.assertLess(fourth - loads[-1], 4 - 0.3, "sooner than the pause of 4 s")

    def test_a_server_that_never_answers_gets_the_error_page_after_the_limit(self):
        requests = self.hold_first_panel_request(delay=60)
        reports = len(BED.reports("panel-script"))
        self.start("koriv-voip-e2e-panel-quick-limit")
        BED.wait_report("panel-script", count=reports + 1, timeout=15)
        self.assertEqual(len(requests), 2)
        # 3 s limit, then the first pause of 1 s.
        self.assertGreater(requests[1] - requests[0], 3.9)
        self.assertLess(requests[1] - requests[0], 6.0)

    def test_servers_that_accept_and_send_nothing_get_the_error_page(self):
        # The engine gives up on a handshake that never comes after 10 s; a
        # server that completes it and then sends nothing gets our limit (30 s
        # as shipped, 3 s in the quick-limit build, which this case uses). No
        # error page may show in the first `quiet` seconds.
        cases = [
            ("handshake", 10, 7, "koriv-voip-e2e-panel"),
            ("answer", 3, 1.5, "koriv-voip-e2e-panel-quick-limit"),
        ]
        for silent_in, limit, quiet, name in cases:
            with self.subTest(silent_in=silent_in):
                reports = len(BED.reports("panel-script"))
                if silent_in == "handshake":
                    down = self.server_down(silent=True)
                    program = self.start(name)
                    first = down.wait_loads(1)[0]
                else:
                    requests = self.hold_first_panel_request(delay=limit + 20)
                    program = self.start(name)
                    deadline = time.monotonic() + 10
                    while not requests and time.monotonic() < deadline:
                        time.sleep(0.05)
                    first = requests[0]
                early = self.wait_button(f"error-silent-{silent_in}-early.png", timeout=quiet)
                self.assertIsNone(early, "no error page before the limit")
                self.assertIsNotNone(self.wait_button(f"error-silent-{silent_in}.png", timeout=8))
                shown = time.monotonic() - first
                print(f"\n  silent in the {silent_in}: error page {shown:.1f} s after the first connection")
                self.assertLess(shown, limit + 4)
                # With no click, the panel comes once the server answers.
                if silent_in == "handshake":
                    self.server_up(down)
                BED.wait_report("panel-script", count=reports + 1, timeout=15)
                program.stop()

    def test_a_slow_server_within_the_limit_is_waited_for(self):
        requests = self.handle(bed.HeldRequests(PANEL, PANEL_PAGE, delay=4)).times
        reports = len(BED.reports("panel-script"))
        self.start()
        BED.wait_report("panel-script", count=reports + 1, timeout=15)
        self.assertEqual(len(requests), 1)

    def test_the_error_page_speaks_the_users_language(self):
        cases = [("en", {"LANG": "C.UTF-8"}), ("fa", {"LANG": "fa_IR.UTF-8", "LANGUAGE": "fa"})]
        boxes = {}
        for language, env in cases:
            with self.subTest(language=language):
                down = self.server_down()
                program = self.start(env=env)
                down.wait_loads(1)
                boxes[language] = self.wait_button(f"error-{language}.png")
                self.assertIsNotNone(boxes[language])
                program.stop()
                self.server_up(down)
        # The card is centred: the button starts at its left edge in English
        # and ends at its right edge in Persian.
        screen_middle = 1920 / 2
        self.assertLess(boxes["en"][0] + boxes["en"][2], screen_middle)
        self.assertGreater(boxes["fa"][0], screen_middle)

    def test_the_error_page_follows_the_desktops_dark_and_high_contrast_styles(self):
        # GTK's theme as the user picks it; the engine reports it to the page
        # as prefers-color-scheme and prefers-contrast.
        cases = [
            (None, "#f3f4f6", "#ffffff", bed.ERROR_PAGE_BUTTON_COLOUR),
            ("Adwaita:dark", "#111827", "#1f2937", bed.ERROR_PAGE_BUTTON_COLOUR),
            ("HighContrast", "#ffffff", "#ffffff", "#1e3a8a"),
            ("HighContrast:dark", "#000000", "#000000", "#bfdbfe"),
        ]
        for theme, page, card, button in cases:
            with self.subTest(theme=theme):
                down = self.server_down()
                program = self.start(env={"GTK_THEME": theme})
                name = f"error-style-{theme or 'default'}.png".replace(":", "-")
                box = BED.wait_error_page_button(self.shot(name), colour=button)
                self.assertIsNotNone(box, "the button in its colour")
                x, y, _, height = box
                self.assertEqual(bed.pixel(self.shot(name), 20, 1060), bed.colour(page), "the page")
                self.assertEqual(bed.pixel(self.shot(name), x - 16, y + height // 2), bed.colour(card), "the card")
                program.stop()
                self.server_up(down)

    def test_tab_stays_on_the_one_button(self):
        down = self.server_down()
        self.start()
        # A fresh error page with the longest pause before the next attempt ahead.
        fourth = down.wait_loads(4)[-1]
        time.sleep(0.5)
        box = self.wait_button("error-focus.png")
        x, y, _, height = box
        ring = bed.colour("#93c5fd")
        self.assertEqual(bed.pixel(self.shot("error-focus.png"), x - 4, y + height // 2), ring, "focused at first")
        for key in ("Tab", "shift+Tab", "Tab"):
            with self.subTest(key=key):
                BED.key(key)
                time.sleep(0.3)
                name = f"error-focus-{key}.png".replace("+", "-")
                BED.screenshot(self.shot(name))
                self.assertEqual(bed.pixel(self.shot(name), x - 4, y + height // 2), ring, "still focused")
        # Enter presses the focused button: an attempt well before the next by itself.
        BED.key("Return")
        fifth = down.wait_loads(5, timeout=10)[-1]
        self.assertLess(fifth - fourth, 8 - 1)

    def test_certificate_errors_cannot_be_bypassed(self):
        # The test certificate names the test hosts, not the address.
        BED.page("https://app.koriv.test/go-to-ip", "<script>location.href = 'https://127.0.0.1/shown'</script>")
        BED.page("https://127.0.0.1/shown", "<script>fetch('https://app.koriv.test/__e2e/report/shown')</script>")
        BED.page(PANEL, "<script>location.href = '/go-to-ip'</script>")
        self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        self.start()
        box = self.wait_button("error-certificate.png")
        self.assertIsNotNone(box)
        self.click_button(box)
        time.sleep(2)
        self.assertEqual(BED.reports("shown"), [])
        self.assertFalse(any(r.path == "/shown" for r in BED.requests()))

    def test_the_error_page_shows_its_address_as_text_only(self):
        report = "fetch('https://app.koriv.test/__e2e/report/ran')"
        forged = ("koriv://localhost/host/error.html?reason=refused&address="
                  + quote(f"javascript:{report}") + quote(f"<img src=x onerror=\"{report}\">"))
        BED.page(PANEL, f"<script>location.href = {forged!r}</script>")
        self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        self.start()
        # The forged page may not be reachable from a web page at all; either
        # way nothing of its address runs, and its button does not navigate.
        time.sleep(2)
        self.assertIsNone(BED.error_page_button(self.shot("error-forged.png")), "no button for such an address")
        self.assertEqual(BED.reports("ran"), [])


if __name__ == "__main__":
    bed.main()
