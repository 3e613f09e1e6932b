"""Downloads: the admitted top document's (and the context menu's) are saved
in the download folder under a plain, free name, through a temporary name,
and a desktop notification names each saved file; a frame's and an outside
page's are cancelled, and a failed one leaves nothing."""

import os
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"

HELPERS = """<script src="/__e2e/koriv-e2e.js"></script>
<script>
  function linkDownload(href, name) {
    const a = document.createElement('a');
    a.href = href;
    a.download = name;
    a.click();
  }
  function blobDownload(text, name) {
    linkDownload(URL.createObjectURL(new Blob([text])), name);
  }
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
</script>"""

# A frame of another site tries every way to download.
FRAME = HELPERS + """<script>
  (async () => {
    linkDownload('https://app.koriv.test/files/frame-link', 'frame-link.txt');
    await pause(200);
    blobDownload('from the frame', 'frame-blob.txt');
    await pause(200);
    await korivE2E.report('frame-done');
    location.href = 'https://app.koriv.test/files/frame-navigation';
  })();
</script>"""

PANEL_PAGE = HELPERS + """<body>
<a id="menu-link" href="/files/menu" style="position:fixed;left:0;top:0;width:300px;height:100px;
   display:block;font-size:40px;background:#ddd">menu link</a>
<script>
  (async () => {
    const step = new URLSearchParams(location.search).get('step');
    if (step === 'frames' || step === 'frame-top') {
      const frame = document.createElement('iframe');
      frame.src = step === 'frames' ? 'https://evil.test/frame.html' : 'https://evil.test/frame-top.html';
      frame.style = 'position:fixed;inset:0;width:100%;height:100%;border:0';
      document.body.appendChild(frame);
      return;
    }
    if (step === 'top') {
      linkDownload('/files/top-link', 'top-link.txt');
      await pause(200);
      blobDownload('from the panel', '../top-blob.txt');
      await pause(200);
      korivE2E.report('top-done');
      location.href = '/files/report';
      return;
    }
    if (step === 'broken' || step === 'markup' || step === 'stalled') {
      location.href = '/files/' + step;
      return;
    }
    korivE2E.report('panel-ready');
  })();
</script></body>"""

# A frame of another site that fills the panel sends the window to its own
# download on the user's first click.
FRAME_TOP = HELPERS + """<body style="margin:0;height:100vh;background:#fdd"><script>
  document.addEventListener('click', async () => {
    await korivE2E.report('frame-clicked');
    top.location.href = 'https://evil.test/files/from-frame-click';
  });
  korivE2E.report('frame-top-ready');
</script></body>"""

OUTSIDE_PAGE = HELPERS + """<script>
  (async () => {
    linkDownload('/files/outside-link', 'outside-link.txt');
    await pause(200);
    blobDownload('from outside', 'outside-blob.txt');
    await pause(200);
    await korivE2E.report('outside-done');
    location.href = 'https://evil.test/files/outside-navigation';
  })();
</script>"""

FILES = {
    "top-link": ("top-link.txt", b"linked from the panel"),
    "report": ("../.report.pdf", b"%PDF the report"),
    "frame-link": ("frame-link.txt", b"x"),
    "frame-navigation": ("frame-navigation.txt", b"x"),
    "outside-link": ("outside-link.txt", b"x"),
    "outside-navigation": ("outside-navigation.txt", b"x"),
    "from-frame-click": ("from-frame-click.desktop", b"[Desktop Entry]\nExec=true\n"),
    "menu": ("menu.txt", b"asked for from the menu"),
    "markup": ("Q&A notes.txt", b"a name that is not markup"),
}


