"""The self-updater in the real window when the disk or the update directory
changes under it: a full disk, the installer file or its directory removed or
replaced between chunks, and xdg-open missing at install.

Each test starts the panel program once. Its page fetches a list of steps
from the bed and runs them in order: update calls, and faults that the bed
itself brings about on disk before it answers. The page reports every
outcome; the test then checks them and the files."""

import base64
import errno
import json
import os
import shutil
import subprocess
import time
import unittest

import bed

PANEL = "https://app.koriv.test/app/voip?standalone=1"
MIB = 1 << 20

PAGE = """<!doctype html><meta charset="utf-8"><script src="/__e2e/koriv-e2e.js"></script>
<title>update faults</title><body><h1>update faults</h1><script>
(async () => {
  const steps = await (await fetch('/faults/steps')).json();
  const outcomes = [];
  for (const step of steps) {
    if (step.fault) {
      const answer = await fetch('/faults/do/' + step.fault);
      outcomes.push({ fault: step.fault, status: answer.status, text: await answer.text() });
    } else {
      outcomes.push(await korivE2E.call(step.call, step.args, 30000));
    }
  }
  await korivE2E.report('outcomes', outcomes);
})();
</script>"""


def begin(name, total):
    return {"call": "koriv_update_begin", "args": {"filename": name, "total": total}}


def chunk(data):
    return {"call": "koriv_update_chunk", "args": {"data": base64.b64encode(data).decode()}}


def install():
    return {"call": "koriv_update_install", "args": None}


def fault(name):
    return {"fault": name}


def resolved(value):
    return {"outcome": "resolved", "value": value}


def rejected(error):
    return {"outcome": "rejected", "error": error}


def done(name, text=""):
    return {"fault": name, "status": 200, "text": text}


def stand_in(marker, size):
    """A shell script that notes its start in `marker`, padded to `size`
    bytes with a comment the shell never reaches."""
    script = f'#!/bin/sh\necho "$0" > "{marker}"\nexit 0\n'.encode()
    return script + b"#" * (size - len(script))


class Steering:
    """Serves the steps of the running test and brings about its faults."""

    def __init__(self):
        self.steps = []
        self.faults = {}

    def __call__(self, request):
        path = request.path.split("?", 1)[0]
        if path == "/faults/steps":
            return bed.Response(json.dumps(self.steps), content_type="application/json")
        if path.startswith("/faults/do/"):
            try:
                text = self.faults[path[len("/faults/do/"):]]() or ""
                return bed.Response(text, content_type="text/plain")
            except Exception as error:  # reported to the page, and so to the test
                return bed.Response(repr(error), content_type="text/plain", status=500)
        return None


def setUpModule():
    global BED, STEERING
    BED = bed.Bed().start()
    STEERING = BED.handler(Steering())
    BED.page(PANEL, PAGE)


def tearDownModule():
    BED.stop()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


