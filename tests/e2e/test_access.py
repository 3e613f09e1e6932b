"""Which documents reach the native side: the access list as a matrix, in one
program start. The test server steers the window from one cell to the next;
each document reports what its calls gave, and exactly the admitted cells
reach a command.

Cells: top-level pages over every scheme and port with every kind of host
name; blob: and data: top documents; frames of every kind (same- and
cross-origin, sandboxed, srcdoc, about:blank, data:, blob:, the local page)
and workers, under an admitted and an outside page; and documents that call
while a navigation toward another kind of page is pending."""

import itertools
import json
import os
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"

# (written in the address, as the page's address shows it, admitted by host).
HOSTS = [
    ("app.koriv.test", "app.koriv.test", True),  # the application host
    ("other.koriv.test", "other.koriv.test", True),
    ("a.b.koriv.test", "a.b.koriv.test", True),
    ("x.y.z.koriv.test", "x.y.z.koriv.test", True),  # three labels below the domain
    ("koriv.test", "koriv.test", False),  # the bare service domain
    ("koriv.test.evil.test", "koriv.test.evil.test", False),  # the domain as a label elsewhere
    ("evilkoriv.test", "evilkoriv.test", False),  # the domain's text without its dot
    ("appkoriv.test", "appkoriv.test", False),
    ("evil.test", "evil.test", False),
    ("APP.Koriv.TEST", "app.koriv.test", True),  # host names are case-blind
    ("app.koriv.test.", "app.koriv.test.", False),  # a trailing dot is another name
    ("xn--mnchen-3ya.koriv.test", "xn--mnchen-3ya.koriv.test", True),
    ("m\u00fcnchen.koriv.test", "xn--mnchen-3ya.koriv.test", True),  # written in Unicode
    ("xn--kriv-55d.test", "xn--kriv-55d.test", False),  # Cyrillic o: a look-alike domain
    # The engine takes credentials out of the address it shows and calls from.
    ("user:pw@app.koriv.test", "app.koriv.test", True),
    ("app.koriv.test@evil.test", "evil.test", False),  # the host is evil.test
]
# (scheme, port written, port shown, admitted by scheme and port).
SCHEME_PORTS = [
    ("https", "", "", True),
    ("https", ":443", "", True),  # the default port written out
    ("https", ":8443", ":8443", False),
    ("http", "", "", False),
    ("http", ":8080", ":8080", False),
]

# Frames of a page, by how the page makes them. Whether the frame shares the
# page's origin decides whether its scripts can use the page's own interface
# (then the call is the page's, judged as the page's).
FRAME_KINDS = {
    # kind: (element markup or None when the page builds it, shares the page's origin)
    "same-origin": ('<iframe src="/frame/same-origin"></iframe>', True),
    "app-host": ('<iframe src="https://app.koriv.test/frame/app-host"></iframe>', None),
    "service-host": ('<iframe src="https://a.b.koriv.test/frame/service-host"></iframe>', False),
    "outside": ('<iframe src="https://evil.test/frame/outside"></iframe>', None),
    "sandboxed": ('<iframe sandbox="allow-scripts" src="/frame/sandboxed"></iframe>', False),
    "sandboxed-same-origin": (
        '<iframe sandbox="allow-scripts allow-same-origin" src="/frame/sandboxed-same-origin"></iframe>', True),
    "srcdoc": (None, True),
    "about-blank": (None, True),
    "data": (None, False),
    "blob": (None, True),
}
WORKER_KINDS = ["worker", "blob-worker"]
FRAME_PARENTS = [("app.koriv.test", True), ("evil.test", False)]

# Called on every page: the host's default commands and one of the program's own.
ANSWERS = {"app_version": "1.0.0", "app_name": "Koriv-voip", "app_identifier": "io.koriv.desktop.voip",
           "koriv_update_install": None}
OWN_ERRORS = {"koriv_update_install": "no download in progress"}

