"""The Debian package as a user gets it: made by CPack from this build,
unpacked with dpkg-deb into a folder of its own (nothing is installed on the
machine), checked as Debian's tools check it, and the unpacked program started
in the end-to-end bed."""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import urlsplit

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import bed  # noqa: E402

IDENTIFIER = "io.koriv.desktop.voip"
PROGRAM = "koriv-voip"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
EXTENSION = "koriv-host-extension.so"
# "شمارهٔ من"
TITLE = "\u0634\u0645\u0627\u0631\u0647\u0654 \u0645\u0646".encode()

LOOKUP_FIRST = "libkoriv-lookup-first.so"
VOICE = "libflite_cmu_time_awb.so.1"  # what LOOKUP_FIRST names
EXPECTED_FILES = {
    f"./usr/bin/{PROGRAM}",
    f"./usr/share/applications/{IDENTIFIER}.desktop",
    f"./usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
    f"./usr/share/man/man1/{PROGRAM}.1.gz",
    f"./usr/share/doc/{PROGRAM}/copyright",
    f"./usr/share/doc/{PROGRAM}/changelog.gz",
    f"./usr/{os.environ['KORIV_WEB_EXTENSIONS_DIR']}/{EXTENSION}",
    f"./usr/{os.environ['KORIV_LOOKUP_FIRST_DIR']}/{LOOKUP_FIRST}",
} | {f"./usr/share/icons/hicolor/{s}x{s}/apps/{IDENTIFIER}.png" for s in ICON_SIZES}