def setUpModule():
    global BED, BUS, SERVICE
    BED = bed.Bed().start()
    BUS, SERVICE = BED.start_session_bus()
    for step in ("frames", "frame-top", "top", "broken", "markup", "stalled"):
        BED.page(f"https://app.koriv.test/app/voip?step={step}", PANEL_PAGE)
    BED.page(PANEL, PANEL_PAGE)
    BED.page("https://evil.test/frame.html", FRAME)
    BED.page("https://evil.test/frame-top.html", FRAME_TOP)
    BED.page("https://evil.test/page.html", OUTSIDE_PAGE)

    @BED.handler
    def files(request):
        path = request.path.split("?", 1)[0]
        if path == "/files/stalled":
            return bed.Response(b"x" * 100000, content_type="application/octet-stream", cut_after=1000, hold=30,
                                headers={"Content-Disposition": 'attachment; filename="stalled.bin"'})
        if path == "/files/broken":
            # Promises more than it sends, then hangs up: the download fails part-way.
            return bed.Response(b"x" * 100000, content_type="application/octet-stream", cut_after=1000,
                                headers={"Content-Disposition": 'attachment; filename="broken.bin"'})
        name = path[len("/files/"):] if path.startswith("/files/") else None
        if name not in FILES:
            return None
        suggested, body = FILES[name]
        return bed.Response(body, content_type="application/octet-stream",
                            headers={"Content-Disposition": f'attachment; filename="{suggested}"'})


def tearDownModule():
    BED.stop()


def user_dirs(download_dir):
    """An XDG_CONFIG_HOME whose user-dirs.dirs names download_dir."""
    config = os.path.join(os.path.dirname(download_dir), "config-" + os.path.basename(download_dir))
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{download_dir}"\n')
    return config


