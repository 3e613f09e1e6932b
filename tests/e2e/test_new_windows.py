"""New windows asked for by the page in the real window: web addresses go to
the user's default browser (a recording stand-in, the default for http and
https in the test's own mimeapps.list), mailto: to the mail handler, tel: to
nothing when no program handles it, and no other scheme to anything; a
mailto: address goes on with only the fields a mail program composes from,
and a server's redirect to one is no click. No second window ever appears,
and a plain link or a redirect to a scheme that the window cannot show leaves
the page where it was."""

import json
import re
import time
import unittest

import bed
import stand_in

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# Each step fills the window with one thing to click; the test clicks the
# middle of the window once for each step.
PAGE = HEAD + """<title>links</title>
<style>#target { position: fixed; inset: 0; display: block; font: 40px sans-serif; background: #eee; }</style>
<body><script>
const blob = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
// LONG: a 2 MB address, longer than any one argument of a program may be.
const STEPS = STEPS_JSON.map((step) => step.replace('BLOB', blob)
  .replace('LONG', 'https://app.koriv.test/long?' + 'a'.repeat(2 << 20)));
// Without a click nothing opens: the engine opens no window, and we hand nothing out.
window.open('https://app.koriv.test/opened-without-a-click');
location.href = 'mailto:without-a-click@koriv.test';
let index = 0;
function show() {
  document.getElementById('target')?.remove();
  if (index === STEPS.length) return korivE2E.report('done', true);
  const [how, address] = STEPS[index].split(' ');
  let target;
  if (how === 'open') {
    target = document.createElement('button');
    target.onclick = () => window.open(address);
  } else {
    target = document.createElement('a');
    target.href = address;
    if (how === 'blank') target.target = '_blank';
  }
  target.id = 'target';
  target.textContent = STEPS[index];
  document.body.append(target);
  korivE2E.report('step', index);
}
document.addEventListener('click', () => { index++; setTimeout(show, 300); }, true);
show();
</script>"""

# "open": window.open on a click; "blank": a target=_blank link; "link": a
# plain link (the page itself goes there).
STEPS = [
    "open https://app.koriv.test/opened?1",
    "blank http://other.koriv.test/blank?2",
    "open https://evil.test/outside?3",
    "link mailto:someone@koriv.test?subject=call%20me",
    "blank mailto:other@koriv.test",
    "link tel:+15551234567",
    "open javascript:alert(1)",
    "blank data:text/html,<p>data",
    "open BLOB",
    "blank file:///etc/hostname",
    "open about:blank",
    "blank ftp://other.koriv.test/file",
    "link ftp://other.koriv.test/file",
    "link https://app.koriv.test/to-ftp",
    "link file:///etc/hostname",
    "link sms:+15551234567",
    "open LONG",
    "link mailto:fields@koriv.test?subject=hi&attach=file:///etc/passwd&Attachment=%2Fetc%2Fshadow&body=a%26b"
    "&X-Mailer=x&CC=c@koriv.test&In-Reply-To=%3Cm@koriv.test%3E&%61ttach=/etc/group#part",
    "link https://app.koriv.test/to-mailto",
    "open https://app.koriv.test/last",
]
BROWSER_RUNS = [["https://app.koriv.test/opened?1"], ["http://other.koriv.test/blank?2"],
                ["https://evil.test/outside?3"], ["https://app.koriv.test/last"]]
MAIL_RUNS = [["mailto:someone@koriv.test?subject=call%20me"], ["mailto:other@koriv.test"],
             ["mailto:fields@koriv.test?subject=hi&body=a%26b&CC=c@koriv.test&In-Reply-To=%3Cm@koriv.test%3E"]]


def setUpModule():
    global BED, BROWSER, MAIL, PROGRAM, WINDOW, CLIENTS
    BED = bed.Bed().start()
    BROWSER = stand_in.RecordingStandIn(BED, "browser", name="browser").install()
    MAIL = stand_in.RecordingStandIn(BED, "mail", name="mail").install()
    handlers = BED.desktop_handlers({"http": BROWSER.folder + "/browser", "https": BROWSER.folder + "/browser",
                                     "mailto": MAIL.folder + "/mail"})
    BED.page("https://app.koriv.test/links", PAGE.replace("STEPS_JSON", json.dumps(STEPS)))
    BED.page("https://app.koriv.test/to-ftp", "", status=302, headers={"Location": "ftp://other.koriv.test/file"})
    BED.page("https://app.koriv.test/to-mailto", "", status=302,
             headers={"Location": "mailto:redirected@koriv.test?attach=file:///etc/passwd"})
    CLIENTS = BED.watch_client_list()
    PROGRAM = stand_in.PanelDispatch(BED).launch("https://app.koriv.test/links", env=handlers)
    WINDOW = PROGRAM.wait_window()


def tearDownModule():
    BED.stop()


class NewWindows(unittest.TestCase):
    def test_each_address_goes_to_its_handler_or_nowhere(self):
        width, height = WINDOW.size()
        for index, step in enumerate(STEPS):
            self.assertEqual(BED.wait_report("step", count=index + 1), index)
            time.sleep(0.2)
            BED.click(width // 2, height // 2)
        self.assertIs(BED.wait_report("done"), True)
        self.assertEqual(BROWSER.wait_runs(len(BROWSER_RUNS)), BROWSER_RUNS)
        self.assertEqual(MAIL.wait_runs(len(MAIL_RUNS)), MAIL_RUNS)
        time.sleep(0.5)
        self.assertEqual(BROWSER.runs(), BROWSER_RUNS)
        self.assertEqual(MAIL.runs(), MAIL_RUNS)
        # The page stayed where it was (after the server had sent it on to
        # ftp: too), and it was the only window.
        self.assertIn("https://app.koriv.test/to-ftp", [request.url for request in BED.requests()])
        self.assertIn("https://app.koriv.test/to-mailto", [request.url for request in BED.requests()])
        self.assertEqual(len(BED.reports("step")), len(STEPS))
        self.assertTrue(PROGRAM.running(), PROGRAM.stderr())
        # The browser could not be started for the 2 MB address; the message
        # that says so names only the address's beginning.
        self.assertIn("cannot open https://app.koriv.test/long?" + "a" * 72 + "\u2026:", PROGRAM.stderr())
        self.assertLess(len(PROGRAM.stderr()), 20000)
        listed = {int(found, 16) for line in CLIENTS() for found in re.findall(r"0x[0-9a-fA-F]+", line)}
        self.assertEqual(listed, {int(WINDOW.id, 16)})


if __name__ == "__main__":
    bed.main()