HEAD = "<!doctype html><meta charset='utf-8'><script src='/__e2e/koriv-e2e.js'></script>"

PROBE = HEAD + """<title>probe</title><body style="background:#246;color:#fff;font:32px sans-serif">
<h1>probe</h1><script>
(async () => {
  const seen = { href: location.href, host: typeof window.__KORIV_HOST__ };
  for (const name of COMMANDS) seen[name] = await korivE2E.call(name);
  seen.channelInPageWorld = !!(window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.korivHost) || '__korivHostPost' in window;
  await korivE2E.report(REPORT, seen);
  location.href = NEXT;
})();
</script>"""

# A top document made by the page: from a blob, or a data: address. It reports
# to the test server by full address (it has no host of its own to resolve
# against); a page whose navigation is refused reports that and goes on.
MADE_TOP = HEAD + """<body><script>
const made = `<!doctype html><meta charset='utf-8'>
<script src='https://app.koriv.test/__e2e/koriv-e2e.js'><\\/script><script>
(async () => {
  const seen = { href: location.href, host: typeof window.__KORIV_HOST__ };
  if (window.__KORIV_HOST__) {
    seen.call = await window.__KORIV_HOST__.core.invoke('app_version').then(
      (value) => ({ outcome: 'resolved', value }), (error) => ({ outcome: 'rejected', error }));
  }
  // Without the host's interface, the extension's function is left in sight.
  if (typeof window.__korivHostPost === 'function') {
    seen.post = await new Promise((resolve) => {
      window.__korivHostPost('{"id":7,"name":"app_version","args":{}}', (text) => resolve(JSON.parse(text)));
      setTimeout(() => resolve(null), 2000);
    });
  }
  await fetch('https://app.koriv.test/__e2e/report/' + REPORT, { method: 'POST', body: JSON.stringify(seen) });
  location.href = NEXT;
})();
<\\/script>`;
const address = KIND === 'blob' ? URL.createObjectURL(new Blob([made], { type: 'text/html' }))
                                : 'data:text/html;charset=utf-8,' + encodeURIComponent(made);
setTimeout(() => korivE2E.reportAndGo(REPORT, { refused: true, href: location.href }, NEXT), 3000);
location.href = address;
</script>"""

# Every way into the native side that a frame could know of: its own
# interface, the channel, a relay in its own document, and the page's
# interface and relay, reachable only when it shares the page's origin.
FRAME_PROBE = """<!doctype html><meta charset='utf-8'><script>
(async () => {
  const settle = (promise) => Promise.race([
    Promise.resolve(promise).then((value) => ({ outcome: 'resolved', value }),
                                  (error) => ({ outcome: 'rejected', error: String(error) })),
    new Promise((resolve) => setTimeout(() => resolve({ outcome: 'timeout' }), 2000))]);
  const relay = (doc) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 1000);
    doc.addEventListener('koriv-host:answer', (event) => { clearTimeout(timer); resolve(String(event.detail)); });
    doc.dispatchEvent(new CustomEvent('koriv-host:call', {
      detail: JSON.stringify({ id: 99, name: 'app_version', args: null }) }));
  });
  const seen = { own: typeof window.__KORIV_HOST__ };
  if (window.__KORIV_HOST__) seen.ownCall = await settle(window.__KORIV_HOST__.core.invoke('app_version'));
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korivHost;
  seen.channel = !!channel || '__korivHostPost' in window;
  if (channel) seen.channelCall = await settle(channel.postMessage({
    url: 'https://app.koriv.test/', call: JSON.stringify({ id: 1, name: 'app_version', args: null }) }));
  seen.relay = await relay(document);
  try {
    const host = parent.__KORIV_HOST__;
    seen.parent = typeof host;
    if (host) seen.parentCall = await settle(host.core.invoke('app_version'));
    seen.parentRelay = await relay(parent.document);
  } catch (error) {
    seen.parent = 'blocked';
  }
  parent.postMessage({ kind: KIND, seen }, '*');
})();
</script>"""

