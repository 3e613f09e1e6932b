"""The bar above a page of another site in the real window: none on the
panel, one that names the foreign page's origin (with its scheme when that is
not https) while such a page fills the window, in the user's language, and
whose button (here by its access key) brings the panel back, and which a
screen reader reads; none on the host's own error page. The pages are painted in one colour, so the screen row
where that colour begins shows whether a bar stands above the page."""

import os
import subprocess
import time
import unittest

import bed

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"
PAGE_COLOUR = "#2e8b57"

# A page of one colour; a click anywhere goes on to the next address.
PAGE = HEAD + """<style>html, body { margin: 0; height: 100%; background: """ + PAGE_COLOUR + """; }</style>
<body><script>
document.addEventListener('click', () => { if (NEXT) location.href = NEXT; });
korivE2E.report('shown', location.href);
</script>"""

PANEL = "https://app.koriv.test/app/voip?standalone=1"
FOREIGN = "http://evil.test/bar/foreign"
# A site whose certificate is not its own: the window shows the host's error page.
UNREACHABLE = "https://127.0.0.1/bar/unreachable"
# A host name of the longest kind (253 characters), whose end is what counts.
LONG_HOST = ".".join(letter * 60 for letter in "abcd") + ".evil.test"


# What a screen reader finds of the bar: the info bar with its name, and the
# label and button in it that are showing, as (role, name) lines.
SCREEN_READER = r"""
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi

# Named here: the names that the library gives differ between releases (a
# push button is "button" on Debian 13).
ROLES = {Atspi.Role.INFO_BAR: "info bar", Atspi.Role.LABEL: "label", Atspi.Role.PUSH_BUTTON: "push button"}

def walk(node):
    role = node.get_role()
    if role == Atspi.Role.DOCUMENT_WEB:
        return
    showing = node.get_state_set().contains(Atspi.StateType.SHOWING)
    if showing and role in ROLES:
        print(ROLES[role] + "|" + node.get_name())
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i))

desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    walk(desktop.get_child_at_index(i))
"""


def setUpModule():
    global BED, BUS
    BED = bed.Bed(hosts=[LONG_HOST]).start()
    # The accessibility bus starts from the session bus when the program asks.
    BUS, _ = BED.start_session_bus()


def screen_reader_view():
    result = subprocess.run(["/usr/bin/python3", "-c", SCREEN_READER], env=dict(os.environ, **BUS, DISPLAY=BED.display),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"the accessibility tree could not be read: {result.stderr[-2000:]}")
    return [tuple(line.split("|", 1)) for line in result.stdout.splitlines()]


def tearDownModule():
    BED.stop()


def artifact(name):
    folder = os.environ.get("KORIV_E2E_ARTIFACTS") or BED.folder
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def page_top(name):
    """The screen row where the page's colour begins, on a screenshot."""
    path = BED.screenshot(artifact(name))
    box = subprocess.run(["convert", "-quiet", path, "-alpha", "off", "-fill", "black", "+opaque", PAGE_COLOUR,
                          "-format", "%@", "info:"], check=True, stdout=subprocess.PIPE, text=True).stdout
    return int(box.strip().split("+")[2])


class ForeignBar(unittest.TestCase):
    def visit(self, language, env, after_panel):
        """Starts on the panel, whose click goes on to after_panel; returns
        the program, the count of pages shown, and where the panel begins."""
        BED.page(PANEL, PAGE.replace("NEXT", repr(after_panel)))
        count = len(BED.reports("shown"))
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), env=dict(env, **BUS, NO_AT_BRIDGE=None))
        self.addCleanup(program.stop)
        window = program.wait_window()
        self.assertEqual(BED.wait_report("shown", count=count + 1), PANEL)
        time.sleep(0.5)
        panel_top = page_top(f"panel-{language}.png")
        width, height = window.size()
        self.middle = (width // 2, height // 2)
        return program, count + 1, panel_top

    def test_a_foreign_page_has_the_bar_and_its_button_leads_back(self):
        # The button's access key: Alt and the first letter of its label.
        for language, env, key, (name, label, button) in [
                ("en", {"LANG": "C.UTF-8"}, "alt+b",
                 ("Not the panel", "Another site, not the panel: ", "Back to the panel")),
                ("fa", {"LANG": "fa_IR.UTF-8", "LANGUAGE": "fa"}, "alt+Arabic_beh",
                 ("خارج از پنل", "سایتی دیگر، نه پنل: ", "بازگشت به پنل"))]:
            with self.subTest(language=language):
                BED.page(FOREIGN, PAGE.replace("NEXT", "null"))
                program, count, panel_top = self.visit(language, env, FOREIGN)
                self.assertEqual(screen_reader_view(), [])
                BED.click(*self.middle)
                self.assertEqual(BED.wait_report("shown", count=count + 1), FOREIGN)
                time.sleep(0.5)
                self.assertGreater(page_top(f"foreign-{language}.png") - panel_top, 20)
                # The origin reads left to right inside its sentence.
                self.assertEqual(screen_reader_view(), [("info bar", name), ("label", label + "\u2066http://evil.test\u2069"),
                                                        ("push button", button)])
                BED.key(key)
                self.assertEqual(BED.wait_report("shown", count=count + 2), PANEL)
                time.sleep(0.5)
                self.assertEqual(page_top(f"back-{language}.png"), panel_top)
                program.stop()

    def test_a_long_host_name_is_named_whole_in_a_few_lines(self):
        long = f"https://{LONG_HOST}/bar/long"
        BED.page(long, PAGE.replace("NEXT", "null"))
        program, count, _ = self.visit("long", {"LANG": "C.UTF-8"}, long)
        BED.click(*self.middle)
        self.assertEqual(BED.wait_report("shown", count=count + 1), long)
        window = program.wait_window()
        window.restore()
        time.sleep(1)
        self.assertIn(("label", "Another site, not the panel: \u2066" + LONG_HOST + "\u2069"), screen_reader_view())
        # The name wraps: the window may still be as small as ever, and no
        # taller than the screen, also once the panel is back.
        self.assertEqual(window.size_hints()["minimum size"], (480, 360))
        self.assertLessEqual(window.size()[1], 800)
        BED.key("alt+b")
        self.assertEqual(BED.wait_report("shown", count=count + 2), PANEL)
        self.assertLessEqual(window.size()[1], 800)

    def test_the_hosts_error_page_has_no_bar(self):
        program, _, panel_top = self.visit("error", {}, UNREACHABLE)
        BED.click(*self.middle)
        box = BED.wait_error_page_button(artifact("error-page.png"))
        self.assertIsNotNone(box, BED.diagnostics())
        # The error page's own colour starts where the panel's did.
        top_colour = bed.pixel(artifact("error-page.png"), box[0], panel_top + 2)
        self.assertEqual(top_colour, bed.pixel(artifact("error-page.png"), box[0], panel_top + 60))


if __name__ == "__main__":
    bed.main()
