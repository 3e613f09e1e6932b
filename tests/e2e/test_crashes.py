"""A web process that crashes or is killed: the panel comes back at once, then
after a growing pause while it keeps crashing. A killed network process is
replaced and the panel keeps working."""

import subprocess
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
PANEL_PAGE = """<!doctype html><title>panel</title><body style="background:#2a6">
<script src="/__e2e/koriv-e2e.js"></script>
<script>
  korivE2E.report('panel-script');
  // The page keeps talking to its server, as a softphone does.
  let answered = 0;
  setInterval(() => {
    fetch('/ping').then(() => korivE2E.report('ping', {answered: ++answered}), () => {});
  }, 250);
</script></body>"""


def setUpModule():
    global BED
    BED = bed.Bed().start()
    BED.page(PANEL, PANEL_PAGE)
    BED.page("/ping", "pong", content_type="text/plain")


def tearDownModule():
    BED.stop()


def pids(name):
    found = subprocess.run(["pgrep", "-f", name], stdout=subprocess.PIPE, text=True).stdout.split()
    return set(found)


def kill(name):
    """Kills the engine's processes of that name (only ours: the pid namespace is the test's)."""
    subprocess.run(["pkill", "-KILL", "-f", name], check=False)


class Crashes(unittest.TestCase):
    def start(self):
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        BED.wait_report("panel-script", count=len(BED.reports("panel-script")) + 1)
        return program

    def test_a_crashed_web_process_brings_the_panel_back_with_growing_pauses(self):
        program = self.start()
        times = []
        for crash in range(3):
            count = len(BED.reports("panel-script"))
            killed = time.monotonic()
            kill("WebKitWebProcess")
            BED.wait_report("panel-script", count=count + 1, timeout=15)
            times.append(time.monotonic() - killed)
        print(f"\n  crash to the panel's first script again: {', '.join(f'{t:.2f} s' for t in times)}")
        self.assertLess(times[0], 1.5, "the first crash is reloaded at once")
        self.assertGreater(times[1], 1.0, "the second within a short time waits 1 s")
        self.assertGreater(times[2], 2.0, "the third 2 s")
        self.assertTrue(program.running())

    def test_a_killed_network_process_is_replaced(self):
        program = self.start()
        BED.wait_report("ping")
        before = pids("WebKitNetworkProcess")
        self.assertTrue(before)
        loads = len(BED.reports("panel-script"))
        kill("WebKitNetworkProcess")
        time.sleep(1)
        count = len(BED.reports("ping"))
        BED.wait_report("ping", count=count + 3, timeout=10)
        after = pids("WebKitNetworkProcess")
        self.assertTrue(after and not after & before, "a new network process serves the page")
        self.assertEqual(len(BED.reports("panel-script")), loads, "the page went on without a reload")
        self.assertTrue(program.running())


if __name__ == "__main__":
    bed.main()