def run(*command, check=True):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def package_of(soname):
    """The installed package that ships a library of this machine's architecture."""
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    for folder in (f"/usr/lib/{multiarch}", f"/lib/{multiarch}"):
        found = subprocess.run(["dpkg-query", "-S", f"{folder}/{soname}"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        if found.returncode == 0:
            return found.stdout.split(":", 1)[0]
    raise AssertionError(f"no installed package ships {soname}")


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = os.environ.get("KORIV_BUILD_DIR")
        if not build:
            raise unittest.SkipTest("KORIV_BUILD_DIR is not set")
        cls.folder = tempfile.mkdtemp(prefix="koriv-package-")
        run("cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", cls.folder)
        packages = glob.glob(os.path.join(cls.folder, "*.deb"))
        assert len(packages) == 1, packages
        cls.deb = packages[0]
        cls.root = os.path.join(cls.folder, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name.lstrip("./"))

    def test_file_list(self):
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        files = {}
        for line in listing:
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if not mode.startswith("d"):
                files[name] = mode
        self.assertEqual(set(files), EXPECTED_FILES)
        for name, mode in files.items():
            self.assertEqual(mode, "-rwxr-xr-x" if name.endswith(f"/bin/{PROGRAM}") else "-rw-r--r--", name)
        for size in ICON_SIZES:
            self.assertEqual(png_size(self.path(f"usr/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png")),
                             (size, size))

    def test_fields(self):
        fields = {}
        for line in run("dpkg-deb", "-f", self.deb).splitlines():
            if line and not line.startswith(" "):
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        self.assertEqual(fields["Package"], PROGRAM)
        self.assertEqual(fields["Version"], os.environ["KORIV_VERSION"])
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertEqual(fields["Recommends"], "speech-dispatcher, xdg-utils")
        self.assertEqual(fields["Section"], "net")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        # Computed from the program's libraries, each with its lowest version,
        # under the names that this release gives their packages.
        depends = {d.split(" ")[0]: d for d in fields["Depends"].split(", ")}
        for library in ("libc.so.6", "libstdc++.so.6", "libgtk-3.so.0", "libwebkit2gtk-4.1.so.0"):
            self.assertIn(package_of(library), depends, fields["Depends"])
        self.assertRegex(depends[package_of("libc.so.6")], r"^\S+ \(>= [0-9.]+\)$")
        info = run("dpkg-deb", "-I", self.deb)
        self.assertIn("Description: desktop softphone for the Koriv VoIP panel\n", info)

    def test_every_library_named_is_used(self):
        # The dependencies come from the libraries that the files name: one named
        # but not used would still be a dependency, one that another release's
        # engine need not bring. The program's own library of names to search
        # first gives no symbols, by design, and nor need the library it names.
        for name in (f"usr/bin/{PROGRAM}", f"usr/{os.environ['KORIV_WEB_EXTENSIONS_DIR']}/{EXTENSION}",
                     f"usr/{os.environ['KORIV_LOOKUP_FIRST_DIR']}/{LOOKUP_FIRST}"):
            result = subprocess.run(["ldd", "-u", "-r", self.path(name)], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            unused = [line.strip() for line in result.stdout.splitlines()[1:] if line.strip()]
            self.assertEqual([u for u in unused if os.path.basename(u) not in (LOOKUP_FIRST, VOICE)], [],
                             f"{name}: {result.stdout}")

    def test_the_engines_self_binding_voice_is_searched_first(self):
        # Where this system's engine links the speech synthesiser's voice, the
        # unpacked program has it right after itself in its lookup scope.
        program = self.path(f"usr/bin/{PROGRAM}")
        engine = next(line.split("=>")[1].split()[0] for line in run("ldd", program).splitlines()
                      if "libwebkit2gtk-4.1.so" in line)
        if f"[{VOICE}]" not in run("readelf", "-d", engine):
            self.skipTest("this system's engine links no speech synthesiser")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([program], env=dict(env, LD_DEBUG="scopes"), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        scope = next(line for line in result.stdout.splitlines() if "scope 0:" in line).split("scope 0:")[1]
        names = [os.path.basename(path) for path in scope.split()]
        self.assertEqual(names[1], VOICE, names[:4])

    def test_metadata_validates(self):
        desktop = self.path(f"usr/share/applications/{IDENTIFIER}.desktop")
        metainfo = self.path(f"usr/share/metainfo/{IDENTIFIER}.metainfo.xml")
        self.assertEqual(run("desktop-file-validate", desktop).strip(), "")
        run("appstreamcli", "validate", "--no-net", metainfo)
        entry = desktop_entry(desktop)
        self.assertEqual(entry["Exec"], PROGRAM)
        self.assertEqual(entry["Icon"], IDENTIFIER)
        self.assertEqual(entry["Categories"], "Network;Telephony;")
        for key in ("Name[fa]", "Comment[fa]", "Keywords[fa]"):
            self.assertRegex(entry[key], "[\u0600-\u06ff]", key)

    def test_lintian_finds_no_errors(self):
        # Lintian's exit status also counts warnings; only errors fail here.
        output = run("lintian", "--tag-display-limit", "0", self.deb, check=False)
        errors = [line for line in output.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], output)

    def test_unpacked_program_shows_its_window(self):
        panel = os.environ.get("KORIV_PANEL_URL", "")
        host = urlsplit(panel).hostname if panel.startswith("http") else None
        with bed.Bed(hosts=[host] if host else None) as b:
            if host:
                b.page(panel, """<!doctype html><meta charset="utf-8"><title>panel</title>
<script src="/__e2e/koriv-e2e.js"></script><body><h1>panel</h1><script>
korivE2E.call('tts_available', {}, 5000).then((answer) => korivE2E.report('panel', answer));
</script>""")
            program = b.launch(self.path(f"usr/bin/{PROGRAM}"))
            window = program.wait_window()
            self.assertEqual(window.title_bytes(), TITLE)
            # The window groups with the launcher by its class, which is the
            # launcher's own name (as the app_id is on Wayland).
            entry = desktop_entry(self.path(f"usr/share/applications/{IDENTIFIER}.desktop"))
            self.assertEqual(entry["StartupWMClass"], IDENTIFIER)
            self.assertEqual(window.wm_class()[-1], entry["StartupWMClass"])
            self.assertIn((256, 256), window.icon_sizes())
            if host:
                # The shipped build's own panel host may call native commands,
                # through the extension that the package brings.
                self.assertEqual(b.wait_report("panel", timeout=20)["outcome"], "resolved")
                extension = self.path(f"usr/{os.environ['KORIV_WEB_EXTENSIONS_DIR']}/{EXTENSION}")
                self.assertEqual(program.web_process_maps(EXTENSION), {os.path.realpath(extension)})
            window.close()
            self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    bed.main()
