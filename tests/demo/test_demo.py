"""make demo as a newcomer runs it: demo/run.py opens the demo build on "the
user's display" (here the bed's Xvfb, reached from the demo's own namespaces
through its socket file), and the panel's keys drive every capability: speech
through a recording spd-say, the download with its progress events, and the
installation, after which the program closes itself."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import bed  # noqa: E402
import stand_in  # noqa: E402

RUN = os.path.join(HERE, "..", "..", "demo", "run.py")
# "شمارهٔ من"
TITLE = "\u0634\u0645\u0627\u0631\u0647\u0654 \u0645\u0646".encode()
PERSIAN_SAMPLE = "سلام! این صدای برنامهٔ کوریو است."


def program():
    path = os.environ.get("KORIV_DEMO_PROGRAM")
    if not path:
        raise unittest.SkipTest("KORIV_DEMO_PROGRAM is not set")
    return path


class Demo(unittest.TestCase):
    def wait_output(self, demo, text, timeout=30.0):
        deadline = time.monotonic() + timeout
        while text not in demo.stdout():
            if time.monotonic() > deadline or not demo.running() and text not in demo.stdout():
                self.fail(f"no {text!r} from the demo; stdout:\n{demo.stdout()}\nstderr:\n{demo.stderr()}")
            time.sleep(0.1)

    def test_every_capability_from_the_panel(self):
        with bed.Bed() as b:
            speaker = stand_in.RecordingStandIn(b, "speech").install()
            demo = b.launch("/usr/bin/python3", [RUN, program()], path_prepend=speaker.folder)
            self.wait_output(demo, "panel ready; native speech is available")
            # The program's pid is that of the demo's own pid namespace, so
            # its window is found as the one window there is.
            (window_id, _pid), = b.managed_windows()
            window = bed.Window(b.display, window_id)
            self.assertEqual(window.title_bytes(), TITLE)
            keys = lambda *names: bed._x(b.display, "xdotool", "windowactivate", "--sync", window_id,
                                         "key", *names)

            keys("alt+s")
            self.wait_output(demo, 'the page asked for speech in "fa": speaking')
            deadline = time.monotonic() + 5
            while not any(PERSIAN_SAMPLE in run for run in speaker.runs()) and time.monotonic() < deadline:
                time.sleep(0.05)
            spoken = [run for run in speaker.runs() if PERSIAN_SAMPLE in run]
            self.assertEqual(len(spoken), 1, speaker.runs())
            self.assertIn("fa", spoken[0])

            keys("alt+d")
            self.wait_output(demo, "the program reported 25 progress events, the last at 100 %")
            keys("alt+i")
            self.wait_output(demo, "the demo installer ran")
            self.assertEqual(demo.wait(), 0)
            self.assertIn("the program ended with status 0", demo.stdout())
            # The demo's hosts file and CA lived in its own mount namespace.
            with open("/etc/hosts") as f:
                self.assertNotIn("demo.koriv.test", f.read())

    def test_a_display_over_the_network_is_refused(self):
        with bed.Bed(window_manager=False) as b:
            demo = b.launch("/usr/bin/python3", [RUN, program()], env={"DISPLAY": "localhost:10.0"})
            self.assertNotEqual(demo.wait(), 0)
            self.assertIn("run it on a local display", demo.stderr())


if __name__ == "__main__":
    bed.main()
