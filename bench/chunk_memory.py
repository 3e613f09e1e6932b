#!/usr/bin/python3
"""What one installer chunk costs: the peak memory of the UI process and of the
web process while a single koriv_update_chunk of a given size is carried,
decoded and written, and the rate of that one call.

The program runs in the end-to-end bed (tests/e2e/bed.py), started afresh for
every chunk, so that memory freed by an earlier chunk cannot hide the cost of
the next. The page first builds the base64 text, then asks the bed to reset
the peak RSS of both processes (/proc/<pid>/clear_refs, "5"), sends the chunk,
and reports. A figure is VmHWM after the call less VmRSS at the reset: what the
call added at its worst moment. Each size is sent --runs times; medians are
quoted.

    bench/chunk_memory.py --program build-bench/bench/koriv-voip-bench [--sizes 1,16,64] [--runs 3]

Sizes are MiB of base64 text; 64 MiB is the largest chunk the program takes.
"""

import argparse
import json
import os
import statistics
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

import bed  # noqa: E402

PANEL = "https://app.koriv.test/app/voip?standalone=1"
MIB = 1 << 20

PAGE = """<!doctype html><meta charset="utf-8"><title>chunk memory</title><script>
(async () => {
  const MIB = 1 << 20;
  const host = window.__KORIV_HOST__;
  const post = (path, data) => fetch(path, { method: 'POST', body: JSON.stringify(data) });
  // Random bytes, so the text is what a real installer gives.
  function text(mib) {
    const bytes = new Uint8Array(mib * MIB / 4 * 3);
    for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  }
  try {
    const mib = await (await fetch('/chunk/size')).json();
    await host.core.invoke('koriv_update_begin', { filename: 'Koriv-bench-x86_64.AppImage' });
    const data = text(mib);
    await post('/chunk/reset', {});
    const started = performance.now();
    let outcome;
    try { outcome = await host.core.invoke('koriv_update_chunk', { data }); }
    catch (error) { outcome = 'rejected: ' + error; }
    const ms = performance.now() - started;
    await post('/chunk/done', { mib, ms, outcome });
  } catch (error) {
    await post('/chunk/done', { error: String(error) });
  }
})();
</script>"""


def children(root):
    """{pid: command name} of the descendants of root."""
    table = bed.process_table()
    found = bed.descendants({pid: parent for pid, (_, parent) in table.items()}, {root})
    return {pid: table[pid][0] for pid in found if pid != root}


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


class Steering:
    def __init__(self):
        self.program = None
        self.mib = 0
        self.samples = []
        self.done = threading.Event()
        self._base = {}

    def processes(self):
        web = [pid for pid, name in children(self.program.pid).items() if name.startswith("WebKitWebProces")]
        if len(web) != 1:
            raise RuntimeError(f"expected one web process, found {web}")
        return {"ui": self.program.pid, "web": web[0]}

    def __call__(self, request):
        path = request.path.split("?", 1)[0]
        if path == "/chunk/size":
            return bed.Response(json.dumps(self.mib), content_type="application/json")
        if path == "/chunk/reset":
            self._base = {}
            for role, pid in self.processes().items():
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")
                self._base[role] = (pid, status_kib(pid, "VmRSS"))
            return bed.Response(b"", status=204)
        if path == "/chunk/done":
            data = json.loads(request.body)
            if "error" in data:
                raise SystemExit("the page failed: " + data["error"])
            for role, (pid, base) in self._base.items():
                data[role + "_mib"] = (status_kib(pid, "VmHWM") - base) / 1024
                data[role + "_base_mib"] = base / 1024
            self.samples.append(data)
            print(f"  {data['mib']:>4} MiB: UI +{data['ui_mib']:.0f} MiB, web +{data['web_mib']:.0f} MiB, "
                  f"{data['ms']:.0f} ms, {data['outcome']}", flush=True)
            self.done.set()
            return bed.Response(b"", status=204)
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="a program on the bench's or the tests' panel address")
    parser.add_argument("--sizes", default="1,16,64", help="chunk sizes, MiB of base64 text")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program_path = os.path.abspath(args.program)
    bed.enter_namespaces()
    sizes = [int(s) for s in args.sizes.split(",")]
    with bed.Bed() as the_bed:
        the_bed.page(PANEL, PAGE)
        steering = the_bed.handler(Steering())
        for _ in range(args.runs):
            for mib in sizes:
                steering.done.clear()
                steering.mib = mib
                steering.program = the_bed.launch(program_path)
                if not steering.done.wait(120):
                    raise SystemExit("the page did not finish; " + the_bed.diagnostics())
                steering.program.stop()
    print("\n| chunk text | UI process peak | × text | web process peak | × text | one call |")
    print("|---|---|---|---|---|---|")
    for mib in sizes:
        runs = [s for s in steering.samples if s["mib"] == mib]
        ui = statistics.median(s["ui_mib"] for s in runs)
        web = statistics.median(s["web_mib"] for s in runs)
        ms = statistics.median(s["ms"] for s in runs)
        decoded_mb = mib * MIB * 3 / 4 / 1e6
        print(f"| {mib} MiB | +{ui:.0f} MiB | {ui / mib:.2f} | +{web:.0f} MiB | {web / mib:.2f} | "
              f"{ms:.0f} ms ({decoded_mb / ms * 1000:.0f} MB/s decoded) |")


if __name__ == "__main__":
    main()
