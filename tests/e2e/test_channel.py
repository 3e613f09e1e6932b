"""The channel from page to native side in the real window: the two ways a
call goes (the host's web-process extension, and the relay where that is
missing), and a hostile call text, which is refused while the channel goes on
answering. Many calls at once and answers across documents are in
test_load.py; who may call, in test_access.py."""

import json
import os
import shutil
import tempfile
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# A command name of 1.2 MB from an admitted page, which it should not get
# back whole: its refusal names only the first 100 characters.
LONG_NAME = "'\\u06cc'.repeat(600000)"
LONG_NAME_NOT_FOUND = {"outcome": "rejected", "error": "Command " + "\u06cc" * 100 + "\u2026 not found"}

# A page outside the access list hands the relay a call whose id is an array
# nested 100,000 deep (200 KB of text), then calls normally; then goes on to
# an admitted page, which must still be answered.
DEEP_ID = HEAD + """<title>deep id</title><body><script>
(async () => {
  const answers = [];
  document.addEventListener('koriv-host:answer', (event) => answers.push(event.detail));
  const deep = '['.repeat(100000) + ']'.repeat(100000);
  document.dispatchEvent(new CustomEvent('koriv-host:call',
      { detail: '{"id":' + deep + ',"name":"app_name"}' }));
  const after = await korivE2E.call('app_name');
  await korivE2E.report('deep id', { answers, after });
  location.href = 'https://app.koriv.test/channel/admitted';
})();
</script>"""

ADMITTED = HEAD + """<title>admitted</title><body><script>
(async () => korivE2E.report('admitted', await korivE2E.call('app_name')))();
</script>"""


# Short calls and long strings (which always take the relay), from an
# admitted page, which counts the calls that it sees go to the relay.
BOTH_WAYS = HEAD + """<title>both ways</title><body><script>
(async () => {
  const seen = { post: '__korivHostPost' in window, relayed: 0 };
  document.addEventListener('koriv-host:call', () => seen.relayed++);
  seen.short = await korivE2E.call('app_name');
  seen.refused = await korivE2E.call('no_such_command');
  seen.longName = await korivE2E.call(LONG_NAME, {}, 20000);
  seen.long = await korivE2E.call('koriv_update_chunk', { data: 'A'.repeat(70000) });
  // Sent one after the other without waiting, the first the short way and the
  // second (a long string) through the relay: they arrive in that order.
  const order = await Promise.all([
    korivE2E.call('koriv_update_begin', { filename: 'koriv-order.deb', total: 52500 }),
    korivE2E.call('koriv_update_chunk', { data: 'QUJD'.repeat(17500) })]);
  seen.order = order.map((answer) => answer.outcome);
  await korivE2E.report('both ways', seen);
})();
</script>""".replace("LONG_NAME", LONG_NAME)

EXTENSION = "koriv-host-extension.so"


def setUpModule():
    global BED, DISPATCH
    BED = bed.Bed().start()
    DISPATCH = stand_in.PanelDispatch(BED)
    BED.page("https://evil.test/channel/deep-id", DEEP_ID)
    BED.page("https://app.koriv.test/channel/admitted", ADMITTED)
    BED.page("https://app.koriv.test/channel/both-ways", BOTH_WAYS)


def tearDownModule():
    BED.stop()


class HostileCallTexts(unittest.TestCase):
    def test_a_deeply_nested_id_from_an_outside_page_is_refused_and_harmless(self):
        program = DISPATCH.launch("https://evil.test/channel/deep-id")
        seen = BED.wait_report("deep id", timeout=30)
        self.assertEqual([json.loads(answer) for answer in seen["answers"]][0],
                         {"id": None, "ok": False, "value": "invalid command call"})
        self.assertEqual(seen["after"], {"outcome": "rejected", "error": "Command app_name not allowed on this page"})
        self.assertEqual(BED.wait_report("admitted", timeout=30), {"outcome": "resolved", "value": "Koriv-voip"})
        self.assertTrue(program.running(), program.stderr())
        program.stop()



class TwoWays(unittest.TestCase):
    def calls_both_ways(self, relayed, path=None):
        count = len(BED.reports("both ways")) + 1
        program = DISPATCH.launch("https://app.koriv.test/channel/both-ways", path=path)
        self.addCleanup(program.stop)
        seen = BED.wait_report("both ways", timeout=30, count=count)
        self.assertEqual(seen, {
            "post": False,
            "relayed": relayed,
            "short": {"outcome": "resolved", "value": "Koriv-voip"},
            "refused": {"outcome": "rejected", "error": "Command no_such_command not found"},
            "longName": LONG_NAME_NOT_FOUND,
            "long": {"outcome": "rejected", "error": "no download in progress"},
            "order": ["resolved", "resolved"],
        })
        return program

    def test_the_web_process_carries_calls_through_the_hosts_extension(self):
        program = self.calls_both_ways(relayed=2)
        folder = os.path.join(os.path.dirname(bed.program("koriv-voip-e2e-panel")), "web-extensions")
        self.assertEqual(program.web_process_maps(EXTENSION), {os.path.realpath(os.path.join(folder, EXTENSION))})

    def test_a_program_without_the_extension_beside_it_calls_through_the_relay(self):
        with tempfile.TemporaryDirectory() as folder:
            path = shutil.copy2(bed.program("koriv-voip-e2e-panel"), folder)
            program = self.calls_both_ways(relayed=6, path=path)
            self.assertEqual(program.web_process_maps(EXTENSION), set())


if __name__ == "__main__":
    bed.main()