class UpdateFaults(unittest.TestCase):
    def run_steps(self, steps, faults, env=None, tmpdir=None):
        """Starts the program on these steps; the outcomes, the program and
        its update directory."""
        STEERING.steps, STEERING.faults = steps, faults
        env = dict(env or {})
        if tmpdir:
            env["TMPDIR"] = tmpdir
        program = BED.launch(bed.program("koriv-voip-e2e-panel"), env=env)
        count = len(BED.reports("outcomes")) + 1
        outcomes = BED.wait_report("outcomes", timeout=90, count=count)
        return outcomes, program

    def setUp(self):
        self.folder = os.path.join(BED.folder, self.id().rsplit(".", 1)[1])
        os.makedirs(self.folder)
        self.marker = os.path.join(self.folder, "started")

    def test_full_disk_fails_the_chunk_keeps_received_and_the_download_finishes_once_space_is_freed(self):
        # A small file system of its own for the program's temporary files.
        small = os.path.join(self.folder, "small")
        os.makedirs(small)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0700", "tmpfs", small], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=False)
        ballast = os.path.join(small, "ballast")
        path = os.path.join(small, "koriv-update", "Koriv-2.0-x86_64.AppImage")
        first, second = stand_in(self.marker, MIB), os.urandom(MIB)

        def fill():
            fd = os.open(ballast, os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while True:
                    os.write(fd, b"\0" * 65536)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise
            finally:
                os.close(fd)

        outcomes, program = self.run_steps(
            [begin("Koriv-2.0-x86_64.AppImage", 2 * MIB), chunk(first), fault("fill"), chunk(second),
             fault("size"), fault("free"), chunk(second), install()],
            {"fill": fill, "size": lambda: str(os.path.getsize(path)), "free": lambda: os.unlink(ballast)},
            tmpdir=small)

        self.assertEqual(outcomes, [
            resolved(path), resolved(MIB), done("fill"),
            rejected("No space left on device (os error 28)"),
            done("size", str(MIB)), done("free"),
            resolved(2 * MIB), resolved(path)])
        self.assertEqual(program.wait(10), 0, program.stderr())
        self.assertEqual(_read(path), first + second, "the file holds each chunk once")
        deadline = time.monotonic() + 5
        while not os.path.exists(self.marker) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.marker), "the installer did not start")

    def test_installer_file_removed_or_replaced_between_chunks(self):
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp, mode=0o700)
        update_dir = os.path.join(tmp, "koriv-update")
        first, second = stand_in(self.marker, 4096), os.urandom(4096)
        whole = len(first) + len(second)
        planted_marker = os.path.join(self.folder, "planted-started")
        planted = stand_in(planted_marker, whole)
        victim = os.path.join(self.folder, "victim")
        with open(victim, "wb") as f:
            f.write(b"victim")

        def plant(name):
            # Another file of the full size, renamed over the installer as an
            # account that can rename entries there would.
            def act():
                staged = os.path.join(update_dir, ".planted")
                with open(staged, "wb") as f:
                    f.write(planted)
                os.chmod(staged, 0o755)
                os.rename(staged, os.path.join(update_dir, name))
            return act

        def link(name):
            def act():
                os.unlink(os.path.join(update_dir, name))
                os.symlink(victim, os.path.join(update_dir, name))
            return act

        outcomes, program = self.run_steps(
            [begin("Koriv-removed.AppImage", whole), chunk(first), fault("remove"), chunk(second), install(),
             begin("Koriv-replaced.AppImage", whole), chunk(first), fault("plant-replaced"), chunk(second),
             install(),
             begin("Koriv-complete.AppImage", whole), chunk(first), chunk(second), fault("plant-complete"),
             install(),
             begin("Koriv-linked.AppImage", whole), chunk(first), fault("link"), chunk(second), install(),
             begin("Koriv_2.0_amd64.deb", whole), chunk(first), chunk(second), install()],
            {"remove": lambda: os.unlink(os.path.join(update_dir, "Koriv-removed.AppImage")),
             "plant-replaced": plant("Koriv-replaced.AppImage"),
             "plant-complete": plant("Koriv-complete.AppImage"),
             "link": link("Koriv-linked.AppImage")},
            # No xdg-open on PATH.
            env={"PATH": self.folder}, tmpdir=tmp)

        at = lambda name: os.path.join(update_dir, name)  # noqa: E731
        self.assertEqual(outcomes, [
            resolved(at("Koriv-removed.AppImage")), resolved(len(first)), done("remove"),
            rejected("No such file or directory (os error 2)"), rejected("incomplete download"),
            resolved(at("Koriv-replaced.AppImage")), resolved(len(first)), done("plant-replaced"),
            rejected("installer file replaced"), rejected("incomplete download"),
            resolved(at("Koriv-complete.AppImage")), resolved(len(first)), resolved(whole),
            done("plant-complete"), rejected("incomplete download"),
            resolved(at("Koriv-linked.AppImage")), resolved(len(first)), done("link"),
            rejected("Too many levels of symbolic links (os error 40)"), rejected("incomplete download"),
            resolved(at("Koriv_2.0_amd64.deb")), resolved(len(first)), resolved(whole),
            rejected("No such file or directory (os error 2)"),
        ])
        for name in ("Koriv-replaced.AppImage", "Koriv-complete.AppImage"):
            self.assertEqual(_read(at(name)), planted, f"{name}: the planted file was written to")
        self.assertEqual(_read(victim), b"victim")
        time.sleep(1.2)  # past the delay after which a started install would end us
        self.assertTrue(program.running(), "xdg-open missing must not end the program: " + program.stderr())
        self.assertFalse(os.path.exists(planted_marker), "a planted file was started")
        self.assertFalse(os.path.exists(self.marker), "an installer was started")

    def test_update_directory_removed_or_replaced_between_chunks(self):
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp, mode=0o700)
        update_dir = os.path.join(tmp, "koriv-update")
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere, mode=0o700)
        first, second = stand_in(self.marker, 4096), os.urandom(4096)
        whole = len(first) + len(second)
        planted_marker = os.path.join(self.folder, "planted-started")
        planted = stand_in(planted_marker, whole)
        name = "Koriv-2.0-x86_64.AppImage"
        path = os.path.join(update_dir, name)

        def swap_directory():
            # A directory of our own in its place, holding a planted file of
            # the same name and size.
            os.rename(update_dir, update_dir + ".away")
            os.mkdir(update_dir, 0o700)
            with open(path, "wb") as f:
                f.write(planted)
            os.chmod(path, 0o755)

        def link_directory():
            with open(os.path.join(elsewhere, name), "wb") as f:
                f.write(planted)
            os.rename(update_dir, update_dir + ".away2")
            os.symlink(elsewhere, update_dir)

        outcomes, program = self.run_steps(
            [begin(name, whole), chunk(first), fault("remove"), chunk(second), install(),
             begin(name, whole), chunk(first), chunk(second), fault("swap"), chunk(second), install(),
             begin(name, whole), chunk(first), fault("link"), chunk(second), install(),
             begin(name, whole)],
            {"remove": lambda: shutil.rmtree(update_dir), "swap": swap_directory, "link": link_directory},
            tmpdir=tmp)

        self.assertEqual(outcomes, [
            resolved(path), resolved(len(first)), done("remove"),
            rejected("No such file or directory (os error 2)"), rejected("incomplete download"),
            resolved(path), resolved(len(first)), resolved(whole), done("swap"),
            rejected("installer file replaced"), rejected("incomplete download"),
            resolved(path), resolved(len(first)), done("link"),
            rejected("installer file replaced"), rejected("incomplete download"),
            rejected("unsafe update directory"),
        ])
        self.assertEqual(_read(update_dir + ".away/" + name), first + second, "the download stayed whole")
        self.assertEqual(_read(update_dir + ".away2/" + name), first, "only the chunk before the link")
        self.assertEqual(_read(os.path.join(elsewhere, name)), planted)
        time.sleep(1.2)
        self.assertTrue(program.running(), program.stderr())
        self.assertFalse(os.path.exists(planted_marker), "a planted file was started")
        self.assertFalse(os.path.exists(self.marker), "an installer was started")
        program.stop()


if __name__ == "__main__":
    bed.main()