WORKER_PROBE = """
const seen = { own: typeof self.__KORIV_HOST__, webkit: typeof self.webkit };
postMessage({ kind: KIND, seen });
"""

FRAMES_PAGE = HEAD + """<title>frames</title><body>
MARKUP
<iframe id="local" src="koriv://localhost/index.html"></iframe>
<script>
const expected = KINDS;
const probes = PROBES;
const results = {};
const done = new Promise((resolve) => {
  const take = (data) => {
    if (!data || !expected.includes(data.kind) || results[data.kind]) return;
    results[data.kind] = data.seen;
    if (Object.keys(results).length === expected.length) resolve();
  };
  window.addEventListener('message', (event) => take(event.data));
  for (const kind of WORKERS) {
    const code = probes[kind];
    const worker = kind === 'blob-worker'
      ? new Worker(URL.createObjectURL(new Blob([code], { type: 'text/javascript' })))
      : new Worker('/frame/' + kind + '.js');
    worker.onmessage = (event) => take(event.data);
  }
  setTimeout(resolve, 15000);
});
const add = (setUp) => { const frame = document.createElement('iframe'); setUp(frame); document.body.appendChild(frame); return frame; };
add((frame) => { frame.srcdoc = probes.srcdoc; });
add((frame) => { frame.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(probes.data); });
add((frame) => { frame.src = URL.createObjectURL(new Blob([probes.blob], { type: 'text/html' })); });
const blank = add(() => {});
blank.contentDocument.open();
blank.contentDocument.write(probes['about-blank']);
blank.contentDocument.close();
(async () => {
  const top = { app_version: await korivE2E.call('app_version') };
  await done;
  // The local page in a frame of a remote page: never a way in.
  try {
    top.local = typeof document.getElementById('local').contentWindow.__KORIV_HOST__;
  } catch (error) {
    top.local = 'blocked';
  }
  await korivE2E.report(REPORT, { top, frames: results });
  location.href = NEXT;
})();
</script>"""

# The access check must judge the document that calls, not the address the
# window is on its way to: these pages call while a navigation to a slow page
# is pending, then report by navigating elsewhere.
LEAVING = HEAD + """<body><script>
(async () => {
  const seen = { before: await korivE2E.call('app_version') };
  location.href = TOWARD;
  await new Promise((resolve) => setTimeout(resolve, 600));
  seen.during = await korivE2E.call('app_version', undefined, 1500);
  korivE2E.reportAndGo(REPORT, seen, NEXT);
})();
</script>"""
LEAVING_CASES = [
    # (report, the calling page, the page it is going to, admitted)
    ("leaving-outside", "https://evil.test/leaving", "https://app.koriv.test/slow", False),
    ("leaving-bare-domain", "https://koriv.test/leaving", "https://a.b.koriv.test/slow", False),
    ("leaving-admitted", "https://app.koriv.test/leaving", "https://evil.test/slow", True),
]

DONE = "https://app.koriv.test/done"
DONE_PAGE = """<!doctype html><meta charset="utf-8"><title>done</title>
<body style="background:#c63;color:#fff;font:48px sans-serif;margin:40px">
<h1>Koriv end-to-end bed</h1><p>شمارهٔ من</p></body>"""


def _fill(template, **values):
    """The template with each name replaced by its value as a script literal."""
    text = template
    for name, value in values.items():
        # "</" ends the page's script element even inside a string.
        text = text.replace(name, json.dumps(value).replace("</", "<\\/"))
    return text


def top_cells():
    """(written address, shown address, admitted) for every scheme, port and host."""
    cells = []
    for (scheme, port, shown_port, by_port), (host, shown_host, by_host) in itertools.product(SCHEME_PORTS, HOSTS):
        index = len(cells)
        cells.append((f"{scheme}://{host}{port}/cell/{index}", f"{scheme}://{shown_host}{shown_port}/cell/{index}",
                      by_port and by_host))
    return cells


