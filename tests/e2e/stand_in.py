"""Recording stand-ins for outside programs, and ways for a test to steer
several programs of its own at once.

A stand-in is a /bin/sh script that appends each run's arguments, one per
line, then a separator line, to a log. Pages wait for its runs through
/__stand-in/<key>/records?count=N, which answers with the runs as a JSON list
once there are at least N of them (or after a few seconds with what there is),
so a page can go on only after a started process has really run; a page lets a
waiting stand-in go on through /__stand-in/<key>/release.
"""

import json
import os
import shutil
import stat
import tempfile
import threading
import time
from urllib.parse import parse_qs

import bed

SEPARATOR = "@@end of run@@"


class RecordingStandIn:
    """A script named `name` that records its runs; install() puts it into
    `folder` (a folder of its own by default, for path_prepend).

    `then` is shell text that each run goes on with once it has recorded
    itself and its pid (pids()); in it, $dir is the stand-in's own folder,
    where release() makes the file "release"."""

    def __init__(self, test_bed, key, name="spd-say", folder=None, then=""):
        self.key, self.name, self.then = key, name, then
        self.base = os.path.join(test_bed.folder, "stand-in-" + key)
        os.makedirs(self.base)
        self.log = os.path.join(self.base, "runs.log")
        self.pid_log = os.path.join(self.base, "pids.log")
        self.folder = folder or os.path.join(self.base, "bin")
        os.makedirs(self.folder, exist_ok=True)
        open(self.log, "w").close()
        open(self.pid_log, "w").close()

    def install(self):
        # One printf per run: each run is a single append, whole, its pid
        # first, so that runs can also be put in the order they were started.
        script = ("#!/bin/sh\n"
                  f"dir='{self.base}'\n"
                  "record=''\n"
                  "for argument in \"$@\"; do record=\"$record$argument\n\"; done\n"
                  f"printf '%s\\n' $$ >> '{self.pid_log}'\n"
                  f"printf '%s\\n%s%s\\n' $$ \"$record\" '{SEPARATOR}' >> '{self.log}'\n"
                  f"{self.then}\n")
        path = os.path.join(self.folder, self.name)
        with open(path + ".new", "w") as f:
            f.write(script)
        os.chmod(path + ".new", stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
        os.rename(path + ".new", path)
        return self

    def _recorded(self):
        """Every run so far as (pid, arguments), in the order they recorded
        themselves."""
        with open(self.log, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        found, current = [], []
        for line in lines:
            if line == SEPARATOR:
                found.append((int(current[0]), current[1:]))
                current = []
            else:
                current.append(line)
        return found

    def runs(self):
        """Every run so far, each the list of its arguments."""
        return [arguments for _, arguments in self._recorded()]

    def runs_by_start(self):
        """The runs in the order the program started them: runs started
        without being waited for may record themselves in any order, but the
        bed's pid namespace hands out pids in turn."""
        return [arguments for _, arguments in sorted(self._recorded())]

    def pids(self):
        """The process id of every run so far (and of anything `then` added)."""
        with open(self.pid_log) as f:
            return [int(line) for line in f.read().split()]

    def release(self):
        open(os.path.join(self.base, "release"), "w").close()

    def wait_runs(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.runs()) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.runs()


def serve(test_bed, *stand_ins):
    """Pages may wait for a stand-in's runs (records?count=N) and have a
    stand-in installed while their program runs (install)."""
    by_key = {s.key: s for s in stand_ins}

    def answer(request):
        path, _, query = request.path.partition("?")
        parts = path.split("/")
        if len(parts) != 4 or parts[1] != "__stand-in" or parts[2] not in by_key:
            return None
        stand_in = by_key[parts[2]]
        if parts[3] == "records":
            count = int(parse_qs(query).get("count", ["0"])[0])
            return bed.Response(json.dumps(stand_in.wait_runs(count)), content_type="application/json")
        if parts[3] == "install":
            stand_in.install()
            return bed.Response("installed", content_type="text/plain")
        if parts[3] == "release":
            stand_in.release()
            return bed.Response("released", content_type="text/plain")
        return None

    test_bed.handler(answer)


class PanelDispatch:
    """Every program of a test starts on the same panel address; this sends
    each one on to a start page of its own. launch() starts a program and
    returns once its panel request has been sent on."""

    def __init__(self, test_bed, panel="https://app.koriv.test/app/voip?standalone=1"):
        self.bed, self.panel = test_bed, panel
        self._lock = threading.Lock()
        self._next = None
        self._taken = threading.Event()
        test_bed.handler(self._answer)

    def _answer(self, request):
        if request.url != self.panel:
            return None
        with self._lock:
            start, self._next = self._next, None
        if start is None:
            return bed.Response("no program is waiting for a start page", content_type="text/plain", status=500)
        self._taken.set()
        return bed.Response(b"", status=303, headers={"Location": start})

    def launch(self, start, timeout=20.0, path=None, **options):
        """path: another build of the panel program than the tests' own."""
        with self._lock:
            self._next = start
            self._taken.clear()
        program = self.bed.launch(path or bed.program("koriv-voip-e2e-panel"), **options)
        if not self._taken.wait(timeout):
            raise AssertionError(f"the program did not ask for the panel within {timeout} s; "
                                 f"{self.bed.diagnostics()}")
        return program


def path_without(test_bed, program_name, keep=("which", "sh")):
    """A search path of one new folder that holds only links to `keep`,
    so that `program_name` is found nowhere on it."""
    folder = tempfile.mkdtemp(prefix="path-", dir=test_bed.folder)
    for name in keep:
        found = shutil.which(name)
        if not found:
            raise AssertionError(f"{name} is not installed")
        os.symlink(found, os.path.join(folder, name))
    assert not os.path.exists(os.path.join(folder, program_name))
    return folder
