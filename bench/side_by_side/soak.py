"""The soak (`make soak`): the reloading panel for many minutes in every
program at once, and each process's memory over that time.

Every program runs the soak page (pages.py: a native call every second, a
notification every ten seconds, a reload every minute) side by side with the
others in the same bed. Every sample reads each process's RSS and
anon+shmem PSS (`Pss_Anon + Pss_Shmem`, which other programs on the machine do
not move), summed by the part of the program it plays: the UI (the program
itself, chromium's browser process), the web process (chromium's renderer)
and the network process (chromium's network service); the rest (chromium's
GPU process, zygotes and crash handler) counts as "other". Growth is the slope
of a least-squares line through the samples, in MiB an hour.
"""

import os
import time

ROLES = ("ui", "web", "network", "other")
ROLE_NAMES = {"ui": "UI", "web": "web", "network": "network", "other": "other"}
SAMPLE_SECONDS = 15
KIB = 1024
MARK_BEGIN = "<!-- soak: written by `make soak` -->"
MARK_END = "<!-- end of soak -->"


def role_of(pid, root_pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        # Chromium's children rewrite their command line as one string.
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            command = f.read()
    except OSError:
        return None
    if name.startswith("WebKitWebProces") or b"--type=renderer" in command:
        return "web"
    if name.startswith("WebKitNetworkPr") or b"network.mojom.NetworkService" in command:
        return "network"
    return "ui" if pid == root_pid else "other"


def memory_by_role(launched, memory_of, processes_of):
    """{role: (RSS, anon+shmem PSS)} in KiB for one started program."""
    found = {}
    for pid in processes_of(launched.program.pid, launched.home):
        role = role_of(pid, launched.program.pid)
        if role is None:
            continue
        rss, anon_shmem = memory_of([pid])
        old = found.get(role, (0, 0))
        found[role] = (old[0] + rss, old[1] + anon_shmem)
    return found


def slope_per_hour(points):
    """The least-squares slope of [(seconds, MiB)], in MiB an hour."""
    if len(points) < 2:
        return None
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_v = sum(v for _, v in points) / n
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return None
    return sum((t - mean_t) * (v - mean_v) for t, v in points) / spread * 3600


def run(side_by_side, minutes, memory_of, processes_of):
    """Starts each program in turn, then samples them all for minutes.

    Returns {kind: {"samples": [[seconds, {role: [rss, pss]}], ...],
    "totals": the page's last report}}."""
    bed = side_by_side.bed
    side_by_side.mode = "soak"
    running, tabs = [], {}
    try:
        for kind in side_by_side.kinds:
            known = {report["data"]["id"] for report in bed.reports("soak")}
            count = len(bed.reports("soak"))
            launched = side_by_side.launch(kind)
            # The first report of a tab not seen before is this program's.
            while True:
                count += 1
                data = bed.wait_report("soak", timeout=60, count=count)
                if data["id"] not in known:
                    break
            tabs[data["id"]] = kind
            running.append(launched)
        print(f"  {len(running)} programs reloading; sampling for {minutes} min", flush=True)
        started = time.monotonic()
        samples = {launched.kind: [] for launched in running}
        while True:
            at = time.monotonic() - started
            for launched in running:
                roles = memory_by_role(launched, memory_of, processes_of)
                samples[launched.kind].append([at, {role: list(value) for role, value in roles.items()}])
            if at >= minutes * 60:
                break
            if int(at) % 300 < SAMPLE_SECONDS:
                print(f"  soak: {at / 60:.0f} of {minutes} min", flush=True)
            time.sleep(max(0.0, started + at + SAMPLE_SECONDS - time.monotonic()))
        results = {kind: {"samples": values, "totals": None} for kind, values in samples.items()}
        for report in bed.reports("soak"):
            kind = tabs.get(report["data"]["id"])
            if kind:
                results[kind]["totals"] = report["data"]
        return results
    finally:
        for launched in running:
            launched.stop()


def growth(samples, role, index, since=60.0):
    """(value at the first sample after `since` seconds, at the last, MiB/h
    over those samples) of one role's figure (0: RSS, 1: anon+shmem PSS)."""
    points = [(at, roles[role][index] / KIB) for at, roles in samples if at >= since and role in roles]
    if not points:
        return None, None, None
    return points[0][1], points[-1][1], slope_per_hour(points)


def section(results, names, minutes, reload_seconds, date, load):
    """The soak's section of BENCHMARKS.md."""
    lines = [MARK_BEGIN, "", f"## Soak: {minutes} minutes of the reloading panel", "",
             f"`make soak SOAK_MINUTES={minutes}` on {date}: every program at once in one bed, each "
             f"loading the soak page (a native call every second, a notification every 10 s, a reload "
             f"every {reload_seconds} s); memory sampled every {SAMPLE_SECONDS} s. Growth is the slope of "
             "a least-squares line through the samples from the first minute on, and through the second "
             f"half alone. {load}", "",
             "| Program | Process | anon+shmem PSS, MiB (1 min → end) | MiB/h | MiB/h, 2nd half "
             "| RSS, MiB (1 min → end) | RSS MiB/h |", "|---|---|---|---|---|---|---|"]
    for kind, result in results.items():
        samples = result["samples"]
        half = samples[-1][0] / 2 if samples else 0
        for role in ROLES:
            first, last, per_hour = growth(samples, role, 1)
            if first is None:
                continue
            _, _, late = growth(samples, role, 1, since=max(60.0, half))
            rss_first, rss_last, rss_per_hour = growth(samples, role, 0)
            lines.append(f"| {names[kind]} | {ROLE_NAMES[role]} | {first:.1f} → {last:.1f} | {per_hour:+.1f} | "
                         f"{late:+.1f} | {rss_first:.0f} → {rss_last:.0f} | {rss_per_hour:+.1f} |")
    lines += ["", "| Program | Documents | Calls sent | Answered | Failed | Notifications |", "|---|---|---|---|---|---|"]
    for kind, result in results.items():
        totals = result["totals"] or {}
        lines.append(f"| {names[kind]} | {totals.get('documents', '—')} | {totals.get('sent', '—')} | "
                     f"{totals.get('answered', '—')} | {totals.get('failed', '—')} | {totals.get('notified', '—')} |")
    lines += ["", MARK_END]
    return "\n".join(lines)


def kept_section(path):
    """The soak section of an earlier BENCHMARKS.md, for `make bench` to keep."""
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        text = f.read()
    begin, end = text.find(MARK_BEGIN), text.find(MARK_END)
    if begin < 0 or end < begin:
        return ""
    return text[begin:end + len(MARK_END)]


def write_section(path, text):
    """Puts the soak section into BENCHMARKS.md in place of an earlier one,
    or before the notes when there was none."""
    document = ""
    if os.path.exists(path):
        with open(path) as f:
            document = f.read()
    old = kept_section(path)
    if old:
        document = document.replace(old, text)
    else:
        at = document.find("\n## Where the time goes")
        document = (document + "\n" + text + "\n") if at < 0 else (document[:at] + "\n" + text + "\n" + document[at:])
    with open(path, "w") as f:
        f.write(document)
