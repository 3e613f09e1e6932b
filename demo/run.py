#!/usr/bin/env python3
"""make demo: the demo build of the program, on your own display, on a demo
panel that this script serves over https on loopback.

Everything runs in private namespaces that end with the demo: a network of
its own (loopback only, so nothing leaves the machine and port 443 is ours),
and a mount namespace in which a hosts file and a CA bundle that also trusts
this run's own CA are bind-mounted over the system's. The program reaches
your display through the X socket file in /tmp/.X11-unix (or the Wayland
socket in XDG_RUNTIME_DIR), which a new network namespace does not hide; only
the abstract X socket and TCP displays stay outside, so a display such as
"localhost:10" (ssh -X) cannot be used.

Usage: demo/run.py PROGRAM
"""

import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The demo build's domains (see CMakeLists.txt here).
DEMO_HOST = "demo.koriv.test"
# A page of another host, to show how the program answers an outside page.
OUTSIDE_HOST = "elsewhere.test"
INSTALLER = "Koriv-Demo-Installer-x86_64.AppImage"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
INSIDE = "KORIV_DEMO_INSIDE"


def say(text):
    print(f"demo: {text}", flush=True)


def enter_namespaces():
    display = os.environ.get("DISPLAY", "")
    if not display and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit("demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)")
    if display and not display.startswith(":") and not os.environ.get("WAYLAND_DISPLAY"):
        sys.exit(f"demo: DISPLAY={display} is reached over the network, which the demo's private "
                 "network cannot reach; run it on a local display")
    command = ["unshare", "--net", "--mount", "--propagation", "private",
               "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    env = dict(os.environ, **{INSIDE: "1"})
    # X clients look for ~/.Xauthority when XAUTHORITY is not set; HOME stays,
    # but say it outright so that nothing below can lose it.
    xauthority = os.path.expanduser("~/.Xauthority")
    if "XAUTHORITY" not in env and os.path.exists(xauthority):
        env["XAUTHORITY"] = xauthority
    result = subprocess.call(command + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env)
    sys.exit(result)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def set_up_network(folder):
    run("ip", "link", "set", "lo", "up")
    # Without an address other than loopback, getaddrinfo's address check
    # skips /etc/hosts; a veth pair with a link-local address gives it one.
    run("ip", "link", "add", "kd0", "type", "veth", "peer", "name", "kd1")
    run("ip", "addr", "add", "169.254.78.1/16", "dev", "kd0")
    run("ip", "link", "set", "kd0", "up")
    run("ip", "link", "set", "kd1", "up")
    hosts = os.path.join(folder, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost {DEMO_HOST} {OUTSIDE_HOST}\n::1 localhost\n")
    run("mount", "--bind", hosts, "/etc/hosts")


def make_certificate(folder):
    """A CA made for this run, trusted in this mount namespace only."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "1",
        "-subj", "/CN=Koriv demo CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={DEMO_HOST}")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                f"extendedKeyUsage=serverAuth\nsubjectAltName=DNS:{DEMO_HOST},DNS:{OUTSIDE_HOST}\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
        "-days", "1", "-extfile", ext, "-out", crt)
    bundle = os.path.join(folder, "ca-certificates.crt")
    with open(CA_BUNDLE) as system, open(ca_crt) as ours, open(bundle, "w") as out:
        out.write(system.read().rstrip("\n") + "\n" + ours.read())
    run("mount", "--bind", bundle, CA_BUNDLE)
    return crt, key


def demo_installer():
    """A shell script that only leaves a note beside itself, padded to a few
    MiB so that the progress bar has something to show."""
    # The program starts it through its open descriptor, so $0 is a
    # /dev/fd link that leads to the file.
    script = (
        "#!/bin/sh\n"
        "# Koriv demo installer: installs nothing.\n"
        'date > "$(readlink -f "$0").ran"\n'
        "exit 0\n"
    ).encode()
    padding = bytes((i * 7 + 3) & 0xFF for i in range(1 << 16))
    return script + b"#" + padding * 96


class Handler(BaseHTTPRequestHandler):
    server_version = "KorivDemo"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        host = (self.headers.get("Host") or "").split(":")[0]
        if path == "/demo/icon.png":
            self.answer(self.server.files["icon"], "image/png")
        elif path == f"/demo/{INSTALLER}":
            self.answer(self.server.files["installer"], "application/octet-stream")
        elif host in (DEMO_HOST, OUTSIDE_HOST) and path in ("/", "/app/voip"):
            self.answer(self.server.files["panel"], "text/html; charset=utf-8")
        else:
            self.answer(b"not found", "text/plain", status=404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if self.path == "/demo/status":
            try:
                self.server.on_status(json.loads(body))
            except ValueError:
                pass
        self.answer(b"", "text/plain", status=204)

    def answer(self, body, content_type, status=200):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass


def on_status(status):
    if "spoke" in status:
        outcome = f"refused: {status['error']}" if "error" in status else "speaking"
        say(f"the page asked for speech in \"{status['spoke']}\": {outcome}")
    elif "downloaded" in status:
        say(f"the page sent the installer ({status['downloaded']} bytes); the program reported "
            f"{status['events']} progress events, the last at {status['percent']}")
    elif "installing" in status:
        say(f"the program starts the installer {status['installing']}")
    elif "refused" in status:
        say(f"the page was refused native access: {status['refused']}")
    elif status.get("speech"):
        say("panel ready; native speech is available (speech-dispatcher)")
    else:
        say("panel ready; native speech is not available: install speech-dispatcher to hear it")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    program = os.path.abspath(sys.argv[1])
    if os.environ.get(INSIDE) != "1":
        enter_namespaces()

    folder = tempfile.mkdtemp(prefix="koriv-demo-")
    try:
        set_up_network(folder)
        crt, key = make_certificate(folder)
        with open(os.path.join(HERE, "panel.html"), "rb") as f:
            panel = f.read()
        with open(os.path.join(ROOT, "icons", "128x128.png"), "rb") as f:
            icon = f.read()
        server = Server(("127.0.0.1", 443), Handler)
        server.files = {"panel": panel, "icon": icon, "installer": demo_installer()}
        server.on_status = on_status
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(crt, key)
        server.socket = tls.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        # The program's data, settings and downloads stay in the demo's folder.
        home = os.path.join(folder, "home")
        for sub in ("data", "cache", "tmp"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=os.path.join(home, "tmp"),
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        env.pop(INSIDE, None)
        say(f"opening https://{DEMO_HOST}/app/voip?standalone=1 (close the window to end the demo)")
        status = subprocess.call([program], env=env)
        ran = os.path.join(home, "tmp", "koriv-update", INSTALLER + ".ran")
        if os.path.exists(ran):
            say("the demo installer ran (it installs nothing) and the program closed itself to make "
                "way for it, as it does for a real update")
        say(f"the program ended with status {status}")
        return 0 if status == 0 else 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
