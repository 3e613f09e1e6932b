#!/usr/bin/python3
"""`make bench`: our program side by side with the bare engine and with
chromium --app, in one run, and the Google Benchmark programs beside them.

The window programs run in the end-to-end bed (tests/e2e/bed.py): private
namespaces, the same https page on loopback, Xvfb and openbox, so nothing but
the program differs. They take turns, the order rotating every round, and the
table quotes medians. The result is printed and written to BENCHMARKS.md.

    bench/side_by_side/run.py --build build-bench [--runs 7] [--output BENCHMARKS.md]
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import bed  # noqa: E402
import heavy_panel  # noqa: E402
import keepalive  # noqa: E402
import pages  # noqa: E402
import soak  # noqa: E402

PANEL = "https://app.koriv.test/app/voip?standalone=1"
PROGRAMS = ("ours", "bare", "chromium")
NAMES = {"ours": "koriv-voip", "bare": "bare engine", "chromium": "chromium --app", "other": "other build",
         "noext": "koriv-voip without its web-process extension"}
# What keeps chromium off the network and out of its first-run screens here.
CHROMIUM_FLAGS = [
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-first-run", "--disable-quic", "--no-default-browser-check", "--password-store=basic",
    "--start-maximized",
]
IDLE_SECONDS = 60
# How long the idle programs are watched for CPU time and wake-ups, once each
# has been up IDLE_SECONDS (its start-up's collections of garbage are over).
IDLE_MINUTES = 2
# The ringing spinner: measured for this long once it has turned for a while.
RINGING_SETTLE_SECONDS = 1.5
RINGING_SECONDS = float(os.environ.get("KORIV_BENCH_RINGING_SECONDS", 5))
# How long the heavy panel's first start runs: the engine writes its disk
# cache a moment after the answers came (within a second here).
HEAVY_SESSION_SECONDS = 2
# Damage seen closer together than this belongs to one frame.
FRAME_GAP_NS = 4_000_000
# A program's calls and chunks in one round, in CHANNEL_BLOCKS blocks each.
ROUND_TRIP_CALLS = int(os.environ.get("KORIV_BENCH_CALLS", 8000))
UPDATE_CHUNKS = int(os.environ.get("KORIV_BENCH_CHUNKS", 256))
CHANNEL_BLOCKS = 4
KIB = 1024


# ---------------------------------------------------------------------------
# Inside the namespaces: the window programs


class Watcher:
    """A watcher program on the bed's display: each line it prints is one
    event, read as it comes and handed to take() under the lock."""

    def __init__(self, program, display):
        self._cond = threading.Condition()
        self._process = subprocess.Popen([program, self.events], stdout=subprocess.PIPE, text=True,
                                         env=dict(os.environ, DISPLAY=display))
        if self._process.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{os.path.basename(program)} {self.events} did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._process.stdout:
            with self._cond:
                self.take(*line.split())
                self._cond.notify_all()

    def stop(self):
        self._process.terminate()
        self._process.wait()


class MapWatch(Watcher):
    """Times every top-level window mapped on the bed's display."""

    events = "maps"

    def __init__(self, program, display):
        self.maps = []
        super().__init__(program, display)

    def take(self, _, at):
        self.maps.append(int(at))

    def first_after(self, start_ns, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                later = [at for at in self.maps if at >= start_ns]
                if later:
                    return min(later)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)


class DamageWatch(Watcher):
    """Every change drawn on the bed's screen, as (CLOCK_REALTIME ns, pixels)."""

    events = "damage"

    def __init__(self, program, display):
        self.changes = []
        super().__init__(program, display)

    def take(self, pixels, at):
        self.changes.append((int(at), int(pixels)))

    def frames(self, start_ns, end_ns):
        """The frames shown between the two moments: changes that came
        together count as one."""
        with self._cond:
            times = [at for at, _ in self.changes if start_ns <= at < end_ns]
            self.changes = [change for change in self.changes if change[0] >= end_ns]
        frames, last = 0, None
        for at in times:
            if last is None or at - last >= FRAME_GAP_NS:
                frames += 1
            last = at
        return frames


def cpu_and_switches(pids):
    """CPU seconds (user and system) and context switches so far, summed over
    the processes and all their threads."""
    ticks = os.sysconf("SC_CLK_TCK")
    cpu, switches = 0.0, 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            cpu += (int(fields[11]) + int(fields[12])) / ticks
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    for line in f:
                        if "ctxt_switches:" in line:
                            switches += int(line.split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return cpu, switches


def processes_of(root_pid, home):
    """The program's processes: its descendants, and whatever else runs with
    its HOME (a helper that detached itself, such as chromium's crash handler)."""
    parents, homes = {}, {}
    marker = b"HOME=" + home.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            parents[pid] = int(stat[stat.rindex(b")") + 2:].split()[1])
            with open(f"/proc/{pid}/environ", "rb") as f:
                homes[pid] = marker in f.read().split(b"\0")
        except (OSError, ValueError):
            continue
    found = {pid for pid, same_home in homes.items() if same_home}
    if root_pid in parents:
        found.add(root_pid)
    return bed.descendants(parents, found)


def memory_of(pids):
    """(RSS, Pss_Anon + Pss_Shmem) over the processes, in KiB."""
    rss = anon_shmem = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line and not line.startswith("0"))
        except OSError:
            continue
        value = lambda name: int(fields.get(name, "0 kB").split()[0])  # noqa: E731
        rss += value("Rss")
        anon_shmem += value("Pss_Anon") + value("Pss_Shmem")
    return rss, anon_shmem


