"""The self-updater in the real window, in one program start: the panel page
is refused out of order, then downloads a 64 MiB installer in 1 MiB base64
chunks while it listens to the progress events, and installs it; the
installer is a shell script that records its start and outlives us."""

import functools
import hashlib
import json
import math
import os
import re
import threading
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"

MIB = 1 << 20
SIZE = 64 * MIB
NAME = "Koriv-2.0-x86_64.AppImage"
# The refused installation: announced with 1000 bytes, sent 999.
SHORT_NAME = "Koriv-1.9-x86_64.AppImage"
SHORT_TOTAL, SHORT_SIZE = 1000, 999
SEED = 0x2545F491
# The filler is two pseudo-random tables XOR-ed together; with coprime
# lengths the pattern does not repeat within the file, so a chunk that is
# dropped, doubled or misplaced changes the file.
TABLE_A, TABLE_B = 65536, 65521

# The stand-in for an AppImage: a shell script followed by filler the shell
# never reads. It notes its pid, argument count, working folder and where its
# output goes, then keeps running well past our exit. It is started through
# its descriptor, so the shell gets a /proc/self/fd link as $0, which leads to
# the file.
STAND_IN = (
    "#!/bin/sh\n"
    "# Koriv installer stand-in\n"
    'me=$(readlink "$0")\n'
    'printf "%s %s %s %s %s\\n" "$$" "$#" "$PWD" "$(readlink /proc/$$/fd/1)" "$(readlink /proc/$$/fd/2)"'
    ' > "$me.tmp" && mv "$me.tmp" "$me.started"\n'
    "sleep 3\n"
    'echo finished > "$me.finished"\n'
    "exit 0\n"
)

PAGE = """<!doctype html><meta charset="utf-8"><script src="/__e2e/koriv-e2e.js"></script>
<title>update</title><body style="background:#264;color:#fff;font:32px sans-serif"><h1>update</h1><script>
(async () => {
  const MIB = 1 << 20;
  const host = window.__KORIV_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const events = [];
  host.event.listen('koriv://update-progress', (event) => events.push(JSON.stringify(event)));
  // Removed once the refusals are done: it must hear nothing of the download.
  const early = [];
  const stopEarly = host.event.listen('koriv://update-progress', (event) => early.push(event));
  // Events may come a little after the answer of their chunk.
  async function settle(count) {
    const deadline = performance.now() + 10000;
    while (events.length < count && performance.now() < deadline) await sleep(10);
    await sleep(300);
  }

  function xorshift(seed, count) {
    const words = new Uint32Array(count);
    let x = seed >>> 0;
    for (let i = 0; i < count; i++) {
      x ^= x << 13; x >>>= 0;
      x ^= x >>> 17;
      x ^= x << 5; x >>>= 0;
      words[i] = x;
    }
    return new Uint8Array(words.buffer);  // little-endian, as the bed's machines are
  }
  const generated = performance.now();
  const stream = xorshift(SEED, Math.ceil((TABLE_A + TABLE_B) / 4));
  const a = stream.subarray(0, TABLE_A), b = stream.subarray(TABLE_A, TABLE_A + TABLE_B);
  const file = new Uint8Array(SIZE);
  for (let i = 0, j = 0; i < SIZE; i++) {
    file[i] = a[i & (TABLE_A - 1)] ^ b[j];
    if (++j === TABLE_B) j = 0;
  }
  file.set(new TextEncoder().encode(STAND_IN));
  const generateMs = performance.now() - generated;

  function base64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }
  const call = korivE2E.call;

  const refusals = {};
  refusals.chunkBeforeBegin = await call('koriv_update_chunk', { data: 'AAAA' });
  refusals.installBeforeBegin = await call('koriv_update_install');
  refusals.shortBegin = await call('koriv_update_begin', { filename: SHORT_NAME, total: SHORT_TOTAL });
  refusals.installEmpty = await call('koriv_update_install');
  refusals.shortChunk = await call('koriv_update_chunk', { data: base64(file.subarray(0, SHORT_SIZE)) });
  refusals.installShort = await call('koriv_update_install');
  await settle(1);
  stopEarly();
  refusals.events = events.splice(0);
  refusals.early = early.length;
  await korivE2E.report('refusals', refusals);

  const download = { begin: await call('koriv_update_begin', { filename: NAME, total: SIZE }), answers: [] };
  let encodeMs = 0, callMs = 0;
  const started = performance.now();
  for (let offset = 0; offset < SIZE; offset += MIB) {
    const before = performance.now();
    const data = base64(file.subarray(offset, offset + MIB));
    const encoded = performance.now();
    const answer = await call('koriv_update_chunk', { data }, 30000);
    callMs += performance.now() - encoded;
    encodeMs += encoded - before;
    download.answers.push(answer.outcome === 'resolved' ? answer.value : answer);
  }
  download.loopMs = performance.now() - started;
  await settle(SIZE / MIB);
  download.events = events.splice(0);
  download.early = early.length;
  download.sha256 = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', file)),
                               (byte) => byte.toString(16).padStart(2, '0')).join('');
  Object.assign(download, { generateMs, encodeMs, callMs });
  await korivE2E.report('download', download);

  // The bed compares the file on disk before we go on.
  await fetch('/update/go');
  const installed = await call('koriv_update_install');
  await fetch('/update/installed', { method: 'POST', body: JSON.stringify(installed) });
})();
</script>"""


