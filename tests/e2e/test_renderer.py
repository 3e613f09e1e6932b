"""The renderer the program picks for the engine. Xvfb has neither DRI3 nor
DRI2, so this display has no hardware renderer: the program selects the
engine's software path, its web process inherits the choice, and the page
still shows. A user who set one of the engine's own variables keeps it. On
that path the web process is started with the software rasteriser's LLVM
preloaded, and nothing else is."""

import os
import re
import subprocess
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
GREEN = (0x22, 0xaa, 0x66)
VARIABLE = "WEBKIT_DISABLE_DMABUF_RENDERER"


def setUpModule():
    global BED
    BED = bed.Bed().start()
    BED.page(PANEL, "<!doctype html><title>panel</title><body style='background:#2a6'>"
                    "<script>fetch('/__e2e/report/shown', {method: 'POST', body: 'null'})</script>")


def tearDownModule():
    BED.stop()


def environment_of(pid):
    """The environment a process was started with."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        environ = f.read()
    pairs = (item.split(b"=", 1) for item in environ.split(b"\0") if b"=" in item)
    return {k.decode(): v.decode(errors="replace") for k, v in pairs}


def web_process_environment(program):
    return environment_of(program.web_process())


def network_process(program, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid, (name, parent) in bed.process_table().items():
            if parent == program.pid and name.startswith("WebKitNetworkPr"):
                return pid
        time.sleep(0.05)
    raise AssertionError("no network process")


def pixel(x, y):
    """The colour of one pixel of the screen (imagemagick's import)."""
    text = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                          env=dict(os.environ, DISPLAY=BED.display), check=True,
                          stdout=subprocess.PIPE, text=True).stdout
    return tuple(int(v, 16) for v in re.search(r"#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})", text).groups())


class Renderer(unittest.TestCase):
    def start(self, env=None):
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), env=env)
        self.addCleanup(program.stop)
        return program

    def test_software_path_without_a_hardware_renderer_and_the_page_shows(self):
        program = self.start()
        self.assertEqual(web_process_environment(program).get(VARIABLE), "1")
        count = len(BED.reports("shown")) + 1
        program.wait_window()
        BED.wait_report("shown", count=count)
        # The middle of the maximized window is page background once painted.
        deadline = time.monotonic() + 10
        while pixel(960, 600) != GREEN and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(pixel(960, 600), GREEN)

    def test_the_web_process_alone_preloads_libraries_the_engine_uses(self):
        program = self.start()
        count = len(BED.reports("shown")) + 1
        preload = web_process_environment(program).get("LD_PRELOAD", "").split(":")
        self.assertTrue(any(os.path.basename(path).startswith("libLLVM") for path in preload), preload)
        BED.wait_report("shown", count=count)
        # Each is a library the program's own process has loaded too (LLVM
        # once the engine set up its display), so nothing new comes in; the
        # LLVM that Mesa links is the one preloaded.
        with open(f"/proc/{program.pid}/maps") as f:
            own = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
        for path in preload:
            self.assertIn(os.path.realpath(path), own)
        self.assertEqual(len(program.web_process_maps("libLLVM")), 1)
        self.assertEqual(environment_of(network_process(program)).get("LD_PRELOAD", ""), "")
        # A user's own preload stays as it is, with nothing added.
        program.stop()
        program = self.start({"LD_PRELOAD": "libm.so.6"})
        self.assertEqual(web_process_environment(program).get("LD_PRELOAD"), "libm.so.6")

    def test_the_engines_own_variables_stay_in_charge(self):
        for env, expected in (({VARIABLE: "0"}, "0"),
                              ({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}, None),
                              ({"WEBKIT_FORCE_DMABUF_RENDERER": "1"}, None)):
            with self.subTest(env=env):
                program = self.start(env)
                self.assertEqual(web_process_environment(program).get(VARIABLE), expected)
                program.stop()


if __name__ == "__main__":
    bed.main()
