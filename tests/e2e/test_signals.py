"""The end of a desktop session: SIGTERM, SIGINT and SIGHUP end the program
through its event loop, with status 0, the engine's website data written and
no child process left running."""

import os
import signal
import time
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# Reports what an earlier run left, then stores values of its own and reports
# again at once: the signal follows that second report straight away.
STORE = HEAD + """<title>store</title><body><script>
(async () => {
  const key = new URLSearchParams(location.search).get('key');
  await korivE2E.report('seen ' + key, {cookie: document.cookie, stored: localStorage.getItem('kept')});
  localStorage.setItem('kept', key);
  document.cookie = 'kept=' + key + '; Max-Age=3600; Secure; Path=/';
  await korivE2E.report('stored ' + key, null);
})();
</script>"""

# A speech call whose client never ends is outstanding when the signal comes.
HANGING = HEAD + """<title>hanging</title><body><script>
(async () => {
  korivE2E.call('tts_stop', null, 60000);
  await fetch('/__stand-in/hang/records?count=1');
  await korivE2E.report('hanging', null);
})();
</script>"""


def children_of(pid):
    """The pids of the running (not yet ended) children of a process."""
    return [child for child, (_, parent) in bed.process_table().items() if parent == pid and bed.running(child)]


def still_running(pids):
    """Those of the pids that still run, each with its command line."""
    running = []
    for pid in pids:
        if not bed.running(pid):
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                running.append((pid, f.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass
    return running


def setUpModule():
    global BED, DISPATCH, HANG
    BED = bed.Bed().start()
    DISPATCH = stand_in.PanelDispatch(BED)
    BED.page("https://app.koriv.test/signals/store", STORE)
    BED.page("https://app.koriv.test/signals/hanging", HANGING)
    HANG = stand_in.RecordingStandIn(BED, "hang", then="exec sleep 3600").install()
    stand_in.serve(BED, HANG)


def tearDownModule():
    BED.stop()


class EndOfSession(unittest.TestCase):
    def end_with(self, program, signal_number):
        children = children_of(program.pid)
        self.assertTrue(children, "the engine's processes run as children of the program")
        os.kill(program.pid, signal_number)
        self.assertEqual(program.wait(timeout=20), 0, program.stderr())
        self.assertEqual(still_running(children), [], "children left running after the end")

    def test_each_signal_ends_with_status_0_and_the_data_written(self):
        for name in ("SIGTERM", "SIGINT", "SIGHUP"):
            with self.subTest(signal=name):
                start = "https://app.koriv.test/signals/store?key=" + name
                first = DISPATCH.launch(start)
                self.addCleanup(first.stop)
                self.assertEqual(BED.wait_report("seen " + name), {"cookie": "", "stored": None})
                BED.wait_report("stored " + name)
                self.end_with(first, getattr(signal, name))

                second = DISPATCH.launch(start, home=BED.home_of(first))
                self.addCleanup(second.stop)
                self.assertEqual(BED.wait_report("seen " + name, count=2), {"cookie": "kept=" + name, "stored": name})
                self.end_with(second, signal.SIGTERM)

    def test_a_speech_client_that_never_ends_does_not_hold_up_the_end(self):
        program = DISPATCH.launch("https://app.koriv.test/signals/hanging", path_prepend=HANG.folder)
        self.addCleanup(program.stop)
        BED.wait_report("hanging")
        client = HANG.pids()
        self.assertEqual(len(client), 1)
        started = time.monotonic()
        self.end_with(program, signal.SIGTERM)
        self.assertEqual(still_running(client), [], "the waited-for client is ended too")
        self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    bed.main()