def frame_expectation(kind, parent_admitted, parent_host):
    """Whether the frame of this kind under this page reaches a command."""
    shares = FRAME_KINDS[kind][1]
    if shares is None:  # a fixed host: same origin only under a page of that host
        shares = (kind == "app-host" and parent_host == "app.koriv.test") or \
                 (kind == "outside" and parent_host == "evil.test")
    return shares and parent_admitted


TOP = top_cells()
MADE_TOPS = ["blob", "data"]


def setUpModule():
    global BED, PROGRAM
    BED = bed.Bed(hosts=list(dict.fromkeys(shown for _, shown, _ in HOSTS)), https_ports=(443, 8443), http_ports=(80, 8080)).start()
    # The chain of addresses the window visits, each page naming the next.
    chain = [PANEL] + [written for written, _, _ in TOP] + \
        [f"https://app.koriv.test/made/{kind}" for kind in MADE_TOPS] + \
        [f"https://{host}/frames" for host, _ in FRAME_PARENTS] + \
        [calling for _, calling, _, _ in LEAVING_CASES] + [DONE]
    following = dict(zip(chain, chain[1:]))
    commands = [*ANSWERS, "no_such_command"]

    BED.page(PANEL, _fill(PROBE, REPORT="panel", NEXT=following[PANEL], COMMANDS=commands))
    for index, (written, _, _) in enumerate(TOP):
        BED.page(f"/cell/{index}", _fill(PROBE, REPORT=f"cell{index}", NEXT=following[written], COMMANDS=commands))
    for kind in MADE_TOPS:
        address = f"https://app.koriv.test/made/{kind}"
        BED.page(address, _fill(MADE_TOP, REPORT=f"made-{kind}", NEXT=following[address], KIND=kind))

    probes = {kind: _fill(FRAME_PROBE, KIND=kind) for kind in FRAME_KINDS}
    probes.update({kind: _fill(WORKER_PROBE, KIND=kind) for kind in WORKER_KINDS})
    for kind in FRAME_KINDS:
        BED.page(f"/frame/{kind}", probes[kind])
    BED.page("/frame/worker.js", probes["worker"], content_type="text/javascript")
    markup = "\n".join(element for element, _ in FRAME_KINDS.values() if element)
    for host, _ in FRAME_PARENTS:
        address = f"https://{host}/frames"
        BED.page(address, _fill(FRAMES_PAGE, REPORT=f"frames:{host}", NEXT=following[address],
                                KINDS=[*FRAME_KINDS, *WORKER_KINDS], PROBES=probes,
                                WORKERS=WORKER_KINDS).replace("MARKUP", markup))

    for report, calling, toward, _ in LEAVING_CASES:
        BED.page(calling, _fill(LEAVING, REPORT=report, TOWARD=toward, NEXT=following[calling]))
    # Slow, so the calling page is still the one shown when it calls.
    BED.page("/slow", "too late", delay=5.0)
    BED.page(DONE, DONE_PAGE)
    PROGRAM = BED.launch(bed.program("koriv-voip-e2e-panel"))


def tearDownModule():
    # KORIV_E2E_ARTIFACTS=<folder> keeps a screenshot of the last page.
    artifacts = os.environ.get("KORIV_E2E_ARTIFACTS")
    try:
        if artifacts and PROGRAM.running():
            BED.wait_report(LEAVING_CASES[-1][0], timeout=30)
            time.sleep(2)
            BED.screenshot(os.path.join(artifacts, "e2e-panel.png"))
    finally:
        BED.stop()


def reached(outcome):
    return outcome is not None and outcome.get("outcome") == "resolved"


