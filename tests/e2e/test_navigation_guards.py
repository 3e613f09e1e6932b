"""Navigations that pages from the network may not make in the window: a
redirect to a file: address (the engine ends the web process for it) never
keeps the panel down, and no web page opens the program's own local pages,
whose words come from the program alone."""

import itertools
import os
import socket
import ssl
import threading
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

# Says every 200 ms that it is still there, with the document it is.
ALIVE = """<script>
  const documentId = Math.random();
  setInterval(() => korivE2E.report('alive', {page: NAME, document: documentId, at: Date.now()}), 200);
  korivE2E.report('loaded', NAME);
</script>"""


def page(name, body=""):
    return HEAD + ALIVE.replace("NAME", repr(name)) + body


# A widget of another site inside the panel, which sends itself to a trap.
TRAPPED_PANEL = page("panel", "<iframe src='https://evil.test/widget'></iframe>")
WIDGET = HEAD + "<script>korivE2E.report('widget'); setTimeout(() => { location.href = '/trap'; }, 300);</script>"
# A foreign page that the panel sent the window to, which traps itself.
FOREIGN = page("foreign", "<script>setTimeout(() => { location.href = '/trap'; }, 300);</script>")

# Any number of sites (a wildcard domain), each with a trap of its own.
TRAP_SITES = [f"t{n}.evil.test" for n in range(6)]
NO_REFERRER = "<meta name='referrer' content='no-referrer'>"
# Widgets and a foreign page that take each trap through a new site.
ROTATING = {
    "/rotating-widget": HEAD + "<script>korivE2E.report('widget'); setTimeout(() => { location.href = TRAP; }, 300);</script>",
    "/rotating-widget-unnamed": HEAD + NO_REFERRER +
    "<script>korivE2E.report('widget'); setTimeout(() => { location.href = TRAP; }, 300);</script>",
    "/rotating-foreign": page("foreign", NO_REFERRER + "<script>setTimeout(() => { location.href = TRAP; }, 300);</script>"),
}

FORGED = "koriv://localhost/host/error.html?reason=certificate&address=https%3A%2F%2Fevil.test%2Fphish&detail=expired"
# Ways for a page from the network to reach the program's error page.
LOCAL_WAYS = {
    "script": "<script>setTimeout(() => { location.href = FORGED; }, 300);</script>",
    "redirect": "<script>setTimeout(() => { location.href = '/to-local'; }, 300);</script>",
    "frame": "<iframe src='https://evil.test/frame-to-local'></iframe>",
    "frame-self": "<iframe src='https://evil.test/frame-self-to-local'></iframe>",
    "meta refresh": "<meta http-equiv='refresh' content='0.3; url=koriv://localhost/host/error.html?reason=crashed'>",
    "form": "<form method='post' action='koriv://localhost/host/error.html'></form>"
            "<script>setTimeout(() => document.forms[0].submit(), 300);</script>",
}


def setUpModule():
    global BED
    BED = bed.Bed(hosts=TRAP_SITES).start()
    trap_sites = itertools.cycle(TRAP_SITES)

    def rotating(request):
        if request.host in TRAP_SITES and request.path == "/trap":
            return bed.Response("", status=302, headers={"Location": "file:///etc/passwd"})
        if request.host == "evil.test" and request.path in ROTATING:
            return bed.Response(ROTATING[request.path].replace("TRAP", repr(f"https://{next(trap_sites)}/trap")))
        return None
    BED.handler(rotating)
    BED.page("https://evil.test/widget", WIDGET)
    BED.page("https://evil.test/trap", "", status=302, headers={"Location": "file:///etc/passwd"})
    BED.page("https://evil.test/foreign", FOREIGN)
    BED.page("/to-local", "", status=302, headers={"Location": FORGED})
    BED.page("https://evil.test/frame-to-local",
             HEAD + f"<script>setTimeout(() => {{ top.location.href = {FORGED!r}; }}, 300);</script>")
    BED.page("https://evil.test/frame-self-to-local",
             HEAD + f"<script>setTimeout(() => {{ location.href = {FORGED!r}; }}, 300);</script>")