def activity_of(pids):
    """(CPU seconds, {(pid, thread): context switches}) of the processes."""
    ticks, switches = 0, {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            fields = stat[stat.rindex(b")") + 2:].split()
            ticks += int(fields[11]) + int(fields[12])  # utime, stime: every thread's, the ended ones too
            threads = os.listdir(f"/proc/{pid}/task")
        except (OSError, ValueError):
            continue
        for thread in threads:
            try:
                with open(f"/proc/{pid}/task/{thread}/status") as f:
                    # voluntary_ctxt_switches and nonvoluntary_ctxt_switches
                    counts = [int(line.split()[1]) for line in f if "ctxt_switches" in line]
            except (OSError, ValueError):
                continue
            switches[(pid, thread)] = sum(counts)
    return ticks / os.sysconf("SC_CLK_TCK"), switches


class Launched:
    def __init__(self, kind, program, home, started_ns):
        self.kind, self.program, self.home, self.started_ns = kind, program, home, started_ns

    def memory(self):
        return memory_of(processes_of(self.program.pid, self.home))

    def activity(self):
        return activity_of(processes_of(self.program.pid, self.home))

    def stop(self):
        self.program.stop()
        deadline = time.monotonic() + 5
        while processes_of(self.program.pid, self.home):
            if time.monotonic() > deadline:
                for pid in processes_of(self.program.pid, self.home):
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            time.sleep(0.05)


class Turns:
    """Blocks of work that the channel pages ask for, handed to one page at a
    time: the programs measure in turn, a fraction of a second each, so that
    a change of the machine's load falls on both alike."""

    def __init__(self):
        self._cond = threading.Condition()
        self._work = {}
        self.tabs = []  # in the order they first asked

    def answer(self, request):
        """A page's request for its next block (on a thread of the server)."""
        tab = urllib.parse.parse_qs(request.path.split("?", 1)[1]).get("tab", [""])[0]
        with self._cond:
            if tab not in self.tabs:
                self.tabs.append(tab)
                self._cond.notify_all()
            self._cond.wait_for(lambda: tab in self._work, timeout=600)
            work = self._work.pop(tab, {"what": "done"})
        return bed.Response(json.dumps(work), content_type="application/json")

    def next_tab(self, known, timeout=120):
        """The first tab to ask after the first `known` ones."""
        with self._cond:
            if not self._cond.wait_for(lambda: len(self.tabs) > known, timeout=timeout):
                raise RuntimeError("a channel page never asked for its work")
            return self.tabs[known]

    def give(self, tab, work):
        with self._cond:
            self._work[tab] = work
            self._cond.notify_all()


class SideBySide:
    def __init__(self, build, runs, kinds, env=None, phases=("start", "heavy", "ringing", "channel", "idle"), other=None,
                 session_bus=True):
        self.build, self.runs, self.kinds, self.other = build, runs, kinds, other
        self.env, self.phases, self.session_bus = dict(env or {}), phases, session_bus
        self.bus_env = {}
        self.results = {kind: {} for kind in kinds}
        self.mode = "panel"
        self.reload_seconds = 60
        self.soak_minutes = 0
        self.soak = None
        self.turns = Turns()
        self.bed = bed.Bed()

    def note(self, kind, figure, value):
        self.results[kind].setdefault(figure, []).append(value)

    def serve(self, request):
        if self.mode == "heavy":
            return self.serve_heavy(request)
        if request.url.split("?", 1)[0] == PANEL.split("?", 1)[0]:
            return bed.Response(pages.panel_page(self.mode, UPDATE_CHUNKS, self.reload_seconds))
        if request.path.startswith("/bench/turn?"):
            return self.turns.answer(request)
        return None

    def without_extension(self):
        """A copy of our program with no folder of web-process extensions
        beside it: its calls all go through the relay."""
        folder = os.path.join(self.bed.folder, "without-extension")
        path = os.path.join(folder, "koriv-voip-bench")
        if not os.path.exists(path):
            os.makedirs(folder)
            shutil.copy2(os.path.join(self.build, "bench", "koriv-voip-bench"), path)
        return path

    def chromium_home(self):
        """A fresh HOME whose NSS database trusts the bed's test CA."""
        home = tempfile.mkdtemp(prefix="chromium-", dir=self.bed.folder)
        shutil.copytree(self.nss_template, os.path.join(home, ".pki", "nssdb"))
        return home

    def launch(self, kind, home=None):
        """Starts one program, with a fresh HOME or the one given (a second
        start of the same user)."""
        started_ns = time.clock_gettime_ns(time.CLOCK_REALTIME)
        if kind in ("ours", "other", "noext"):
            path = (self.other if kind == "other" else self.without_extension() if kind == "noext"
                    else os.path.join(self.build, "bench", "koriv-voip-bench"))
            program = self.bed.launch(path, env=self.env, home=home)
            home = self.bed.home_of(program)
        elif kind == "bare":
            program = self.bed.launch(os.path.join(self.build, "bench", "bare-engine"), args=[PANEL], env=self.env,
                                      home=home)
            home = self.bed.home_of(program)
        else:
            home = home or self.chromium_home()
            flags = CHROMIUM_FLAGS + ["--user-data-dir=" + os.path.join(home, "profile"), "--app=" + PANEL]
            if os.geteuid() == 0:
                flags.append("--no-sandbox")
            # The clock is read again: making the home took a few milliseconds.
            started_ns = time.clock_gettime_ns(time.CLOCK_REALTIME)
            program = self.bed.launch(shutil.which("chromium"), args=flags, env={"HOME": home, **self.bus_env})
        return Launched(kind, program, home, started_ns)

    def first_script(self, launched, count):
        data = self.bed.wait_report("first-script", timeout=30, count=count)
        return data["at"] - launched.started_ns / 1e6

    def rounds(self):
        """Every round has each program once; the order rotates."""
        for run in range(self.runs):
            shift = run % len(self.kinds)
            yield run, self.kinds[shift:] + self.kinds[:shift]

    def warm_up(self):
        """One unmeasured start of each program: the services a desktop has
        running (the portal, the accessibility bus, dconf) are started on the
        session bus by the first program that asks, and the file cache is
        filled."""
        count = len(self.bed.reports("first-script"))
        for kind in self.kinds:
            launched = self.launch(kind)
            count += 1
            self.first_script(launched, count)
            launched.stop()
            time.sleep(0.3)
        return count

    def measure_start(self):
        self.mode = "panel"
        watch = MapWatch(os.path.join(self.build, "bench", "display-watch"), self.bed.display)
        count = self.warm_up()
        try:
            for run, order in self.rounds():
                for kind in order:
                    launched = self.launch(kind)
                    count += 1
                    first_ms = self.first_script(launched, count)
                    rss, anon_shmem = launched.memory()
                    mapped = watch.first_after(launched.started_ns)
                    self.note(kind, "first_script_ms", first_ms)
                    self.note(kind, "rss_first_mib", rss / KIB)
                    self.note(kind, "anon_shmem_first_mib", anon_shmem / KIB)
                    if mapped is not None:
                        self.note(kind, "mapped_ms", (mapped - launched.started_ns) / 1e6)
                    if run == 0 and os.environ.get("KORIV_BENCH_SCREENSHOTS"):
                        time.sleep(1.5)
                        self.bed.screenshot(os.path.join(os.environ["KORIV_BENCH_SCREENSHOTS"], f"{kind}.png"))
                    launched.stop()
                    time.sleep(0.3)
                print(f"  start-up round {run + 1}/{self.runs} done", flush=True)
        finally:
            watch.stop()

    def measure_ringing(self):
        """The spinner of an incoming call turning: the CPU of all the
        program's processes, their context switches and the frames shown."""
        self.mode = "ringing"
        watch = DamageWatch(os.path.join(self.build, "bench", "display-watch"), self.bed.display)
        count = len(self.bed.reports("first-script"))
        try:
            for run, order in self.rounds():
                for kind in order:
                    launched = self.launch(kind)
                    count += 1
                    self.first_script(launched, count)
                    time.sleep(RINGING_SETTLE_SECONDS)
                    pids = processes_of(launched.program.pid, launched.home)
                    cpu, switches = cpu_and_switches(pids)
                    start_ns, started = time.clock_gettime_ns(time.CLOCK_REALTIME), time.monotonic()
                    time.sleep(RINGING_SECONDS)
                    cpu_after, switches_after = cpu_and_switches(pids)
                    seconds = time.monotonic() - started
                    frames = watch.frames(start_ns, time.clock_gettime_ns(time.CLOCK_REALTIME))
                    self.note(kind, "ringing_cpu_percent", 100 * (cpu_after - cpu) / seconds)
                    self.note(kind, "ringing_switches_s", (switches_after - switches) / seconds)
                    self.note(kind, "ringing_frames_s", frames / seconds)
                    launched.stop()
                    time.sleep(0.3)
                print(f"  ringing round {run + 1}/{self.runs} done", flush=True)
        finally:
            watch.stop()

    def serve_heavy(self, request):
        """The heavy panel at the panel address, revalidated by its ETag."""
        if request.url.split("?", 1)[0] == PANEL.split("?", 1)[0]:
            body, content_type, cache = self.heavy_files["page"]
            tag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
            headers = {"Cache-Control": cache, "ETag": tag}
            if request.headers.get("If-None-Match") == tag:
                return bed.Response(b"", status=304, headers=headers)
            return bed.Response(body, content_type=content_type, headers=headers)
        path = request.path.split("?", 1)[0]
        if path in self.heavy_files:
            body, content_type, cache = self.heavy_files[path]
            if not path.startswith(heavy_panel.PATH + "api/"):
                self.heavy_requests += 1
            return bed.Response(body, content_type=content_type, headers={"Cache-Control": cache})
        return None

    def measure_heavy(self):
        """The heavy panel, cold (a new user: empty cache) and warm (the same
        user's second start, the engine's disk cache kept): exec to the first
        contentful paint and to the first line of the panel's own bundle."""
        self.mode = "heavy"
        self.heavy_files = heavy_panel.files()
        count = 0
        for run, order in self.rounds():
            for kind in order:
                home = None
                for start in ("cold", "warm"):
                    self.heavy_requests = 0
                    launched = self.launch(kind, home=home)
                    home = launched.home
                    count += 1
                    script = self.bed.wait_report("heavy-script", timeout=60, count=count)
                    paint = self.bed.wait_report("heavy-paint", timeout=60, count=count)
                    self.bed.wait_report("heavy-api", timeout=60, count=count)
                    self.note(kind, f"heavy_paint_{start}_ms", paint["at"] - launched.started_ns / 1e6)
                    self.note(kind, f"heavy_script_{start}_ms", script["at"] - launched.started_ns / 1e6)
                    if start == "cold":
                        time.sleep(HEAVY_SESSION_SECONDS)
                    else:
                        # Files asked for again: whatever the cache did not keep.
                        self.note(kind, "heavy_warm_requests", self.heavy_requests)
                    launched.stop()
                    time.sleep(0.3)
            print(f"  heavy panel round {run + 1}/{self.runs} done", flush=True)

    def measure_channel(self):
        """Each round starts every program with the channel page; they then
        take turns, block by block, the order rotating, first for the round
        trip and then for the update throughput. Ours against the bare engine
        is also noted block by block, as the ratio of the two neighbours."""
        self.mode = "channel"
        blocks = finals = 0
        for run, order in self.rounds():
            order = [kind for kind in order if kind != "chromium"]
            running, tabs = [], {}
            try:
                for kind in order:
                    known = len(self.turns.tabs)
                    running.append(self.launch(kind))
                    tabs[kind] = self.turns.next_tab(known)
                for what, count, figure in (("calls", ROUND_TRIP_CALLS // CHANNEL_BLOCKS, "round_trip_us"),
                                            ("chunks", UPDATE_CHUNKS // CHANNEL_BLOCKS, "update_mb_s")):
                    for block in range(CHANNEL_BLOCKS):
                        shift = block % len(order)
                        values = {}
                        for kind in order[shift:] + order[:shift]:
                            self.turns.give(tabs[kind], {"what": what, "count": count})
                            blocks += 1
                            data = self.bed.wait_report("block", timeout=120, count=blocks)
                            if data["tab"] != tabs[kind]:
                                raise RuntimeError(f"a block of {NAMES[kind]} was reported by another page")
                            values[kind] = data["value"]
                            self.note(kind, figure, data["value"])
                        if "ours" in values and "bare" in values:
                            self.note("ours", figure + "_ratio", values["ours"] / values["bare"])
                for kind in order:
                    self.turns.give(tabs[kind], {"what": "done"})
                kinds_of = {tab: kind for kind, tab in tabs.items()}
                for _ in running:
                    finals += 1
                    data = self.bed.wait_report("channel", timeout=120, count=finals)
                    if "error" in data:
                        raise RuntimeError(f"a channel page failed: {data['error']}")
                    if kinds_of.get(data["tab"]) != "bare" and data["progress"] != UPDATE_CHUNKS:
                        raise RuntimeError(f"{data['progress']} progress events for {UPDATE_CHUNKS} chunks")
            finally:
                for launched in running:
                    launched.stop()
                    shutil.rmtree(os.path.join(launched.home, "tmp", "koriv-update"), ignore_errors=True)
            time.sleep(0.3)
            print(f"  channel round {run + 1}/{self.runs} done", flush=True)

    def measure_idle(self):
        """All runs at once (minutes each would not fit in the time), each
        started after the one before it reached its first script, with one
        WebSocket each to a keepalive server. Memory after IDLE_SECONDS of
        each; then CPU time and context switches of all over the same
        IDLE_MINUTES, and memory at their end."""
        self.mode = "idle"
        server = keepalive.KeepaliveServer(pages.KEEPALIVE_PORT, os.path.join(self.bed.folder, "server.crt"),
                                           os.path.join(self.bed.folder, "server.key"))
        base = len(self.bed.reports("first-script"))
        running = []
        try:
            for _, order in self.rounds():
                for kind in order:
                    launched = self.launch(kind)
                    self.bed.wait_report("first-script", timeout=60, count=base + len(running) + 1)
                    running.append((launched, time.monotonic()))
            for launched, at in running:
                time.sleep(max(0.0, at + IDLE_SECONDS - time.monotonic()))
                rss, anon_shmem = launched.memory()
                self.note(launched.kind, "rss_idle_mib", rss / KIB)
                self.note(launched.kind, "anon_shmem_idle_mib", anon_shmem / KIB)
            window_start = time.monotonic()
            before = [launched.activity() for launched, _ in running]
            time.sleep(max(0.0, window_start + IDLE_MINUTES * 60 - time.monotonic()))
            seconds = time.monotonic() - window_start
            for (launched, _), (cpu_before, switches_before) in zip(running, before):
                cpu, switches = launched.activity()
                woken = sum(count - switches_before.get(thread, 0) for thread, count in switches.items())
                rss, anon_shmem = launched.memory()
                self.note(launched.kind, "idle_cpu_s_per_5_min", (cpu - cpu_before) * 300 / seconds)
                self.note(launched.kind, "idle_wakeups_per_s", woken / seconds)
                self.note(launched.kind, "rss_idle_end_mib", rss / KIB)
                self.note(launched.kind, "anon_shmem_idle_end_mib", anon_shmem / KIB)
            if server.counts["connections"] < len(running):
                raise RuntimeError(f"{server.counts['connections']} of {len(running)} idle pages opened their "
                                   "WebSocket")
        finally:
            server.stop()
            for launched, _ in running:
                launched.stop()

    def run(self):
        self.bed.start()
        try:
            self.bed.handler(self.serve)
            if self.session_bus:
                # Every desktop session has a session bus (with a notification
                # service on it); without one, GLib tries to start one through
                # dbus-launch at each connection, which no desktop pays.
                self.bus_env, _ = self.bed.start_session_bus()
                self.env = {**self.bus_env, **self.env}
            if "chromium" in self.kinds:
                self.nss_template = os.path.join(self.bed.folder, "nssdb")
                os.makedirs(self.nss_template)
                subprocess.run(["certutil", "-d", "sql:" + self.nss_template, "-N", "--empty-password"], check=True)
                subprocess.run(["certutil", "-d", "sql:" + self.nss_template, "-A", "-n", "koriv-bench-ca",
                                "-t", "C,,", "-i", os.path.join(self.bed.folder, "ca.crt")], check=True)
            if "start" in self.phases:
                print("start-up and memory at first script", flush=True)
                self.measure_start()
            if "heavy" in self.phases:
                print("the heavy panel, cold and warm", flush=True)
                self.measure_heavy()
            if "ringing" in self.phases:
                print(f"a ringing spinner, {RINGING_SECONDS:g} s each", flush=True)
                self.measure_ringing()
            if "channel" in self.phases:
                print("command round trip and update throughput", flush=True)
                self.measure_channel()
            if "idle" in self.phases:
                print(f"idle: {IDLE_MINUTES} min with a WebSocket each ({self.runs * len(self.kinds)} programs "
                      "at once)", flush=True)
                self.measure_idle()
            if "soak" in self.phases:
                print(f"soak: {self.soak_minutes} min of the reloading panel", flush=True)
                self.soak = soak.run(self, self.soak_minutes, memory_of, processes_of)
        finally:
            self.bed.stop()
        return self.results


def inside(args):
    bed.enter_namespaces()
    kinds = [kind for kind in PROGRAMS + ("noext",) if kind in args.programs.split(",")]
    if args.other:
        kinds.append("other")
    env = dict(item.split("=", 1) for item in args.env)
    other = os.path.abspath(args.other) if args.other else None
    runner = SideBySide(os.path.abspath(args.build), args.runs, kinds, env, args.phases.split(","), other,
                        session_bus=not args.no_session_bus)
    runner.reload_seconds, runner.soak_minutes = args.reload_seconds, args.soak_minutes
    results = runner.run()
    with open(args.inside, "w") as f:
        json.dump(results, f)
    if runner.soak is not None:
        with open(args.inside + ".soak", "w") as f:
            json.dump(runner.soak, f)


# ---------------------------------------------------------------------------
# Outside: the Google Benchmark programs, the machine, the table


def google_benchmark(build, name, selection=None):
    """Medians of the repeated runs, by benchmark name."""
    command = [os.path.join(build, "bench", name), "--benchmark_format=json", "--benchmark_repetitions=7",
               "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"]
    if selection:
        command.append("--benchmark_filter=" + selection)
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    medians = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            medians[entry["run_name"]] = entry
    return medians


def nanoseconds(entry):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[entry["time_unit"]]
    return entry["real_time"] * scale


def machine():
    with open("/proc/cpuinfo") as f:
        models = re.findall(r"^model name\s*:\s*(.+)$", f.read(), re.M)
    nodes = sorted(os.path.basename(p) for p in os.listdir("/dev/dri")) if os.path.isdir("/dev/dri") else []
    render = [n for n in nodes if n.startswith("renderD")]
    gpus = []
    for node in render:
        driver = os.path.realpath(f"/sys/class/drm/{node}/device/driver")
        gpus.append(f"{node} ({os.path.basename(driver)})")

    def version(command):
        try:
            return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
        except OSError:
            return "not installed"

    with open("/etc/debian_version") as f:
        debian = f.read().strip()
    return {
        "cpu": models[0] if models else platform.processor(),
        "cores": f"{len(os.sched_getaffinity(0))} available of {os.cpu_count()}",
        "debian": debian,
        "kernel": platform.release(),
        "webkitgtk": version(["pkg-config", "--modversion", "webkit2gtk-4.1"]),
        "chromium": version(["chromium", "--version"]) if shutil.which("chromium") else "not installed",
        "gpu": ", ".join(gpus) if gpus else "none (no DRM render node; the bench runs on Xvfb)",
    }


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ms":
        return f"{value:.0f} ms"
    if unit == "MiB":
        return f"{value:.0f}"
    if unit == "us":
        return f"{value:.0f} µs"
    if unit == "ns":
        return f"{value:.0f} ns"
    if unit == "MB/s":
        return f"{value:.0f} MB/s"
    if unit == "GB/s":
        return f"{value:.2f} GB/s"
    return f"{value:.3g}"


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, ours, bare, chromium, ratio, target, met):
        self.rows.append([figure, ours, bare, chromium, ratio, target, met])

    def markdown(self):
        head = ["Figure", "Ours", "Bare engine", "Chromium --app", "Ratio", "Target", "Met"]
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)

    def text(self):
        head = ["Figure", "Ours", "Bare engine", "Chromium --app", "Ratio", "Target", "Met"]
        rows = [head] + self.rows
        widths = [max(len(row[i]) for row in rows) for i in range(len(head))]
        return "\n".join("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) for row in rows)


def build_table(results, gbench, chromium_missing):
    table = Table()

    def median(kind, figure):
        values = results.get(kind, {}).get(figure)
        return statistics.median(values) if values else None

    def ratio_text(ours, other, label):
        if ours is None or other is None or other == 0:
            return None
        return f"{ours / other:.2f}× {label}"

    def verdict(checks):
        checks = [c for c in checks if c is not None]
        if not checks:
            return "—"
        return "yes" if all(checks) else "**no**"

    def within(ours, other, factor):
        if ours is None or other is None:
            return None
        return ours <= other * factor

    chromium_cell = (lambda v, unit: "skipped" if chromium_missing else fmt(v, unit))

    # Start-up.
    for figure, label, target, factors in (
            ("first_script_ms", "start-up: exec to the first script of the panel page",
             "≤ 0.90× chromium (no GPU); ≤ 1.00× bare", (1.00, 0.90)),
            ("mapped_ms", "exec to the window being mapped", "≤ both", (1.00, 1.00))):
        o, b, c = (median(k, figure) for k in PROGRAMS)
        ratios = [r for r in (ratio_text(o, b, "bare"), ratio_text(o, c, "chromium")) if r]
        table.add(label, fmt(o, "ms"), fmt(b, "ms"), chromium_cell(c, "ms"), "; ".join(ratios), target,
                  verdict([within(o, b, factors[0]), within(o, c, factors[1])]))

    # Memory.
    for moment, label, target in (("first", "memory at first script, all processes (RSS / anon+shmem PSS, MiB)",
                                   "≤ 1.05× bare; RSS ≤ 0.6× chromium's"),
                                  ("idle", f"memory after {IDLE_SECONDS} s idle, all processes (RSS / anon+shmem PSS, MiB)",
                                   "anon+shmem PSS ≤ chromium's")):
        cells, values = [], {}
        for kind in PROGRAMS:
            rss, pss = median(kind, f"rss_{moment}_mib"), median(kind, f"anon_shmem_{moment}_mib")
            values[kind] = (rss, pss)
            cells.append("skipped" if kind == "chromium" and chromium_missing else
                         "—" if rss is None else f"{rss:.0f} / {pss:.0f}")
        (o_rss, o_pss), (b_rss, b_pss), (c_rss, c_pss) = values["ours"], values["bare"], values["chromium"]
        ratios = []
        if b_rss:
            ratios.append(f"{o_rss / b_rss:.2f} / {o_pss / b_pss:.2f}× bare")
        if c_rss:
            ratios.append(f"{o_rss / c_rss:.2f} / {o_pss / c_pss:.2f}× chromium")
        if moment == "first":
            checks = [within(o_rss, b_rss, 1.05), within(o_pss, b_pss, 1.05), within(o_rss, c_rss, 0.6)]
        else:
            checks = [within(o_pss, c_pss, 1.0)]
        table.add(label, *cells, "; ".join(ratios), target, verdict(checks))

    heavy_rows(table, results, chromium_missing)
    ringing_rows(table, results, chromium_missing)

    add_idle_rows(table, median, chromium_missing)

    # The ratios are medians of the blocks' ratios to their neighbours.
    blocks = f"in {CHANNEL_BLOCKS} blocks a round, taking turns with the bare engine"
    o, b, r = median("ours", "round_trip_us"), median("bare", "round_trip_us"), median("ours", "round_trip_us_ratio")
    table.add(f"command round trip: {ROUND_TRIP_CALLS} sequential tts_available calls {blocks} (a call)",
              fmt(o, "us"), fmt(b, "us") + " raw echo", "—", "" if r is None else f"{r:.2f}× raw", "≤ 1.15×",
              verdict([None if r is None else r <= 1.15]))
    o, b, r = median("ours", "update_mb_s"), median("bare", "update_mb_s"), median("ours", "update_mb_s_ratio")
    table.add(f"update throughput: {UPDATE_CHUNKS} MiB as 1 MiB base64 chunks {blocks}, progress events, to disk",
              fmt(o, "MB/s"), fmt(b, "MB/s") + " raw channel", "—", "" if r is None else f"{r:.2f}× raw", "≥ 0.90×",
              verdict([None if r is None else r >= 0.90]))

    # The Google Benchmark programs.
    base64 = gbench["base64"]
    for arg, label, target in (("0", "base64 decoding of 1 MiB chunks, one core", "keep ≥ 3×"),
                               ("1", "base64 decoding, lines broken with CRLF", "—")):
        ours = base64[f"BM_KorivDecode/line_breaks:{arg}"]["bytes_per_second"] / 1e9
        glib = base64[f"BM_GlibDecode/line_breaks:{arg}"]["bytes_per_second"] / 1e9
        table.add(label, fmt(ours, "GB/s"), fmt(glib, "GB/s") + " g_base64_decode", "—",
                  f"{ours / glib:.1f}× GLib", target, verdict([ours >= 3 * glib] if arg == "0" else []))
    url = gbench["url"]
    for index, label, limit in ((0, "the panel address", 200), (1, "a deep subdomain page", 200),
                                (2, "an outside page", 200), (3, "a page of a non-ASCII host", 1200)):
        for benchmark, what in (("BM_ParseOnly", "parse"), ("BM_ParseAndMatch", "parse and match")):
            ours = nanoseconds(url[f"{benchmark}/{index}"])
            table.add(f"{what} of {label}", fmt(ours, "ns"), "—", "—", "", f"≤ {limit} ns", verdict([ours <= limit]))
    speech = gbench["speech"]
    ours = nanoseconds(speech["BM_SpeakUntilSpeakerRuns/manual_time"]) / 1e3
    by_hand = nanoseconds(speech["BM_BareWhichCancelSpeaker/manual_time"]) / 1e3
    table.add("tts_speak until the speaker runs", fmt(ours, "us"), fmt(by_hand, "us") + " same processes by hand",
              "—", f"{ours / by_hand:.2f}×", "—", "—")
    return table


def heavy_rows(table, results, chromium_missing):
    """The heavy panel, cold and warm, to its first paint and to its own
    first script."""
    def median(kind, figure):
        values = results.get(kind, {}).get(figure)
        return statistics.median(values) if values else None

    for moment, label in (("paint", "first contentful paint"), ("script", "the first line of its own bundle")):
        cold = {kind: median(kind, f"heavy_{moment}_cold_ms") for kind in PROGRAMS}
        warm = {kind: median(kind, f"heavy_{moment}_warm_ms") for kind in PROGRAMS}
        if warm["ours"] is None:
            return
        cells = ["skipped" if kind == "chromium" and chromium_missing else
                 "—" if warm[kind] is None else f"{cold[kind]:.0f} / {warm[kind]:.0f} ms" for kind in PROGRAMS]
        ratios = [f"warm {warm['ours'] / warm[kind]:.2f}× {name}, cold {cold['ours'] / cold[kind]:.2f}×"
                  for kind, name in (("bare", "bare"), ("chromium", "chromium")) if warm[kind]]
        met = "—" if not warm["chromium"] else "yes" if warm["ours"] <= warm["chromium"] else "**no**"
        table.add(f"heavy panel (2.7 MB of script in 3 files, a web font, 3 images, an API call): exec to {label}, "
                  "cold (empty cache) / warm (second start, disk cache kept)",
                  *cells, "; ".join(ratios), "warm ≤ 1.00× chromium", met)
    requests = {kind: median(kind, "heavy_warm_requests") for kind in PROGRAMS}
    table.add("heavy panel, warm: its files asked for again (of 7; the page is revalidated, the API call is not counted)",
              *("skipped" if kind == "chromium" and chromium_missing else
                "—" if requests[kind] is None else f"{requests[kind]:.0f}" for kind in PROGRAMS),
              "", "0", "yes" if requests["ours"] == 0 else "**no**")


def ringing_rows(table, results, chromium_missing):
    """The ringing spinner: CPU and context switches of all processes, and
    the frames shown, which must not fall for the CPU to."""
    def median(kind, figure):
        values = results.get(kind, {}).get(figure)
        return statistics.median(values) if values else None

    def cell(kind, value, text):
        if kind == "chromium" and chromium_missing:
            return "skipped"
        return "—" if value is None else text(value)

    cpu = {kind: median(kind, "ringing_cpu_percent") for kind in PROGRAMS}
    switches = {kind: median(kind, "ringing_switches_s") for kind in PROGRAMS}
    frames = {kind: median(kind, "ringing_frames_s") for kind in PROGRAMS}
    if cpu["ours"] is None:
        return
    ratios, checks = [], []
    for kind, label in (("bare", "bare"), ("chromium", "chromium")):
        if cpu[kind]:
            ratios.append(f"{cpu['ours'] / cpu[kind]:.2f}× {label}")
    if cpu["chromium"]:
        checks = [cpu["ours"] <= cpu["chromium"], frames["ours"] >= 0.95 * frames["chromium"]]
        ratios.append(f"switches {switches['ours'] / switches['chromium']:.2f}× chromium")
    table.add(f"a ringing spinner (CSS rotation, 1 s, infinite), {RINGING_SECONDS:g} s: CPU of all processes "
              "(% of a core) / context switches a second / frames shown a second",
              *(cell(kind, cpu[kind], lambda v, k=kind: f"{v:.1f}% / {switches[k]:.0f} / {frames[k]:.0f}")
                for kind in PROGRAMS),
              "; ".join(ratios), "CPU ≤ 1.00× chromium, frames ≥ 0.95× chromium's",
              "yes" if checks and all(checks) else "**no**" if checks else "—")


def add_idle_rows(table, median, chromium_missing):
    """Idle with one WebSocket: CPU time, wake-ups and memory at the end; the
    target is to stay the best of the three."""
    minutes = f"{IDLE_MINUTES:g} min"
    for figure, label, unit in (
            ("idle_cpu_s_per_5_min", f"idle, one WebSocket with a 25 s keepalive: CPU time per 5 min (watched for "
                                     f"{minutes}, after {IDLE_SECONDS} s), all processes", "s"),
            ("idle_wakeups_per_s", "idle, the same: wake-ups (context switches) a second, all processes", "/s")):
        values = [median(kind, figure) for kind in PROGRAMS]
        if values[0] is None:
            return
        cells = ["skipped" if kind == "chromium" and chromium_missing else
                 "—" if value is None else f"{value:.2f} {'CPU-s' if unit == 's' else '/s'}"
                 for kind, value in zip(PROGRAMS, values)]
        o, b, c = values
        ratios = [f"{o / other:.2f}× {name}" for other, name in ((b, "bare"), (c, "chromium")) if other]
        table.add(label, *cells, "; ".join(ratios), "≤ both",
                  "yes" if all(o <= other for other in (b, c) if other is not None) else "**no**")
    cells, values = [], {}
    for kind in PROGRAMS:
        rss, pss = median(kind, "rss_idle_end_mib"), median(kind, "anon_shmem_idle_end_mib")
        values[kind] = pss
        cells.append("skipped" if kind == "chromium" and chromium_missing else
                     "—" if rss is None else f"{rss:.0f} / {pss:.0f}")
    o, b, c = (values[kind] for kind in PROGRAMS)
    ratios = [f"{o / other:.2f}× {name}" for other, name in ((b, "bare"), (c, "chromium")) if other]
    table.add(f"memory after {IDLE_SECONDS} s and {minutes} idle, all processes (RSS / anon+shmem PSS, MiB)", *cells,
              "anon+shmem PSS " + "; ".join(ratios), "anon+shmem PSS ≤ both",
              "yes" if all(o <= other for other in (b, c) if other is not None) else "**no**")


def runs_section(results):
    lines = ["| Figure | Program | Runs (in order) |", "|---|---|---|"]
    for kind in PROGRAMS:
        for figure, values in results.get(kind, {}).items():
            lines.append(f"| {figure} | {NAMES[kind]} | {', '.join(f'{v:.1f}' for v in values)} |")
    return "\n".join(lines)


def chromium_ready():
    """Installs chromium and certutil when missing, as the other packages are."""
    if shutil.which("chromium") and shutil.which("certutil"):
        return True
    installer = os.path.join(ROOT, "tools", "install-deps.sh")
    packages = os.path.join(HERE, "packages.txt")
    if subprocess.call([installer, packages]) == 0 and shutil.which("chromium") and shutil.which("certutil"):
        return True
    print("make bench: chromium or certutil (libnss3-tools) could not be installed; "
          "the chromium --app rows are skipped", flush=True)
    return False


def side_by_side(args, build, programs, soak_out=None):
    """The window programs' runs, measured inside the namespaces; the soak's
    samples, when it ran, go into soak_out."""
    # Not under /tmp: the namespaces have a /tmp of their own.
    with tempfile.TemporaryDirectory(prefix="side-by-side-", dir=build) as folder:
        results_path = os.path.join(folder, "results.json")
        command = [sys.executable, os.path.abspath(__file__), "--build", build, "--runs", str(args.runs),
                   "--idle-seconds", str(IDLE_SECONDS), "--idle-minutes", str(IDLE_MINUTES), "--programs", programs,
                   "--phases", args.phases, "--inside", results_path]
        for item in args.env:
            command += ["--env", item]
        if args.no_session_bus:
            command.append("--no-session-bus")
        if args.other:
            command += ["--other", os.path.abspath(args.other)]
        if args.soak_minutes:
            command += ["--soak-minutes", str(args.soak_minutes), "--reload-seconds", str(args.reload_seconds)]
        if subprocess.call(command) != 0:
            sys.exit("make bench: the side-by-side run failed")
        if soak_out is not None and os.path.exists(results_path + ".soak"):
            with open(results_path + ".soak") as f:
                soak_out.update(json.load(f))
        with open(results_path) as f:
            return json.load(f)


def load_average():
    with open("/proc/loadavg") as f:
        return ", ".join(f.read().split()[:3])


def soak_only(args, build):
    """--soak-minutes: the soak alone; its section goes into BENCHMARKS.md
    (or, with --raw, every sample to that file as JSON)."""
    kinds = args.programs.split(",")
    if "chromium" in kinds and not chromium_ready():
        kinds.remove("chromium")
    args.phases = "soak"
    before = load_average()
    samples = {}
    side_by_side(args, build, ",".join(kinds), soak_out=samples)
    if args.raw:
        with open(args.raw, "w") as f:
            json.dump(samples, f)
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = soak.section(samples, NAMES, args.soak_minutes, args.reload_seconds, now,
                        f"Load average (1, 5, 15 min) {before} at the start, {load_average()} at the end, "
                        f"on {os.cpu_count()} cores.")
    print(text)
    if not args.raw:
        soak.write_section(args.output, text)
        print(f"\nwritten to {args.output}")


def measure_only(args, build):
    """--raw: the chosen figures only, as medians and every run."""
    kinds = args.programs.split(",")
    if "chromium" in kinds and not chromium_ready():
        kinds.remove("chromium")
    results = side_by_side(args, build, ",".join(kinds))
    with open(args.raw, "w") as f:
        json.dump(results, f, indent=1)
    for kind, figures in results.items():
        for figure, values in figures.items():
            print(f"{NAMES[kind]:16} {figure:22} median {statistics.median(values):8.1f}  "
                  f"runs {', '.join(f'{v:.1f}' for v in values)}")


def outside(args):
    started = time.monotonic()
    build = os.path.abspath(args.build)
    if args.soak_minutes:
        return soak_only(args, build)
    if args.raw:
        return measure_only(args, build)
    with_chromium = chromium_ready()
    print("Google Benchmark programs (base64, url, speech)", flush=True)
    gbench = {
        "base64": google_benchmark(build, "bench_base64"),
        "url": google_benchmark(build, "bench_url"),
        "speech": google_benchmark(build, "bench_speech", "BM_SpeakUntilSpeakerRuns|BM_BareWhichCancelSpeaker"),
    }
    programs = "ours,bare" + (",chromium" if with_chromium else "")
    results = side_by_side(args, build, programs)
    table = build_table(results, gbench, not with_chromium)
    print()
    print(table.text())
    info = machine()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    minutes = (time.monotonic() - started) / 60
    document = f"""# Benchmarks

Our program (`koriv-voip`) side by side with the bare engine (`bench/side_by_side/bare_engine.cpp`:
GTK and WebKitGTK with nothing on top, raw script-message-with-reply channels) and with
Debian's `chromium --app` on a fresh profile, measured in the same run by `make bench`
(`bench/side_by_side/run.py`). The window programs run in the end-to-end bed's private
namespaces, loading the same https page from loopback under Xvfb and openbox; they take
turns, the order rotating each round, and every figure is the median of {args.runs} runs (the
channel's of {args.runs * CHANNEL_BLOCKS} blocks, which the programs take in turn within a round). Memory covers every
process of the program; "anon+shmem PSS" is `Pss_Anon + Pss_Shmem` from
`smaps_rollup`, which other programs on the machine do not move. The last rows come from
the Google Benchmark programs in `bench/` (medians of 7 repetitions).

Reproduce: `make bench` (builds `build-bench/` in release mode first); `make soak` for the soak
section.

- Date: {now} (the whole run took {minutes:.1f} min)
- CPU: {info['cpu']}, {info['cores']} cores
- Debian {info['debian']}, kernel {info['kernel']}
- WebKitGTK {info['webkitgtk']}; {info['chromium']}
- GPU: {info['gpu']}

{table.markdown()}

## Every run

{runs_section(results)}
"""
    # The soak takes longer than a run of the bench: its last section stays.
    kept_soak = soak.kept_section(args.output)
    if kept_soak:
        document += "\n" + kept_soak + "\n"
    if args.notes and os.path.exists(args.notes):
        with open(args.notes) as f:
            document += "\n" + f.read()
    with open(args.output, "w") as f:
        f.write(document)
    print(f"\nwritten to {args.output} ({minutes:.1f} min)")


def main():
    global IDLE_SECONDS, IDLE_MINUTES
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the release build folder")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--output", default=os.path.join(ROOT, "BENCHMARKS.md"))
    parser.add_argument("--notes", default=os.path.join(HERE, "notes.md"),
                        help="text added after the table (what was measured and changed)")
    parser.add_argument("--idle-seconds", type=int, default=60, help=argparse.SUPPRESS)
    parser.add_argument("--idle-minutes", type=float, default=IDLE_MINUTES,
                        help="how long the idle programs are watched for CPU time and wake-ups")
    parser.add_argument("--programs", help="the programs to run, of ours,bare,chromium (and noext: ours without "
                                           "its web-process extension)")
    parser.add_argument("--phases", default="start,heavy,ringing,channel,idle",
                        help="the figures to measure, of start,heavy,ringing,channel,idle")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable for our program and the bare engine (to compare engine settings)")
    parser.add_argument("--raw", help="only measure, and write the runs as JSON to this file")
    parser.add_argument("--no-session-bus", action="store_true",
                        help="start the programs without a session bus (as the bed's tests do)")
    parser.add_argument("--other", metavar="PROGRAM",
                        help="with --raw: another build of our program (the bench's settings) taking its turn "
                             "beside the others, for a before and after")
    parser.add_argument("--soak-minutes", type=int, default=0,
                        help="run the soak alone for this long (programs by default ours,noext,bare,chromium) "
                             "and write its section of BENCHMARKS.md")
    parser.add_argument("--reload-seconds", type=int, default=60, help="how often the soak page reloads itself")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.programs:
        args.programs = "ours,noext,bare,chromium" if args.soak_minutes else "ours,bare,chromium"
    IDLE_SECONDS, IDLE_MINUTES = args.idle_seconds, args.idle_minutes
    if args.inside:
        inside(args)
    else:
        outside(args)


if __name__ == "__main__":
    main()
