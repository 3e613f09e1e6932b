"""The main window as the window manager sees it: title, its class and
icons, maximized start, restored size, minimum size, and the exit status when
it is closed."""

import os
import re
import unittest

import bed

TITLE = "شمارهٔ من".encode()
MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
PANEL = "https://app.koriv.test/app/voip?standalone=1"
LAUNCHER = "io.koriv.desktop.voip"
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons")


def setUpModule():
    global BED
    BED = bed.Bed().start()
    BED.page(PANEL, "<!doctype html><title>panel</title><body style='background:#2a6'>panel</body>")


def tearDownModule():
    BED.stop()


class MainWindow(unittest.TestCase):
    def setUp(self):
        self.program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(self.program.stop)
        self.window = self.program.wait_window()

    def test_title_is_the_seventeen_bytes(self):
        self.assertEqual(len(TITLE), 17)
        self.assertEqual(self.window.title_bytes(), TITLE)

    def test_names_the_launcher_as_its_class_and_gives_every_icon_size(self):
        self.assertEqual(self.window.wm_class(), (LAUNCHER, LAUNCHER))
        # Each square size of icons/, as the hicolor theme has them (icon.png,
        # the 512-pixel artwork, is not among them).
        sizes = sorted({int(m.group(1)) * (2 if m.group(2) else 1)
                        for m in map(re.compile(r"^(\d+)x\1(@2x)?\.png$").match, os.listdir(ICONS)) if m})
        self.assertEqual(sizes, [16, 32, 48, 64, 128, 256])
        self.assertEqual(self.window.icon_sizes(), [(size, size) for size in sizes])

    def test_starts_maximized_and_restores_to_1280_by_800(self):
        state = self.window.wait_state(lambda s: MAXIMIZED <= s)
        self.assertLessEqual(MAXIMIZED, state)
        maximized = self.window.size()
        self.assertGreater(maximized[0], 1280, "a maximized window fills the 1920x1080 screen")

        self.window.restore()
        self.assertFalse(MAXIMIZED & self.window.wait_state(lambda s: not MAXIMIZED & s))
        self.assertEqual(self.window.wait_size(lambda s: s == (1280, 800)), (1280, 800))

    def test_cannot_be_made_smaller_than_480_by_360(self):
        self.assertEqual(self.window.size_hints().get("minimum size"), (480, 360))
        self.window.restore()
        self.window.wait_size(lambda s: s == (1280, 800))
        for width, height in [(200, 100), (479, 600), (800, 359)]:
            with self.subTest(requested=(width, height)):
                self.window.resize(width, height)
                expected = (max(width, 480), max(height, 360))
                self.assertEqual(self.window.wait_size(lambda s: s == expected), expected)

    def test_closing_the_window_ends_with_status_0(self):
        self.window.close()
        self.assertEqual(self.program.wait(timeout=15), 0, self.program.stderr())


if __name__ == "__main__":
    bed.main()