def _fill(template, **values):
    """Puts each value, as JSON, in place of its whole-word NAME in the page."""
    def value(match):
        return json.dumps(values[match[0]]) if match[0] in values else match[0]
    return re.sub(r"\b[A-Z][A-Z_]*\b", value, template)


def _xorshift(seed, count):
    x, out = seed, bytearray()
    for _ in range(count):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out += x.to_bytes(4, "little")
    return bytes(out)


@functools.cache
def expected_file():
    """The bytes the page sends, computed independently of the page."""
    stream = _xorshift(SEED, math.ceil((TABLE_A + TABLE_B) / 4))
    a, b = stream[:TABLE_A], stream[TABLE_A:TABLE_A + TABLE_B]
    filler = (int.from_bytes(a * (SIZE // TABLE_A), "little")
              ^ int.from_bytes((b * (SIZE // TABLE_B + 1))[:SIZE], "little")).to_bytes(SIZE, "little")
    header = STAND_IN.encode()
    return header + filler[len(header):]


def percent(received, total):
    """Rounded half away from zero, capped at 100 (received and total >= 0)."""
    return min(100, math.floor(received / total * 100 + 0.5))


def progress_event(received, total):
    return json.dumps({"name": "koriv://update-progress",
                       "payload": {"received": received, "total": total, "percent": percent(received, total)}},
                      separators=(",", ":"))


def rejected(error):
    return {"outcome": "rejected", "error": error}


class Steering:
    """The page waits at /update/go until the file is checked, and posts the
    installation's answer to /update/installed, noted with its arrival time."""

    def __init__(self):
        self.go = threading.Event()
        self.installed = threading.Event()
        self.installed_at = None
        self.install_outcome = None

    def __call__(self, request):
        path = request.path.split("?", 1)[0]
        if path == "/update/go":
            self.go.wait(120)
            return bed.Response("go", content_type="text/plain")
        if path == "/update/installed":
            self.installed_at = time.monotonic()
            self.install_outcome = json.loads(request.body)
            self.installed.set()
            return bed.Response(b"", status=204)
        return None


def setUpModule():
    global BED, PROGRAM, STEERING, UPDATE_DIR
    BED = bed.Bed().start()
    STEERING = BED.handler(Steering())
    BED.page(PANEL, _fill(PAGE, SEED=SEED, SIZE=SIZE, TABLE_A=TABLE_A, TABLE_B=TABLE_B, STAND_IN=STAND_IN,
                          NAME=NAME, SHORT_NAME=SHORT_NAME, SHORT_TOTAL=SHORT_TOTAL, SHORT_SIZE=SHORT_SIZE))
    PROGRAM = BED.launch(bed.program("koriv-voip-e2e-panel"))
    UPDATE_DIR = os.path.join(BED.home_of(PROGRAM), "tmp", "koriv-update")


def tearDownModule():
    STEERING.go.set()
    BED.stop()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


class SelfUpdate(unittest.TestCase):
    # The steps of one download, in order (unittest runs them by name).

    def test_1_out_of_order_calls_are_refused(self):
        seen = BED.wait_report("refusals", timeout=60)
        short_path = os.path.join(UPDATE_DIR, SHORT_NAME)
        self.assertEqual(seen["chunkBeforeBegin"], rejected("no download in progress"))
        self.assertEqual(seen["installBeforeBegin"], rejected("no download in progress"))
        self.assertEqual(seen["shortBegin"], {"outcome": "resolved", "value": short_path})
        self.assertEqual(seen["installEmpty"], rejected("incomplete download"))
        self.assertEqual(seen["shortChunk"], {"outcome": "resolved", "value": SHORT_SIZE})
        self.assertEqual(seen["installShort"], rejected("size mismatch"))
        self.assertEqual(seen["events"], [progress_event(SHORT_SIZE, SHORT_TOTAL)],
                         "one event, for the one chunk that was taken")
        self.assertEqual(seen["early"], 1, "each listener hears the event")
        # Refused, so the (runnable) short file was neither made executable nor run.
        self.assertEqual(_read(short_path), expected_file()[:SHORT_SIZE])
        self.assertEqual(os.stat(short_path).st_mode & 0o111, 0)
        self.assertFalse(os.path.exists(short_path + ".started"))
        self.assertTrue(PROGRAM.running(), PROGRAM.stderr())

    def test_2_the_download_lands_whole_with_one_event_per_chunk(self):
        try:
            seen = BED.wait_report("download", timeout=120)
            chunks = SIZE // MIB
            self.assertEqual(seen["begin"], {"outcome": "resolved", "value": os.path.join(UPDATE_DIR, NAME)})
            self.assertEqual(seen["answers"], [MIB * (i + 1) for i in range(chunks)])
            self.assertEqual(seen["events"], [progress_event(MIB * (i + 1), SIZE) for i in range(chunks)])
            self.assertEqual(seen["early"], 1, "a removed listener hears nothing more")

            expected = expected_file()
            on_disk = _read(os.path.join(UPDATE_DIR, NAME))
            self.assertEqual(len(on_disk), SIZE)
            self.assertEqual(seen["sha256"], hashlib.sha256(expected).hexdigest(),
                             "the page sent what the bed expects")
            self.assertEqual(hashlib.sha256(on_disk).hexdigest(), seen["sha256"],
                             "the file holds exactly the bytes sent")
            print(f"\n64 MiB through the window: {SIZE / seen['callMs'] / 1000:.1f} MB/s in the calls "
                  f"({seen['callMs']:.0f} ms), whole loop {seen['loopMs']:.0f} ms with "
                  f"{seen['encodeMs']:.0f} ms of base64 in the page", flush=True)
        finally:
            STEERING.go.set()

    def test_3_installing_starts_the_installer_and_exits_soon_after(self):
        self.assertTrue(STEERING.installed.wait(60), "no install answer; " + BED.diagnostics())
        path = os.path.join(UPDATE_DIR, NAME)
        self.assertEqual(STEERING.install_outcome, {"outcome": "resolved", "value": path})

        deadline = STEERING.installed_at + 10
        while PROGRAM.running() and time.monotonic() < deadline:
            time.sleep(0.01)
        exited_after = time.monotonic() - STEERING.installed_at
        self.assertFalse(PROGRAM.running(), "still running 10 s after the install answer")
        # While we have just exited, the installer is still at work.
        finished = os.path.exists(path + ".finished")
        started = _read(path + ".started").decode().split()
        stand_in = int(started[0])
        with open(f"/proc/{stand_in}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]

        self.assertEqual(PROGRAM.wait(), 0, PROGRAM.stderr())
        self.assertTrue(0.7 <= exited_after <= 3.0, f"exited {exited_after:.3f} s after the install answer")
        print(f"\nexited {exited_after:.3f} s after the install answer", flush=True)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o755)
        self.assertEqual(started[1:], ["0", BED.home_of(PROGRAM), "/dev/null", "/dev/null"],
                         "no arguments, our working folder, output and errors to the null device")
        self.assertFalse(finished, "the installer had ended before we did")
        self.assertNotIn(state, ("Z", "X"), "the installer was alive when we exited")
        deadline = time.monotonic() + 10
        while not os.path.exists(path + ".finished") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(path + ".finished"), "the installer did not run to its end after our exit")


if __name__ == "__main__":
    bed.main()
