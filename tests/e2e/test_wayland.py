"""Under Wayland, with an X display reachable too, as in a GNOME Wayland
session: the program takes Wayland, the compositor knows the window by the
launcher's name, the window draws the page, and typing reaches its text field.
A click on a desktop notification brings the window forward with the token
that the notification service sent for the click."""

import os
import re
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
LAUNCHER = "io.koriv.desktop.voip"
BACKGROUND = (0x22, 0xAA, 0x66)
PAGE = """<!doctype html><title>panel</title>
<body style="margin:0; background:#2a6">
<input id="field" autofocus style="font-size:24px">
<script src="/__e2e/koriv-e2e.js"></script>
<script>
  const field = document.getElementById('field');
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter')
      korivE2E.report('typed', field.value);
  });
  requestAnimationFrame(() => requestAnimationFrame(() =>
    korivE2E.report('ready', document.activeElement === field)));
</script>"""
NOTIFYING = """<!doctype html><title>ring</title>
<script src="/__e2e/koriv-e2e.js"></script>
<script>
  const notification = new Notification('Incoming call', { body: 'from the panel' });
  notification.onshow = () => korivE2E.report('shown', true);
  notification.onclick = () => korivE2E.report('clicked', true);
</script>"""
ARTIFACTS = os.environ.get("KORIV_E2E_ARTIFACTS")


def setUpModule():
    global BED
    BED = bed.Bed(wayland=True).start()
    BED.page(PANEL, PAGE)


def tearDownModule():
    BED.stop()


class Wayland(unittest.TestCase):
    def test_the_window_is_the_launchers_draws_and_takes_typing(self):
        reports = len(BED.reports("ready"))
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        view = program.wait_view()
        self.assertEqual(view["app_id"], LAUNCHER)
        self.assertEqual(view["name"], "شمارهٔ من")
        self.assertEqual([w for w in BED.managed_windows() if w[1] == program.pid], [],
                         "no window on the X display")
        self.assertTrue(BED.wait_report("ready", count=reports + 1, timeout=20), "the field has the focus")

        # Away from the text field, the window shows the page's own colour. The
        # page's frame reaches the compositor a little after the page has drawn it.
        rect = program.wait_view()["rect"]
        x, y = rect["x"] + rect["width"] * 3 // 4, rect["y"] + rect["height"] * 3 // 4
        deadline = time.monotonic() + 10
        while True:
            shot = BED.screenshot(os.path.join(ARTIFACTS or BED.folder, "wayland.png"))
            if bed.pixel(shot, x, y) == BACKGROUND or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(bed.pixel(shot, x, y), BACKGROUND)

        typed = len(BED.reports("typed"))
        BED.type("Koriv on Wayland")
        BED.key("Return")
        self.assertEqual(BED.wait_report("typed", count=typed + 1), "Koriv on Wayland")

        # A second start is a window of its own in a process of its own,
        # under the same launcher.
        second = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_view()["app_id"], LAUNCHER)
        self.assertTrue(program.running() and second.running())

        for started in (second, program):
            BED.close_wayland_view(started.pid)
            self.assertEqual(started.wait(timeout=15), 0, started.stderr())

    def test_a_click_on_a_notification_hands_the_desktops_token_to_the_compositor(self):
        BED.page(PANEL, NOTIFYING)
        self.addCleanup(BED.page, PANEL, PAGE)
        bus, service = BED.start_session_bus()
        # The program's requests to the compositor show on its standard error.
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), env=dict(bus, WAYLAND_DEBUG="client"))
        self.addCleanup(program.stop)
        program.wait_view()
        self.assertIs(BED.wait_report("shown", timeout=20), True)
        number = service.wait_notifications(1)[0]["id"]

        def activations():
            # An object is interface@id in Debian 12's log, interface#id in 13's.
            return re.findall(r'xdg_activation_v1[@#]\d+\.activate\("([^"]*)"', program.stderr())

        # The program presents its window before it tells the page of the
        # click, so that its requests are on its standard error by the time
        # the page reports. With the service's token it asks for nothing
        # else; without one, it asks the compositor for one of its own, as
        # before.
        for token in ["koriv-e2e-token", "", "koriv-e2e-second"]:
            with self.subTest(token=token):
                clicks, before = len(BED.reports("clicked")), len(activations())
                service.click(number, token)
                self.assertIs(BED.wait_report("clicked", count=clicks + 1), True)
                made = activations()[before:]
                if token:
                    self.assertEqual(made, [token])
                else:
                    self.assertEqual(len(made), 1, made)
                    self.assertNotIn(made[0], ("", "koriv-e2e-token"))

if __name__ == "__main__":
    bed.main()
