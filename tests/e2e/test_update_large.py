"""A 1 GiB installer through the real window, in 1 MiB chunks: it arrives
intact, every answer and progress event in order, and the memory of the UI
and web processes stays flat while it comes in.

The chunks are three blocks of random bytes that the bed serves, taken in
turn, each with its number written over its first 9 bytes; the page changes
only the first 12 characters of a block's base64 text per chunk, so the page
costs little and a chunk that is lost, doubled or misplaced shows on disk."""

import os
import threading
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
MIB = 1 << 20
CHUNKS = 1024
BLOCKS = [os.urandom(MIB) for _ in range(3)]
NAME = "Koriv-large-x86_64.AppImage"
# The processes' RSS is noted every MARK chunks.
MARK = 64
# What each process may grow by from the first mark on: an eighth of what
# went through it, as the engine's collector takes its time.
FLAT_MIB = 128
LAST_MARKS = 3

PAGE = """<!doctype html><meta charset="utf-8"><script src="/__e2e/koriv-e2e.js"></script>
<title>large update</title><body><h1>large update</h1><script>
(async () => {
  const host = window.__KORIV_HOST__;
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  function base64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }
  const tails = [];
  for (let b = 0; b < BLOCK_COUNT; b++) {
    const block = new Uint8Array(await (await fetch('/large/block/' + b)).arrayBuffer());
    tails.push(base64(block).substring(12));
  }
  let events = 0, misordered = 0;
  host.event.listen('koriv://update-progress', (event) => {
    events++;
    if (event.payload.received !== events * MIB || event.payload.total !== CHUNKS * MIB) misordered++;
  });
  const begin = await korivE2E.call('koriv_update_begin', { filename: NAME, total: CHUNKS * MIB });
  const wrong = [];
  const started = performance.now();
  for (let i = 0; i < CHUNKS; i++) {
    const stamp = new Uint8Array([75, 82, 86, 0, 0, 0, 0, i >> 8, i & 255]);
    const data = base64(stamp) + tails[i % BLOCK_COUNT];
    const answer = await korivE2E.call('koriv_update_chunk', { data }, 30000);
    if (answer.outcome !== 'resolved' || answer.value !== (i + 1) * MIB) wrong.push({ i, answer });
    if ((i + 1) % MARK === 0) await fetch('/large/mark/' + (i + 1));
  }
  const ms = performance.now() - started;
  const deadline = performance.now() + 10000;
  while (events < CHUNKS && performance.now() < deadline) await sleep(20);
  await korivE2E.report('large', { begin, wrong: wrong.slice(0, 5), wrongCount: wrong.length, events, misordered, ms });
})();
</script>"""


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError(f"no RSS for {pid}")


class Steering:
    def __init__(self):
        self.program = None
        self.marks = []
        self.lock = threading.Lock()

    def __call__(self, request):
        path = request.path.split("?", 1)[0]
        if path.startswith("/large/block/"):
            return bed.Response(BLOCKS[int(path.rsplit("/", 1)[1])], content_type="application/octet-stream")
        if path.startswith("/large/mark/"):
            pid = self.program.pid
            with self.lock:
                self.marks.append((int(path.rsplit("/", 1)[1]), rss_mib(pid), rss_mib(self.program.web_process())))
            return bed.Response(b"", status=204)
        return None


def expected_chunk(i):
    return b"KRV" + i.to_bytes(6, "big") + BLOCKS[i % len(BLOCKS)][9:]


class LargeUpdate(unittest.TestCase):
    def test_a_gibibyte_arrives_intact_with_flat_memory(self):
        with bed.Bed() as the_bed:
            steering = the_bed.handler(Steering())
            page = PAGE
            for name, value in (("BLOCK_COUNT", len(BLOCKS)), ("CHUNKS", CHUNKS), ("MIB", MIB),
                                ("MARK", MARK), ("NAME", '"' + NAME + '"')):
                page = page.replace(name, str(value))
            the_bed.page(PANEL, page)
            program = steering.program = the_bed.launch(bed.program("koriv-voip-e2e-panel"))
            path = os.path.join(the_bed.home_of(program), "tmp", "koriv-update", NAME)
            try:
                seen = the_bed.wait_report("large", timeout=200)
                self.assertEqual(seen["begin"], {"outcome": "resolved", "value": path})
                self.assertEqual((seen["wrongCount"], seen["wrong"]), (0, []))
                self.assertEqual((seen["events"], seen["misordered"]), (CHUNKS, 0))
                self.assertEqual(os.path.getsize(path), CHUNKS * MIB)
                with open(path, "rb") as f:
                    for i in range(CHUNKS):
                        if f.read(MIB) != expected_chunk(i):
                            self.fail(f"chunk {i} differs on disk")
            finally:
                if os.path.exists(path):
                    os.unlink(path)  # a gibibyte of memory on the bed's /tmp
            self.assertTrue(program.running(), program.stderr())

            marks = steering.marks
            self.assertEqual(len(marks), CHUNKS // MARK)
            _, ui_first, web_first = marks[0]
            ui_most = max(ui for _, ui, _ in marks)
            web_most = max(web for _, _, web in marks)
            print(f"\n1 GiB in {seen['ms'] / 1000:.1f} s ({CHUNKS * MIB / seen['ms'] / 1000:.0f} MB/s); "
                  f"RSS from chunk {MARK} on: UI {ui_first:.0f} to at most {ui_most:.0f} MiB, "
                  f"web {web_first:.0f} to at most {web_most:.0f} MiB", flush=True)
            # Judged on the last marks, each of which a leak keeps high: on a
            # busy machine the collector may run late once, which a single
            # high mark would take for growth.
            ui_last = min(ui for _, ui, _ in marks[-LAST_MARKS:])
            web_last = min(web for _, _, web in marks[-LAST_MARKS:])
            self.assertLess(ui_last - ui_first, FLAT_MIB, f"the UI process grew: {marks}")
            self.assertLess(web_last - web_first, FLAT_MIB, f"the web process grew: {marks}")


if __name__ == "__main__":
    bed.main()
