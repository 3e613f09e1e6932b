"""How start-up ends or goes on: no display, panel addresses that begin with
"http" but do not parse, and addresses that give the local page."""

import os
import signal
import time
import unittest

import bed

# Each program is built with one of these panel addresses (CMakeLists.txt).
INVALID = {
    "koriv-voip-e2e-url-http": "http",
    "koriv-voip-e2e-url-https-colon": "https:",
    "koriv-voip-e2e-url-https-slashes": "https://",
}
LOCAL = {
    "koriv-voip-e2e-url-upper-scheme": "HTTPS://app.koriv.test/app/voip",
    "koriv-voip-e2e-url-empty": "",
    "koriv-voip-e2e-url-ftp": "ftp://app.koriv.test/app/voip",
    "koriv-voip-e2e-url-leading-space": " https://app.koriv.test/app/voip",
}


def setUpModule():
    global BED
    BED = bed.Bed().start()
    # Had any local-page program gone to the network, it would find this.
    BED.page("/app/voip", "<!doctype html><script src='/__e2e/koriv-e2e.js'></script>"
                          "<script>korivE2E.report('network-panel', location.href)</script>")


def tearDownModule():
    BED.stop()


class FatalStops(unittest.TestCase):
    def test_no_display_aborts_with_the_toolkit_message_naming_what_it_looked_for(self):
        shipped = os.environ.get("KORIV_E2E_SHIPPED") or bed.program("koriv-voip-e2e-panel")
        cases = [
            ({"WAYLAND_DISPLAY": None},
             ["WAYLAND_DISPLAY is not set", "DISPLAY is not set"]),
            ({"WAYLAND_DISPLAY": "wayland-9", "DISPLAY": ":99"},
             ['WAYLAND_DISPLAY="wayland-9"', 'DISPLAY=":99"']),
            ({"WAYLAND_DISPLAY": None, "GDK_BACKEND": "wayland", "DISPLAY": BED.display},
             ["WAYLAND_DISPLAY is not set", f'DISPLAY="{BED.display}"', 'GDK_BACKEND="wayland"']),
        ]
        for env, named in cases:
            with self.subTest(env=env):
                program = BED.launch(shipped, display=False, env=env)
                self.assertEqual(program.wait(timeout=30), -signal.SIGABRT, program.stderr())
                message = program.stderr()
                self.assertIn("Failed to initialize gtk backend!", message)
                for text in named:
                    self.assertIn(text, message)

    def test_http_addresses_that_do_not_parse_abort_before_any_window_maps(self):
        for name, address in INVALID.items():
            with self.subTest(address=address):
                stop_watching = BED.watch_client_list()
                program = BED.launch(bed.program(name))
                status = program.wait(timeout=30)
                listed = stop_watching()
                self.assertEqual(status, -signal.SIGABRT, program.stderr())
                self.assertIn("invalid KORIV_PANEL_URL: ", program.stderr())
                reason = program.stderr().split("invalid KORIV_PANEL_URL: ", 1)[1].strip()
                self.assertTrue(reason, "the parse error follows the colon")
                self.assertEqual(listed, [], "no window may map")
        self.assertEqual(BED.requests(), [])


class LocalPage(unittest.TestCase):
    def test_addresses_not_beginning_with_http_show_the_local_page(self):
        # All four at once: each is its own process with its own window.
        programs = {address: BED.launch(bed.program(name)) for name, address in LOCAL.items()}
        for program in programs.values():
            self.addCleanup(program.stop)
        windows = {address: program.wait_window(timeout=30) for address, program in programs.items()}
        # Give a wrongly parsed address time to reach the test server.
        time.sleep(2.0)
        self.assertEqual(BED.requests(), [])
        for address, program in programs.items():
            with self.subTest(address=address):
                self.assertTrue(program.running(), program.stderr())
                self.assertEqual(windows[address].title_bytes(), "شمارهٔ من".encode())
                windows[address].close()
                self.assertEqual(program.wait(timeout=15), 0, program.stderr())


if __name__ == "__main__":
    bed.main()