def wait_files(folder, names, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        present = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        if set(names) <= present:
            return present
        time.sleep(0.05)
    raise AssertionError(f"{sorted(names)} not all in {folder} within {timeout} s: {sorted(present)}; "
                         f"{BED.diagnostics()}")


class Downloads(unittest.TestCase):
    def start(self, step=None, env=None, folder=None):
        """The program, saving into `folder` (the test's own by default)."""
        address = PANEL if step is None else f"https://app.koriv.test/app/voip?step={step}"
        program = BED.launch(bed.program("koriv-voip-e2e-panel"),
                             env={"XDG_CONFIG_HOME": user_dirs(folder or self.folder), **BUS, **(env or {})})
        self.addCleanup(program.stop)
        if step is not None:
            BED.page(PANEL, f"<script>location.replace({address!r})</script>")
            self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        return program

    def setUp(self):
        self.folder = os.path.join(BED.folder, f"downloads-{self.id().rsplit('.', 1)[-1]}")
        os.makedirs(self.folder)
        self.notified = len(SERVICE.notifications())

    def new_notifications(self, count=0):
        return SERVICE.wait_notifications(self.notified + count)[self.notified:]

    def test_the_panel_saves_under_plain_free_names(self):
        with open(os.path.join(self.folder, "report.pdf"), "wb") as f:
            f.write(b"kept")
        program = self.start("top")
        present = wait_files(self.folder, {"top-link.txt", "top-blob.txt", "report (1).pdf"})
        self.assertEqual(present, {"top-link.txt", "top-blob.txt", "report.pdf", "report (1).pdf"},
                         "no temporary file is left")
        for name, body in [("top-link.txt", b"linked from the panel"), ("top-blob.txt", b"from the panel"),
                           ("report.pdf", b"kept"), ("report (1).pdf", b"%PDF the report")]:
            with self.subTest(name=name), open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(), body)
        notifications = self.new_notifications(3)
        self.assertEqual(sorted(n["body"] for n in notifications), ["report (1).pdf", "top-blob.txt", "top-link.txt"])
        self.assertEqual({n["summary"] for n in notifications}, {"Download complete"})
        self.assertTrue(program.running())

    def test_the_notification_names_the_file_as_text_in_the_users_language(self):
        # Markup in a body only where the service says it reads markup (the
        # engine already turns a suggested name's angle brackets into "_").
        name = "Q&A notes.txt"
        cases = [(None, name), (["body", "body-markup"], "Q&amp;A notes.txt")]
        for capabilities, body in cases:
            with self.subTest(capabilities=capabilities):
                folder = os.path.join(self.folder, str(len(os.listdir(self.folder))))
                os.makedirs(folder)
                bus, service = (BUS, SERVICE) if capabilities is None else BED.start_session_bus(capabilities)
                before = len(service.notifications())
                program = self.start("markup", env={"LANG": "fa_IR.UTF-8", "LANGUAGE": "fa", **bus}, folder=folder)
                wait_files(folder, {name})
                notifications = service.wait_notifications(before + 1)[before:]
                self.assertEqual([n["body"] for n in notifications], [body])
                self.assertEqual(notifications[0]["summary"], "بارگیری تمام شد")
                program.stop()

    def test_a_frame_cannot_download(self):
        self.start("frames")
        BED.wait_report("frame-done")
        time.sleep(1.5)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertTrue(any(r.path == "/files/frame-navigation" for r in BED.requests()),
                        "the frame did ask for its download")
        self.assertEqual(self.new_notifications(), [])

    def test_a_frame_cannot_send_the_window_to_its_download(self):
        program = self.start("frame-top")
        width, height = program.wait_window().size()
        BED.wait_report("frame-top-ready")
        BED.click(width // 2, height // 2)
        BED.wait_report("frame-clicked")
        time.sleep(1.5)
        self.assertTrue(any(r.path == "/files/from-frame-click" for r in BED.requests()),
                        "the window did ask for the frame's download")
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.new_notifications(), [])

    def test_an_outside_page_cannot_download(self):
        BED.page("https://app.koriv.test/app/voip?step=outside",
                 "<script>location.href = 'https://evil.test/page.html'</script>")
        self.start("outside")
        BED.wait_report("outside-done")
        time.sleep(1.5)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.new_notifications(), [])

    def test_a_failed_download_leaves_nothing(self):
        self.start("broken")
        deadline = time.monotonic() + 10
        while not any(r.path == "/files/broken" for r in BED.requests()) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(2)
        self.assertEqual({n: os.path.getsize(os.path.join(self.folder, n)) for n in os.listdir(self.folder)}, {})
        self.assertEqual(self.new_notifications(), [])

    def test_a_download_cut_off_by_quitting_leaves_nothing(self):
        program = self.start("stalled")
        deadline = time.monotonic() + 10
        while not os.listdir(self.folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.listdir(self.folder), "the download was under way")
        program.wait_window().close()
        self.assertEqual(program.wait(timeout=15), 0, program.stderr())
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(self.new_notifications(), [])

    def test_the_context_menu_downloads_a_link(self):
        program = self.start()
        BED.wait_report("panel-ready")
        window = program.wait_window()
        # The link fills the page's top left corner; its menu's third entry is
        # "Download Linked File".
        bed._x(BED.display, "xdotool", "mousemove", "--window", window.id, "150", "50", "click", "3")
        time.sleep(0.5)
        bed._x(BED.display, "xdotool", "key", "Down", "Down", "Down", "Return")
        wait_files(self.folder, {"menu.txt"})
        with open(os.path.join(self.folder, "menu.txt"), "rb") as f:
            self.assertEqual(f.read(), b"asked for from the menu")

    def test_without_a_download_folder_files_go_to_downloads_in_home(self):
        program = BED.launch(bed.program("koriv-voip-e2e-panel"))
        self.addCleanup(program.stop)
        BED.page(PANEL, "<script>location.replace('https://app.koriv.test/app/voip?step=top')</script>")
        self.addCleanup(BED.page, PANEL, PANEL_PAGE)
        home = BED.home_of(program)
        wait_files(os.path.join(home, "Downloads"), {"top-link.txt"})
        self.assertNotIn("top-link.txt", os.listdir(home))


if __name__ == "__main__":
    bed.main()
