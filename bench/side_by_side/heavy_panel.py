"""A panel of the weight of a single-page softphone, made at bench time and
the same every time (a seeded generator, no network): 2.7 MB of script in
three files (a vendor bundle, the application, its messages), a web font, a
few images and an API call at start.

The page is served at the bench's panel address, its files under /heavy/. The page
reports two moments on the wall clock: "heavy-paint" (the first contentful
paint, from the engine's paint timing) and "heavy-script" (the first line of
the application's own bundle, after the vendor bundle ran). The bundles, the
font and the images are served as a build's hashed files are (cached for a
year); the page itself is revalidated at each start (no-cache with an ETag),
and the API call is never cached.
"""

import hashlib
import os
import random
import struct
import zlib

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"  # fonts-dejavu-core
PATH = "/heavy/"
KIB = 1024


def _module(rng, number):
    """One module of a bundle: a few functions over a table of strings, as a
    bundler writes them (a function per module, run when it is required)."""
    words = ["call", "line", "queue", "agent", "transfer", "hold", "mute", "dial", "contact", "presence",
             "ring", "record", "note", "status", "team", "route", "codec", "device", "volume", "history"]
    name = lambda: rng.choice(words) + rng.choice(words).title() + str(rng.randrange(1000))  # noqa: E731
    table = ", ".join(f'"{name()} {rng.randrange(10 ** 6)}"' for _ in range(rng.randrange(8, 24)))
    functions = []
    for f in range(rng.randrange(4, 10)):
        a, b = rng.randrange(1, 97), rng.randrange(1, 89)
        functions.append(
            f"  function {name()}_{f}(input, options) {{\n"
            f"    let total = {a};\n"
            f"    for (let i = 0; i < (options && options.limit || {b}); i++) {{\n"
            f"      total = (total * 31 + (input.charCodeAt ? input.charCodeAt(i % input.length) : i)) % 1000003;\n"
            f"      if (total % {a + 2} === 0) total += strings[i % strings.length].length;\n"
            f"    }}\n"
            f"    return {{ id: '{name()}', total, tag: strings[{f} % strings.length] }};\n"
            f"  }}\n")
    exports = ", ".join(line.split("(")[0].split()[-1] for line in functions)
    return (f"define({number}, function (require, exports) {{\n  const strings = [{table}];\n"
            + "".join(functions) + f"  exports.run = [{exports}];\n}});\n")


def _bundle(seed, size, header):
    rng = random.Random(seed)
    parts, length, number = [header], len(header), 0
    while length < size:
        module = _module(rng, seed * 100000 + number)
        parts.append(module)
        length += len(module)
        number += 1
    return "".join(parts), [seed * 100000 + n for n in range(number)]


VENDOR_HEADER = """(function () {
  const factories = new Map(), cache = new Map();
  self.define = (id, factory) => factories.set(id, factory);
  self.require = (id) => {
    if (!cache.has(id)) { const exports = {}; cache.set(id, exports); factories.get(id)(self.require, exports); }
    return cache.get(id);
  };
})();
"""


def _png(width, height, seed):
    """An opaque picture of noisy bands, a few tens of KiB."""
    rng = random.Random(seed)
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        base = (y * 255 // height, rng.randrange(256), 160)
        for x in range(width):
            rows += bytes(((c + rng.randrange(24)) & 255) for c in base)
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data  # noqa: E731
                                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


def files():
    """{path: (body, content type, Cache-Control)} of the panel's files, and
    the page itself under "page"."""
    vendor, vendor_modules = _bundle(1, 1600 * KIB, VENDOR_HEADER)
    messages, message_modules = _bundle(2, 300 * KIB, "")
    app_body, app_modules = _bundle(3, 800 * KIB, "")
    # The application runs a tenth of what it has, as a panel does at start.
    started = (vendor_modules[::10] + message_modules[::10] + app_modules[::10])
    app = ("fetch('/__e2e/report/heavy-script', { method: 'POST', body: JSON.stringify({ at: Date.now() }) });\n"
           + app_body
           + "for (const id of " + str(started) + ") for (const run of require(id).run) run('panel', { limit: 8 });\n"
           + "fetch('/heavy/api/session').then((answer) => answer.json()).then((session) => {\n"
           + "  document.getElementById('agent').textContent = session.agent;\n"
           + "  fetch('/__e2e/report/heavy-api', { method: 'POST', body: JSON.stringify({ at: Date.now() }) });\n"
           + "});\n")
    with open(FONT, "rb") as f:
        font = f.read()
    assets = {
        "vendor.js": (vendor.encode(), "text/javascript"),
        "messages.js": (messages.encode(), "text/javascript"),
        "app.js": (app.encode(), "text/javascript"),
        "panel.ttf": (font, "font/ttf"),
        "logo.png": (_png(240, 80, 4), "image/png"),
        "avatar.png": (_png(128, 128, 5), "image/png"),
        "background.png": (_png(320, 180, 6), "image/png"),
    }
    served = {}
    names = {}
    for name, (body, content_type) in assets.items():
        stem, extension = os.path.splitext(name)
        hashed = f"{stem}.{hashlib.sha256(body).hexdigest()[:12]}{extension}"
        names[name] = PATH + hashed
        served[PATH + hashed] = (body, content_type, "public, max-age=31536000, immutable")
    page = f"""<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Panel</title>
<script>
  new PerformanceObserver((list) => {{
    for (const entry of list.getEntries())
      if (entry.name === 'first-contentful-paint')
        fetch('/__e2e/report/heavy-paint', {{ method: 'POST',
          body: JSON.stringify({{ at: performance.timeOrigin + entry.startTime }}) }});
  }}).observe({{ type: 'paint', buffered: true }});
</script>
<style>
  @font-face {{ font-family: Panel; src: url({names['panel.ttf']}) format('truetype'); }}
  body {{ margin: 0; font: 16px Panel, sans-serif; background: #f3f5f7 url({names['background.png']}) no-repeat right bottom; }}
  header {{ display: flex; align-items: center; gap: 16px; background: #1f4e79; color: #fff; padding: 8px 20px; }}
</style>
<script src="{names['vendor.js']}" defer></script>
<script src="{names['messages.js']}" defer></script>
<script src="{names['app.js']}" defer></script>
</head><body>
<header><img src="{names['logo.png']}" width="240" height="80" alt=""><span>VoIP panel</span>
<img src="{names['avatar.png']}" width="64" height="64" alt=""><span id="agent">…</span></header>
<main><h2>Recent calls</h2><p>Loading the panel…</p></main>
</body></html>"""
    served["page"] = (page.encode(), "text/html; charset=utf-8", "no-cache")
    served[PATH + "api/session"] = (b'{"agent": "Agent 1042", "queue": "support"}', "application/json", "no-store")
    return served