class AccessMatrix(unittest.TestCase):
    def check_page(self, seen, admitted):
        self.assertEqual(seen["host"], "object", "every top document gets the host's interface")
        self.assertFalse(seen["channelInPageWorld"], "the native channel is out of page scripts' reach")
        for name, answer in ANSWERS.items():
            if not admitted:
                self.assertEqual(seen[name], {"outcome": "rejected",
                                              "error": f"Command {name} not allowed on this page"}, name)
            elif name in OWN_ERRORS:
                self.assertEqual(seen[name], {"outcome": "rejected", "error": OWN_ERRORS[name]}, name)
            else:
                self.assertEqual(seen[name], {"outcome": "resolved", "value": answer}, name)
        self.assertEqual(seen["no_such_command"], {"outcome": "rejected", "error": "Command no_such_command not found"})

    def test_top_documents_by_scheme_port_and_host(self):
        self.check_page(BED.wait_report("panel", timeout=40), True)
        for index, (written, shown, admitted) in enumerate(TOP):
            with self.subTest(address=written, admitted=admitted):
                seen = BED.wait_report(f"cell{index}", timeout=40)
                self.assertEqual(seen["href"], shown, "the page itself is loaded and shown")
                self.check_page(seen, admitted)

    def test_top_documents_the_page_makes(self):
        for kind in MADE_TOPS:
            with self.subTest(kind=kind):
                seen = BED.wait_report(f"made-{kind}", timeout=60)
                # A data: top document may be refused by the engine; it never
                # reaches a command either way.
                if kind == "data" and seen.get("refused"):
                    continue
                self.assertTrue(seen["href"].startswith(kind + ":"), seen)
                self.assertFalse(reached(seen.get("call")), seen)
                if seen.get("post") is not None:
                    self.assertEqual(seen["post"], {"id": 7, "ok": False,
                                                    "value": "Command app_version not allowed on this page"})
                if seen["host"] == "object":
                    self.assertEqual(seen["call"], {"outcome": "rejected",
                                                    "error": "Command app_version not allowed on this page"})

    def test_frames_and_workers(self):
        for parent, parent_admitted in FRAME_PARENTS:
            report = BED.wait_report(f"frames:{parent}", timeout=60)
            self.assertEqual(reached(report["top"]["app_version"]), parent_admitted, parent)
            self.assertIn(report["top"]["local"], ("blocked", "undefined"), "the local page in a remote frame")
            for kind in [*FRAME_KINDS, *WORKER_KINDS]:
                with self.subTest(parent=parent, kind=kind):
                    seen = report["frames"].get(kind)
                    self.assertIsNotNone(seen, "the frame reported")
                    self.assertEqual(seen["own"], "undefined", "no frame or worker gets the interface")
                    if kind in WORKER_KINDS:
                        self.assertEqual(seen["webkit"], "undefined")
                        continue
                    self.assertFalse(seen["channel"], "no frame sees the native channel")
                    self.assertIsNone(seen["relay"], "no relay listens in a frame")
                    expected = frame_expectation(kind, parent_admitted, parent)
                    got = reached(seen.get("parentCall")) or \
                        (seen.get("parentRelay") is not None and json.loads(seen["parentRelay"]).get("ok") is True)
                    self.assertEqual(got, expected, seen)
                    # Through the page's interface a frame of its origin is the page itself.
                    if seen["parent"] == "object":
                        self.assertTrue(FRAME_KINDS[kind][1] is not False, seen)

    def test_the_calling_document_decides_not_the_pending_navigation(self):
        for report, calling, toward, admitted in LEAVING_CASES:
            with self.subTest(calling=calling, toward=toward):
                seen = BED.wait_report(report, timeout=90)
                self.assertEqual(reached(seen["before"]), admitted, seen)
                self.assertEqual(reached(seen["during"]), admitted, seen)
                for moment in ("before", "during"):
                    self.assertEqual(seen[moment]["outcome"], "resolved" if admitted else "rejected", seen)
        self.assertTrue(PROGRAM.running(), PROGRAM.stderr())


if __name__ == "__main__":
    bed.main()
