"""A web process that crashes or is killed: the panel comes back at once, then
after a growing pause while it keeps crashing; calls in flight at the crash
are never answered into the new document. A killed network process is
replaced: the panel keeps working, and one that was loading comes back."""

import os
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


# Keeps 100 quick calls in flight, each to a command whose answer tells it
# apart, and 5 slow ones (tts_stop waits for spd-say), and counts what came
# back, document by document.
CALLING_PAGE = """<!doctype html><title>panel</title>
<script src="/__e2e/koriv-e2e.js"></script>
<script>
  const expected = {app_name: 'Koriv-voip', app_identifier: 'io.koriv.desktop.voip', tts_stop: null};
  const quick = ['app_name', 'app_identifier'];
  const seen = {document: Math.random(), answered: 0, slow: 0, wrong: [], rejected: []};
  let next = 0;
  async function caller(slow) {
    for (;;) {
      const name = slow ? 'tts_stop' : quick[next++ % quick.length];
      const result = await korivE2E.call(name, {}, 20000);
      seen.answered++;
      if (slow) seen.slow++;
      if (result.outcome !== 'resolved') seen.rejected.push([name, result]);
      else if (result.value !== expected[name]) seen.wrong.push([name, result.value]);
      if (seen.answered % 2000 === 0) korivE2E.report('calls', seen);
    }
  }
  korivE2E.report('panel-script');
  for (let i = 0; i < 100; i++) caller(false);
  for (let i = 0; i < 5; i++) caller(true);
</script>"""


def setUpModule():
    global BED
    BED = bed.Bed().start()
    BED.page(PANEL, PANEL_PAGE)
    BED.page("https://app.koriv.test/app/voip?calls=1", CALLING_PAGE)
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
        error_page = []
        shot = os.path.join(os.environ.get("KORIV_E2E_ARTIFACTS") or BED.folder, "error-crashed.png")
        for crash in range(3):
            count = len(BED.reports("panel-script"))
            killed = time.monotonic()
            kill("WebKitWebProcess")
            # Until the panel is back: a pause shows the error page meanwhile.
            seen = False
            while not seen and len(BED.reports("panel-script")) <= count and time.monotonic() - killed < 15:
                seen = BED.error_page_button(shot) is not None
            BED.wait_report("panel-script", count=count + 1, timeout=max(1.0, 15 - (time.monotonic() - killed)))
            times.append(time.monotonic() - killed)
            error_page.append(seen)
        print(f"\n  crash to the panel's first script again: {', '.join(f'{t:.2f} s' for t in times)}")
        self.assertFalse(error_page[0], "the first crash is reloaded at once, with no pause")
        self.assertGreater(times[1], 1.0, "the second within a short time waits 1 s")
        self.assertGreater(times[2], 2.0, "the third 2 s")
        # The fourth waits 4 s, on the error page; then the panel is back.
        count = len(BED.reports("panel-script"))
        kill("WebKitWebProcess")
        self.assertIsNotNone(BED.wait_error_page_button(shot, timeout=3), "the error page shows meanwhile")
        BED.wait_report("panel-script", count=count + 1, timeout=15)
        self.assertTrue(program.running())

    def test_calls_in_flight_at_a_crash_reach_no_other_document(self):
        BED.page(PANEL, "<script>location.replace('/app/voip?calls=1')</script>")
        self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        stand_in = os.path.join(BED.folder, "slow-speech")
        os.makedirs(stand_in)
        with open(os.path.join(stand_in, "spd-say"), "w") as f:
            f.write("#!/bin/sh\nsleep 0.3\n")
        os.chmod(os.path.join(stand_in, "spd-say"), 0o755)
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), path_prepend=stand_in)
        self.addCleanup(program.stop)
        BED.wait_report("panel-script", count=len(BED.reports("panel-script")) + 1)

        def calls_report(predicate):
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                found = [r["data"] for r in BED.reports("calls") if predicate(r["data"])]
                if found:
                    return found[-1]
                time.sleep(0.05)
            raise AssertionError(f"no such report of the calls: {BED.reports('calls')[-3:]}")

        # Slow calls have come back, and more are under way.
        before = calls_report(lambda seen: seen["slow"] >= 10)
        count = len(BED.reports("panel-script"))
        kill("WebKitWebProcess")
        BED.wait_report("panel-script", count=count + 1)
        after = calls_report(lambda seen: seen["document"] != before["document"] and seen["slow"] >= 10)
        for seen in (before, after):
            self.assertEqual(seen["wrong"], [])
            self.assertEqual(seen["rejected"], [])
        self.assertTrue(program.running(), program.stderr())

    def test_a_network_process_killed_while_the_panel_loads_brings_it_back(self):
        held = BED.handler(bed.HeldRequests(PANEL, PANEL_PAGE, delay=3, first_only=True))
        self.addCleanup(BED.remove_handler, held)
        requests = held.times
        count = len(BED.reports("panel-script"))
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        deadline = time.monotonic() + 10
        while not requests and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(requests, "the panel was asked for")
        kill("WebKitNetworkProcess")
        BED.wait_report("panel-script", count=count + 1, timeout=15)
        self.assertGreaterEqual(len(requests), 2)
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
