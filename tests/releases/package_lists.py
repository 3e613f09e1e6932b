#!/usr/bin/python3
"""The package and the package list against the package lists of Debian 12
and 13, as apt sees them on an empty system: no root, no chroot, apt with
lists, a cache and an empty status file of its own (nothing is installed).

- every name of tools/debian-packages.txt exists there and installs;
- the package installs, and brings nothing that the engine's own package
  (libwebkit2gtk-4.1-0) does not already bring.

    tests/releases/package_lists.py PACKAGE.deb [--folder FOLDER]

The lists are kept in FOLDER (default: beside the package) and refreshed at
every run.
"""

import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ENGINE = "libwebkit2gtk-4.1-0"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
RELEASES = {"Debian 12": "bookworm", "Debian 13": "trixie"}


def package_list():
    with open(os.path.join(ROOT, "tools", "debian-packages.txt")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


class Apt:
    """apt-get and its state in a folder of their own, for one release."""

    def __init__(self, folder, release, mirror, security_mirror):
        self.folder = folder
        for sub in ("lists/partial", "cache/archives/partial", "sources.list.d", "preferences.d"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        sources = os.path.join(folder, "sources.list")
        with open(sources, "w") as f:
            for uri, suite in ((mirror, release), (mirror, f"{release}-updates"),
                               (security_mirror, f"{release}-security")):
                f.write(f"deb [signed-by={KEYRING}] {uri} {suite} main\n")
        status = os.path.join(folder, "status")
        open(status, "w").close()
        architecture = subprocess.run(["dpkg", "--print-architecture"], check=True, stdout=subprocess.PIPE,
                                      text=True).stdout.strip()
        self.options = []
        for name, value in (
                ("Dir::State::Lists", os.path.join(folder, "lists")),
                ("Dir::State::status", status),
                ("Dir::Cache", os.path.join(folder, "cache")),
                ("Dir::Etc::SourceList", sources),
                ("Dir::Etc::SourceParts", os.path.join(folder, "sources.list.d")),
                ("Dir::Etc::PreferencesParts", os.path.join(folder, "preferences.d")),
                ("Dir::Etc::Preferences", os.path.join(folder, "preferences")),
                ("APT::Architecture", architecture),
                ("APT::Architectures", architecture),
                ("APT::Install-Recommends", "false"),
                ("Acquire::Languages", "none"),
                ("Acquire::Retries", "5"),
                ("Dir::Cache::pkgcache", os.path.join(folder, "cache", "pkgcache.bin")),
                ("Dir::Cache::srcpkgcache", os.path.join(folder, "cache", "srcpkgcache.bin"))):
            self.options += ["-o", f"{name}={value}"]
        if os.geteuid() == 0:
            # The private folder need not be readable by apt's download user.
            self.options += ["-o", "APT::Sandbox::User=root"]

    def run(self, *args):
        return subprocess.run(["apt-get", "-q", *self.options, *args], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, env={**os.environ, "LC_ALL": "C.UTF-8"})

    def update(self):
        result = self.run("update")
        # apt leaves out an index that it could not fetch and still succeeds.
        if result.returncode != 0 or re.search(r"^(W: Failed to fetch|W: Some index files|E: )", result.stdout,
                                                re.MULTILINE):
            raise SystemExit(f"apt-get update failed:\n{result.stdout}")

    def installs(self, *names):
        """The packages that installing these on an empty system brings, or the reason it cannot.
        Resolved only (--print-uris stops before anything is fetched, and dpkg is
        out of reach): a simulated installation would also order the steps, for
        several seconds."""
        result = self.run("install", "--print-uris", "--yes", "-o", "Dir::Bin::dpkg=/bin/false", *names)
        if result.returncode != 0:
            return None, result.stdout
        block = re.search(r"^The following NEW packages will be installed:\n((?:  .*\n)+)", result.stdout,
                          re.MULTILINE)
        return set(block.group(1).split()) if block else set(), result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("package")
    parser.add_argument("--folder")
    parser.add_argument("--mirror", default=os.environ.get("DEBIAN_MIRROR", "http://deb.debian.org/debian"))
    parser.add_argument("--security-mirror",
                        default=os.environ.get("DEBIAN_SECURITY_MIRROR", "http://deb.debian.org/debian-security"))
    args = parser.parse_args()
    package = os.path.abspath(args.package)
    folder = os.path.abspath(args.folder or os.path.join(os.path.dirname(package), "release-lists"))
    name = subprocess.run(["dpkg-deb", "-f", package, "Package"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    names = package_list()

    failures = []
    for title, release in RELEASES.items():
        apt = Apt(os.path.join(folder, release), release, args.mirror, args.security_mirror)
        apt.update()
        listed, output = apt.installs(*names)
        if listed is None:
            failures.append(f"{title}: tools/debian-packages.txt does not install:\n{output}")
        else:
            print(f"{title}: the {len(names)} names of tools/debian-packages.txt install ({len(listed)} packages)")
        engine, output = apt.installs(ENGINE)
        if engine is None:
            failures.append(f"{title}: {ENGINE} does not install:\n{output}")
            continue
        ours, output = apt.installs(package)
        if ours is None:
            failures.append(f"{title}: {os.path.basename(package)} does not install:\n{output}")
            continue
        extra = sorted(ours - engine - {name})
        if extra:
            failures.append(f"{title}: {name} brings what {ENGINE} does not: {', '.join(extra)}")
        else:
            print(f"{title}: {name} installs, with nothing that {ENGINE} does not bring ({len(ours)} packages)")
    for failure in failures:
        print("FAILED: " + failure, file=sys.stderr)
    print(f"{len(RELEASES) * 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