def flaky_trap(port):
    """A server on that port that first shows a certificate not its own (the
    host's error page shows), then answers every request with a redirect to
    file:."""
    listening = socket.socket()
    listening.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listening.bind(("127.0.0.1", port))
    listening.listen(8)
    # The test CA's own certificate names none of the test hosts.
    foreign = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    foreign.load_cert_chain(os.path.join(BED.folder, "ca.crt"), os.path.join(BED.folder, "ca.key"))

    def answer(connection, tls):
        try:
            with tls.wrap_socket(connection, server_side=True) as secure:
                head = b""
                while b"\r\n\r\n" not in head:
                    head += secure.recv(4096) or b"\r\n\r\n"
                secure.sendall(b"HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass

    def run():
        for attempt in itertools.count():
            connection, _ = listening.accept()
            threading.Thread(target=answer, args=(connection, BED._tls if attempt else foreign), daemon=True).start()
    threading.Thread(target=run, daemon=True).start()


def tearDownModule():
    BED.stop()


class NavigationGuards(unittest.TestCase):
    def start(self, panel_page):
        BED.page(PANEL, panel_page)
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        return program

    def still_there(self, program, seconds):
        """The page that the window shows after `seconds`, which must be alive."""
        time.sleep(seconds)
        self.assertTrue(program.running(), program.stderr())
        last = BED.reports("alive")[-1]["data"]
        self.assertLess(time.time() * 1000 - last["at"], 1500, f"nothing alive; {BED.diagnostics()}")
        return last

    def test_a_redirect_to_a_file_address_never_keeps_the_panel_down(self):
        def framed(widget):
            return page("panel", f"<iframe src='https://evil.test{widget}'></iframe>")
        cases = [("frame", TRAPPED_PANEL, "panel"),
                 ("foreign top page", page("panel", "<script>location.href = 'https://evil.test/foreign'</script>"),
                  "panel"),
                 ("frame, a new site each time", framed("/rotating-widget"), "panel"),
                 ("frame naming no referrer, a new site each time", framed("/rotating-widget-unnamed"), "panel"),
                 ("foreign top page naming no referrer, a new site each time",
                  page("panel", "<script>location.href = 'https://evil.test/rotating-foreign'</script>"), "panel")]
        for name, panel_page, shown in cases:
            with self.subTest(name):
                loaded = len(BED.reports("loaded"))
                trapped = sum(r.path == "/trap" for r in BED.requests())
                alive = len(BED.reports("alive"))
                program = self.start(panel_page)
                last = self.still_there(program, 8)
                loads = [r["data"] for r in BED.reports("loaded")[loaded:]]
                if last["page"] == "foreign" and name.startswith("foreign top page"):
                    # Debian 13's engine (2.54) refuses a top document's redirect to
                    # file: without ending the web process: the page that asked for
                    # it stays as it was, alive, and nothing is reloaded.
                    documents = {r["data"]["document"] for r in BED.reports("alive")[alive:]
                                 if r["data"]["page"] == "foreign"}
                    self.assertEqual(len(documents), 1, loads)
                    self.assertEqual(loads.count("foreign"), 1, loads)
                else:
                    self.assertEqual(last["page"], shown)
                # Reloaded once at most, and the trap taken once only.
                self.assertLessEqual(loads.count("panel"), 2, loads)
                self.assertLessEqual(sum(r.path == "/trap" for r in BED.requests()) - trapped, 1)
                self.assertIsNone(BED.error_page_button(BED.folder + f"/trap-{len(loads)}.png"))
                program.stop()

    def test_a_trap_sprung_from_the_error_page_brings_the_panel_back(self):
        # The panel sends the window to a site whose certificate is wrong (the
        # error page shows), which by the error page's retry has a trap: the
        # window comes back on the panel, not on an empty error page; and when
        # the panel later fails to load a page, the error page still shows.
        loads = itertools.count()

        def panel(request):
            if request.url != PANEL:
                return None
            target = "https://evil.test:4443/down" if next(loads) == 0 else "https://127.0.0.1/not-its-certificate"
            return bed.Response(page("panel", f"<script>setTimeout(() => {{ location.href = {target!r}; }}, 1000);</script>"))
        BED.handler(panel)
        self.addCleanup(BED.remove_handler, panel)
        flaky_trap(4443)
        loaded = len(BED.reports("loaded"))
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        # Back on the panel after the trap.
        self.assertEqual(BED.wait_report("loaded", count=loaded + 2, timeout=15), "panel")
        self.assertIsNotNone(BED.wait_error_page_button(BED.folder + "/certificate.png", timeout=10),
                             BED.diagnostics())

    def test_no_web_page_opens_the_programs_own_pages(self):
        for way, body in LOCAL_WAYS.items():
            with self.subTest(way):
                program = self.start(page("panel", body.replace("FORGED", repr(FORGED))))
                last = self.still_there(program, 2.5)
                self.assertEqual(last["page"], "panel")
                self.assertIsNone(BED.error_page_button(BED.folder + f"/local-{way}.png"))
                program.stop()


if __name__ == "__main__":
    bed.main()
