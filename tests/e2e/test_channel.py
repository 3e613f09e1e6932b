"""The channel from page to native side under a hostile call text, in the real
window: one that crashed it is refused, and the channel goes on answering.
Many calls at once and answers across documents are in test_load.py."""

import json
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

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


def setUpModule():
    global BED, DISPATCH
    BED = bed.Bed().start()
    DISPATCH = stand_in.PanelDispatch(BED)
    BED.page("https://evil.test/channel/deep-id", DEEP_ID)
    BED.page("https://app.koriv.test/channel/admitted", ADMITTED)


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


if __name__ == "__main__":
    bed.main()
