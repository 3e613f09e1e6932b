"""The end-to-end test bed: the real program under Xvfb and openbox, loading
pages from a test server over https on loopback, in private namespaces.

A test file calls bed.main() instead of unittest.main(). That re-runs the file
under unshare (new network, mount and pid namespaces), so the hosts file, the
CA bundle, the servers on ports 80 and 443 and the X display exist only for
this run and vanish with it; nothing on the machine changes, and the program
trusts the test CA only inside the namespace.

See README.md in this folder for the API.
"""

import base64
import json
import os
import re
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES_DIR = os.path.join(HERE, "pages")

# Names that resolve to 127.0.0.1 inside the bed and that the server
# certificate covers.
TEST_HOSTS = [
    "app.koriv.test",
    "koriv.test",
    "other.koriv.test",
    "a.b.koriv.test",
    "evil.test",
    "koriv.test.evil.test",
    "appkoriv.test",
]

_INSIDE = "KORIV_E2E_INSIDE"
_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def programs_dir():
    """The folder of the program variants built for these tests."""
    path = os.environ.get("KORIV_E2E_PROGRAMS")
    if not path:
        raise unittest.SkipTest("KORIV_E2E_PROGRAMS is not set")
    return path


def program(name):
    """Full path of a program variant (e.g. "koriv-voip-e2e-panel")."""
    path = os.path.join(programs_dir(), name)
    if not os.access(path, os.X_OK):
        raise AssertionError(f"program {path} is not built")
    return path


# ---------------------------------------------------------------------------
# Namespaces


def main():
    """Entry point of a test file: enter the namespaces, then run unittest."""
    enter_namespaces()
    unittest.main(module="__main__")


def enter_namespaces():
    """Re-runs the calling script in the bed's namespaces (returning there)."""
    if os.environ.get(_INSIDE) != "1":
        _reexec_in_namespaces()
    _set_up_namespace()


def _reexec_in_namespaces():
    command = ["unshare", "--net", "--mount", "--propagation", "private",
               "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    env = dict(os.environ, **{_INSIDE: "1"})
    command += [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:]
    # The pid namespace ends with its first process: whatever the tests leave
    # behind (Xvfb, web processes) is killed with it.
    sys.exit(subprocess.call(command, env=env))


def _run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def _set_up_namespace():
    _run("ip", "link", "set", "lo", "up")
    # getaddrinfo's address-configured check finds nothing usable on a
    # loopback-only namespace, so /etc/hosts would not be consulted.
    _run("ip", "link", "add", "k0", "type", "veth", "peer", "name", "k1")
    _run("ip", "addr", "add", "169.254.77.1/16", "dev", "k0")
    _run("ip", "link", "set", "k0", "up")
    _run("ip", "link", "set", "k1", "up")
    # A private /tmp keeps Xvfb's lock and socket files (and the program's
    # temporary files) out of the machine's /tmp, unless the build itself
    # lives there.
    paths = [HERE, os.environ.get("KORIV_E2E_PROGRAMS", ""), os.environ.get("KORIV_E2E_SHIPPED", "")]
    if not any(os.path.realpath(p).startswith("/tmp/") for p in paths if p):
        _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp")
    else:
        # Xvfb's display lock in a shared /tmp holds a pid of its own pid
        # namespace, which the beds beside it take for a dead one: two beds
        # may get the same display number, and the socket files must not be
        # shared (a client in a namespace of its own, as the demo's, reaches
        # the display only through its file).
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        _run("mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix")
    # Xvfb compiles its keymap to /var/lib/xkb/server-<display>.xkm; with a
    # private /tmp every bed gets display :0, so beds running side by side
    # would overwrite each other's keymap file there.
    if os.path.isdir("/var/lib/xkb"):
        _run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/lib/xkb")


# ---------------------------------------------------------------------------
# Certificates


def _make_certificates(folder, hosts):
    """A throw-away CA and a server certificate for every test host."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _quiet("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "2",
           "-subj", "/CN=Koriv end-to-end test CA",
           "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _quiet("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", f"/CN={hosts[0]}")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    _quiet("openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
           "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", crt)
    return ca_crt, crt, key


def _quiet(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# The test server


class Request:
    """One request the server received; peer is the address it came from."""

    def __init__(self, scheme, method, host, path, headers, body, peer="127.0.0.1"):
        self.scheme, self.method, self.host = scheme, method, host
        self.path, self.headers, self.body, self.peer = path, headers, body, peer

    @property
    def url(self):
        return f"{self.scheme}://{self.host}{self.path}"

    def __repr__(self):
        return f"<{self.method} {self.url}>"


class Response:
    """cut_after: send only that many bytes of the body, then hang up (a
    transfer that breaks part-way), after hold seconds with the connection
    still open (a transfer that stalls)."""

    def __init__(self, body, content_type="text/html; charset=utf-8", status=200, headers=None, delay=0.0,
                 cut_after=None, hold=0.0):
        self.body = body.encode() if isinstance(body, str) else body
        self.content_type, self.status = content_type, status
        self.headers, self.delay = dict(headers or {}), delay
        self.cut_after, self.hold = cut_after, hold


class HeldRequests:
    """A request handler (for Bed.handler) that answers requests for `url`
    with `body` only after `delay` seconds: every one, or with first_only the
    first alone, later ones going on as usual. `times` gets the time of each
    request for `url`."""

    def __init__(self, url, body, delay, first_only=False):
        self.url, self.body, self.delay, self.first_only = url, body, delay, first_only
        self.times = []

    def __call__(self, request):
        if request.url != self.url:
            return None
        self.times.append(time.monotonic())
        if self.first_only and len(self.times) > 1:
            return None
        return Response(self.body, delay=self.delay)


class _Handler(BaseHTTPRequestHandler):
    server_version = "KorivE2E"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self._answer()

    def do_POST(self):
        self._answer()

    def do_OPTIONS(self):
        self._answer()

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        host = (self.headers.get("Host") or "").split(":")[0]
        request = Request(self.server.scheme, self.command, host, self.path, dict(self.headers), body,
                          self.client_address[0])
        response = self.server.bed._respond(request)
        if response.delay:
            time.sleep(response.delay)
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        # Nothing is cached unless the response says how.
        if not any(name.lower() == "cache-control" for name in response.headers):
            self.send_header("Cache-Control", "no-store")
        self.send_header("Connection", "close")
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(response.body if response.cut_after is None else response.body[:response.cut_after])
            if response.hold:
                self.wfile.flush()
                time.sleep(response.hold)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, scheme, bed, tls=None):
        super().__init__(("127.0.0.1", port), _Handler)
        self.scheme, self.bed, self.tls = scheme, bed, tls

    def handle_error(self, request, client_address):
        # The web view drops connections it no longer needs (a page that
        # navigated away); that is not the test's concern.
        pass

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so one slow client
        # cannot stall the others.
        if self.tls is None:
            return super().finish_request(request, client_address)
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        finally:
            request.close()


# ---------------------------------------------------------------------------
# A company proxy


class Proxy(socketserver.ThreadingTCPServer):
    """An HTTP proxy on loopback that asks for a Basic login (407 with
    Proxy-Authenticate) before it passes anything on: CONNECT tunnels and
    plain http requests, to the names of the bed's hosts file. It connects
    from an address of its own (`address`), so a request that a server
    receives from anywhere else did not come through it. `attempts` lists
    each request it got as (method, target, login given or None, let through)."""

    address = "127.0.0.2"
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port=3128, user="agent", password="proxy pass", realm="Company proxy"):
        super().__init__(("127.0.0.1", port), self._handler_class())
        self.port, self.realm = port, realm
        self.login = (user, password)
        self.attempts = []
        threading.Thread(target=self.serve_forever, args=(0.1,), daemon=True).start()

    def handle_error(self, request, client_address):
        pass  # a client that hangs up mid-tunnel

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def env(self):
        """The variables that send a program's every load through this proxy."""
        return {"https_proxy": self.url, "http_proxy": self.url, "HTTPS_PROXY": self.url, "HTTP_PROXY": self.url,
                "no_proxy": None, "NO_PROXY": None, "all_proxy": None, "ALL_PROXY": None}

    def logins(self):
        """The logins given so far, in order (user, password), right or wrong."""
        return [a[2] for a in list(self.attempts) if a[2] is not None]

    def wait_attempts(self, count, timeout=15.0):
        deadline = time.monotonic() + timeout
        while len(self.attempts) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"{len(self.attempts)} requests at the proxy, not {count}: {self.attempts}")
            time.sleep(0.05)
        return list(self.attempts)

    def _given_login(self, headers):
        kind, _, value = headers.get("proxy-authorization", "").partition(" ")
        if kind.lower() != "basic":
            return None
        try:
            user, _, password = base64.b64decode(value).decode().partition(":")
        except ValueError:
            return None
        return user, password

    def _handler_class(self):
        proxy = self

        class Handler(socketserver.StreamRequestHandler):
            def handle(self):
                head = b""
                while b"\r\n\r\n" not in head:
                    data = self.request.recv(4096)
                    if not data:
                        return
                    head += data
                head, _, rest = head.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, target, version = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                login = proxy._given_login(headers)
                through = login == proxy.login
                proxy.attempts.append((method, target, login, through))
                if not through:
                    body = b"<!doctype html><p>The proxy needs a login.</p>"
                    self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                         + f'Proxy-Authenticate: Basic realm="{proxy.realm}"\r\n'.encode()
                                         + b"Content-Type: text/html\r\nConnection: close\r\n"
                                         + f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
                    return
                if method == "CONNECT":
                    host, _, port = target.rpartition(":")
                    upstream = self._connect(host, int(port))
                    self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    # http://host[:port]/path, passed on as /path.
                    address = target.split("://", 1)[1]
                    host_port, _, path = address.partition("/")
                    host, _, port = host_port.partition(":")
                    upstream = self._connect(host, int(port or 80))
                    kept = [line for line in lines[1:] if not line.lower().startswith(("proxy-authorization:",
                                                                                      "proxy-connection:"))]
                    upstream.sendall("\r\n".join([f"{method} /{path} {version}"] + kept).encode("latin-1")
                                     + b"\r\n\r\n")
                upstream.sendall(rest)
                self._relay(upstream)

            def _connect(self, host, port):
                return socket.create_connection((host, port), source_address=(proxy.address, 0))

            def _relay(self, upstream):
                def pump(source, sink):
                    try:
                        while data := source.recv(65536):
                            sink.sendall(data)
                    except OSError:
                        pass
                    for end in (sink, source):
                        try:
                            end.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass

                back = threading.Thread(target=pump, args=(upstream, self.request), daemon=True)
                back.start()
                pump(self.request, upstream)
                back.join()
                upstream.close()

        return Handler


# ---------------------------------------------------------------------------
# Windows

# The host's error page's button, and nothing else on that page, has this
# colour, in the desktop's light and dark styles alike (another in high contrast).
ERROR_PAGE_BUTTON_COLOUR = "#2563EB"


def _x(display, *command, check=True):
    result = subprocess.run(command, env=dict(os.environ, DISPLAY=display),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class Window:
    """A top-level window the window manager manages, by its X id."""

    def __init__(self, display, window_id):
        self.display, self.id = display, window_id

    def __repr__(self):
        return f"<Window {self.id}>"

    def prop(self, name, format_spec=None):
        """xprop's text for one property ("" when it is not set)."""
        command = ["xprop", "-id", self.id, "-notype"]
        if format_spec:
            command += ["-f", name, format_spec]
        return _x(self.display, *command, name).strip()

    def wm_class(self):
        """WM_CLASS as (instance, class)."""
        return tuple(re.findall(r'"([^"]*)"', self.prop("WM_CLASS")))

    def icon_sizes(self):
        """The sizes (width, height) of the images in _NET_WM_ICON, in order."""
        # All of it: xprop reads only the first few kilobytes unless told.
        text = _x(self.display, "xprop", "-len", str(1 << 26), "-id", self.id, "_NET_WM_ICON")
        return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", text)]

    def title_bytes(self):
        """_NET_WM_NAME exactly as the window set it."""
        text = self.prop("_NET_WM_NAME", "8x")
        return bytes(int(b, 16) for b in re.findall(r"0x([0-9a-fA-F]+)", text.split("=", 1)[-1]))

    def state(self):
        """The atoms of _NET_WM_STATE, as a set of names."""
        text = self.prop("_NET_WM_STATE")
        if "=" not in text:
            return set()
        return {a.strip() for a in text.split("=", 1)[1].split(",") if a.strip()}

    def size_hints(self):
        """WM_NORMAL_HINTS as a dict, e.g. {"minimum size": (480, 360)}."""
        hints = {}
        for line in self.prop("WM_NORMAL_HINTS").splitlines()[1:]:
            m = re.match(r"\s*(?:program|user) specified (.+?): (-?\d+) by (-?\d+)", line)
            if m:
                hints[m.group(1)] = (int(m.group(2)), int(m.group(3)))
        return hints

    def size(self):
        """Inner size (width, height) in pixels."""
        text = _x(self.display, "xwininfo", "-id", self.id)
        width = int(re.search(r"Width: (\d+)", text).group(1))
        height = int(re.search(r"Height: (\d+)", text).group(1))
        return width, height

    def wait_size(self, predicate, timeout=5.0):
        """Waits until predicate((w, h)) holds; returns the last size seen."""
        deadline = time.monotonic() + timeout
        while True:
            size = self.size()
            if predicate(size) or time.monotonic() > deadline:
                return size
            time.sleep(0.05)

    def wait_state(self, predicate, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if predicate(state) or time.monotonic() > deadline:
                return state
            time.sleep(0.05)

    def restore(self):
        """Unmaximizes, as the window manager's restore would."""
        _x(self.display, "wmctrl", "-i", "-r", self.id, "-b", "remove,maximized_vert,maximized_horz")

    def maximize(self):
        _x(self.display, "wmctrl", "-i", "-r", self.id, "-b", "add,maximized_vert,maximized_horz")

    def resize(self, width, height):
        """Asks the window manager to resize (_NET_MOVERESIZE_WINDOW)."""
        _x(self.display, "wmctrl", "-i", "-r", self.id, "-e", f"0,-1,-1,{width},{height}")

    def close(self):
        """A graceful close: the window manager sends WM_DELETE_WINDOW."""
        _x(self.display, "wmctrl", "-i", "-c", self.id)


# ---------------------------------------------------------------------------
# Programs


def running(pid):
    """Whether a process exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rpartition(b")")[2].split()[0] != b"Z"
    except OSError:
        return False


def process_table():
    """{pid: (command name, parent pid)} of the processes that /proc shows now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rindex(b")")
        table[int(entry)] = (stat[stat.index(b"(") + 1:close].decode(errors="replace"),
                             int(stat[close + 2:].split()[1]))
    return table


def descendants(parents, found):
    """found, with every process below it ({pid: parent pid})."""
    found, grew = set(found), True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return found


def _unused(path):
    """path, or path.2, path.3 … when an earlier start in the same HOME has it."""
    candidate, number = path, 1
    while os.path.exists(candidate):
        number += 1
        candidate = f"{path}.{number}"
    return candidate


class Program:
    """A started program; its output goes to files in the bed's folder."""

    def __init__(self, bed, process, stdout_path, stderr_path):
        self.bed, self.process = bed, process
        self.stdout_path, self.stderr_path = stdout_path, stderr_path

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=15.0):
        """Waits for the end; the return code (negative: killed by that signal)."""
        return self.process.wait(timeout=timeout)

    def wait_view(self, timeout=20.0):
        """The first window of this process that the Wayland compositor shows."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for view in self.bed.wayland_views():
                if view["pid"] == self.pid and view.get("visible"):
                    return view
            if not self.running():
                raise AssertionError(f"program ended ({self.process.returncode}) before its window "
                                     f"showed; stderr:\n{self.stderr()}")
            time.sleep(0.05)
        raise AssertionError(f"no Wayland window of pid {self.pid} within {timeout} s; stderr:\n{self.stderr()}")

    def wait_window(self, timeout=20.0):
        """The first managed window of this process, once it is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window_id, pid in self.bed.managed_windows():
                if pid == self.pid:
                    return Window(self.bed.display, window_id)
            if not self.running():
                raise AssertionError(f"program ended ({self.process.returncode}) before its window "
                                     f"mapped; stderr:\n{self.stderr()}")
            time.sleep(0.05)
        raise AssertionError(f"no window of pid {self.pid} within {timeout} s; stderr:\n{self.stderr()}")

    def web_process(self, timeout=15.0):
        """The pid of the program's web process, once it has one."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for pid, (name, parent) in process_table().items():
                if parent == self.pid and name.startswith("WebKitWebProces"):
                    return pid
            time.sleep(0.05)
        raise AssertionError(f"no web process of pid {self.pid}; stderr:\n{self.stderr()}")

    def web_process_maps(self, fragment):
        """The files mapped into the program's web process whose path holds fragment."""
        with open(f"/proc/{self.web_process()}/maps") as f:
            fields = (line.split(None, 5) for line in f)
            return {entry[5].strip() for entry in fields if len(entry) == 6 and fragment in entry[5]}

    def stop(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ---------------------------------------------------------------------------
# The bed


class Bed:
    """Test CA, hosts file, https/http servers, Xvfb and openbox.

    Pages: page(key, body) serves a body; key is a full address
    ("https://app.koriv.test/x?y=1"), an address without query, or a path
    ("/x") for any host and scheme. handler(fn) adds a function that gets each
    Request and returns a Response or None. Every request is kept in
    requests(). /__e2e/report/<name> (POST) stores a JSON report that
    wait_report(name) returns; /__e2e/koriv-e2e.js is the page-side helper.
    """

    def __init__(self, hosts=None, window_manager=True, screen="1920x1080x24", https_ports=(443,),
                 http_ports=(80,), wayland=False):
        self.hosts = list(TEST_HOSTS) + [h for h in (hosts or []) if h not in TEST_HOSTS]
        self.https_ports, self.http_ports = tuple(https_ports), tuple(http_ports)
        self.window_manager = window_manager
        self.screen = screen
        self.wayland = wayland
        self.display = None
        self.wayland_display = None
        self._sway_socket = None
        self.folder = None
        self._pages = {}
        self._handlers = []
        self._requests = []
        self._reports = {}
        self._cond = threading.Condition()
        self._servers = []
        self._mounts = []
        self._daemons = []
        self._programs = []
        self._home_count = 0

    # -- life cycle

    def start(self):
        if os.environ.get(_INSIDE) != "1":
            raise RuntimeError("the bed runs only inside its namespaces: start the file through bed.main()")
        self.folder = tempfile.mkdtemp(prefix="koriv-e2e-")
        ca, crt, key = _make_certificates(self.folder, self.hosts)
        self._mount_file("hosts", "127.0.0.1 localhost " + " ".join(self.hosts) + "\n::1 localhost\n",
                         "/etc/hosts")
        with open(_CA_BUNDLE) as system, open(ca) as test_ca:
            bundle = system.read().rstrip("\n") + "\n" + test_ca.read()
        self._mount_file("ca-certificates.crt", bundle, _CA_BUNDLE)

        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(crt, key)
        for port in self.https_ports + self.http_ports:
            self.serve(port)

        self._start_display()
        return self

    def stop(self):
        for p in self._programs:
            p.stop()
        for d in reversed(self._daemons):
            d.terminate()
            try:
                d.wait(timeout=3)
            except subprocess.TimeoutExpired:
                d.kill()
                d.wait()
        for s in self._servers:
            s.shutdown()
            s.server_close()
        for target in reversed(self._mounts):
            subprocess.run(["umount", target], check=False)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- the servers: a test can take one away and bring it back (a server
    # that is down at first and comes up later)

    def serve(self, port):
        """Starts serving on a port: https on 443 and the https ports given, http elsewhere."""
        secure = port == 443 or port in self.https_ports
        server = _Server(port, "https" if secure else "http", self, self._tls if secure else None)
        threading.Thread(target=server.serve_forever, args=(0.1,), daemon=True).start()
        self._servers.append(server)

    def stop_serving(self, port):
        """Closes the listening socket of that port: connections are refused."""
        for server in [s for s in self._servers if s.server_address[1] == port]:
            server.shutdown()
            server.server_close()
            self._servers.remove(server)

    def _mount_file(self, name, text, target):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        _run("mount", "--bind", path, target)
        self._mounts.append(target)

    def _start_display(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                     "-screen", "0", self.screen, "-noreset"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise AssertionError("Xvfb did not start: " + self._file("xvfb.log"))
                number += chunk
        self.display = ":" + number.decode().strip()
        if self.wayland:
            self._start_wayland()
        if not self.window_manager:
            return
        self._spawn(["openbox", "--sm-disable"], "openbox.log", env=self._base_env(self._new_home()))
        deadline = time.monotonic() + 10
        while "window id" not in _x(self.display, "xprop", "-root", "-notype",
                                    "_NET_SUPPORTING_WM_CHECK", check=False):
            if time.monotonic() > deadline:
                raise AssertionError("openbox did not start: " + self._file("openbox.log"))
            time.sleep(0.05)

    def _start_wayland(self):
        """sway on its headless backend, without Xwayland, beside Xvfb: both
        displays reachable, as in a GNOME Wayland session. sway refuses to
        run as root, even as the root of a user namespace, so it runs in a
        user namespace of its own as nobody."""
        runtime = os.path.join(self.folder, "wayland")
        os.makedirs(runtime, mode=0o700)
        config = os.path.join(self.folder, "sway.config")
        width, height = self.screen.split("x")[:2]
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {width}x{height}\nxwayland disable\n")
        env = dict(self._base_env(self._new_home()), XDG_RUNTIME_DIR=runtime, WLR_BACKENDS="headless",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        del env["DISPLAY"]
        self._spawn(["unshare", "--user", "--map-user=65534", "--map-group=65534", "sway", "--config", config],
                    "sway.log", env=env)

        def sockets():
            names = os.listdir(runtime)
            displays = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return displays and ipc and (os.path.join(runtime, displays[0]), os.path.join(runtime, ipc[0]))

        _wait_for("sway", sockets)
        self.wayland_display, self._sway_socket = sockets()
        _wait_for("sway's output", lambda: self._swaymsg("get_outputs", check=False))

    def _swaymsg(self, kind, *command, check=True):
        result = subprocess.run(["swaymsg", "-s", self._sway_socket, "-r", "-t", kind, *command],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            if check:
                raise AssertionError(f"swaymsg -t {kind} failed: {result.stderr.strip()}")
            return None
        return json.loads(result.stdout)

    def wayland_views(self):
        """The windows that sway shows: each a node of its tree (app_id,
        pid, name, rect, focused, ...)."""
        views, nodes = [], [self._swaymsg("get_tree")]
        while nodes:
            node = nodes.pop()
            if node.get("pid"):
                views.append(node)
            nodes += node.get("nodes", []) + node.get("floating_nodes", [])
        return views

    def close_wayland_view(self, pid):
        """A graceful close, as the compositor's close button would ask."""
        self._swaymsg("command", f"[pid={pid}] kill")

    def _wayland_env(self):
        return dict(os.environ, WAYLAND_DISPLAY=self.wayland_display)

    def _spawn(self, command, log_name, **options):
        """A helper process of the bed, its output in log_name, ended at stop()."""
        with open(os.path.join(self.folder, log_name), "w") as log:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                       **options)
        self._daemons.append(process)
        return process

    def _file(self, name):
        try:
            with open(os.path.join(self.folder, name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # -- pages

    def page(self, key, body, **response):
        """Serves body (str or bytes) at key; response options as Response's."""
        self._pages[key] = body if isinstance(body, Response) else Response(body, **response)

    def page_file(self, key, name, content_type="text/html; charset=utf-8"):
        """Serves tests/e2e/pages/<name> at key."""
        with open(os.path.join(PAGES_DIR, name), "rb") as f:
            self.page(key, f.read(), content_type=content_type)

    def handler(self, function):
        self._handlers.append(function)
        return function

    def remove_handler(self, function):
        self._handlers.remove(function)

    def _respond(self, request):
        with self._cond:
            self._requests.append(request)
        path = request.path.split("?", 1)[0]
        if path == "/__e2e/koriv-e2e.js":
            with open(os.path.join(PAGES_DIR, "koriv-e2e.js"), "rb") as f:
                return Response(f.read(), content_type="text/javascript")
        if path.startswith("/__e2e/report/"):
            return self._take_report(request, unquote(path[len("/__e2e/report/"):]))
        for function in self._handlers:
            response = function(request)
            if response is not None:
                return response
        for key in (request.url, request.url.split("?", 1)[0], request.path, path):
            if key in self._pages:
                return self._pages[key]
        return Response("not found", content_type="text/plain", status=404)

    def _take_report(self, request, name):
        # POST: the report is the body. GET: a document that is leaving (and
        # can start no more fetches) navigates here with ?data=…&next=….
        if request.method == "POST":
            text, following = request.body, None
        elif request.method == "GET":
            query = parse_qs(request.path.split("?", 1)[1] if "?" in request.path else "")
            text, following = query.get("data", ["null"])[0], query.get("next", [None])[0]
        else:
            return Response(b"", status=204, headers={"Access-Control-Allow-Origin": "*",
                                                      "Access-Control-Allow-Headers": "*"})
        try:
            data = json.loads(text or "null")
        except ValueError:
            data = {"unparsable": text if isinstance(text, str) else text.decode(errors="replace")}
        with self._cond:
            self._reports.setdefault(name, []).append({"data": data, "from": request.headers.get("Referer")})
            self._cond.notify_all()
        if following:
            return Response(b"", status=303, headers={"Location": following})
        return Response(b"", status=204, headers={"Access-Control-Allow-Origin": "*"})

    def requests(self, include_reports=True):
        with self._cond:
            found = list(self._requests)
        if not include_reports:
            found = [r for r in found if not r.path.startswith("/__e2e/")]
        return found

    # -- reports

    def wait_report(self, name, timeout=15.0, count=1):
        """The data of the count-th report of this name, waiting for it."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self._reports.get(name, [])) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no report {name!r} within {timeout} s; {self.diagnostics()}")
                self._cond.wait(left)
            return self._reports[name][count - 1]["data"]

    def reports(self, name):
        """Every report of this name so far, each {"data": ..., "from": referrer}."""
        with self._cond:
            return list(self._reports.get(name, []))

    def diagnostics(self):
        with self._cond:
            names = sorted(self._reports)
            errors = [r["data"] for r in self._reports.get("__error", [])]
        text = f"requests: {self.requests(include_reports=False)}; reports: {names}"
        if errors:
            text += f"; page errors: {errors}"
        for p in self._programs:
            err = p.stderr().strip()
            if err:
                text += f"\nstderr of {os.path.basename(p.process.args[0])}:\n{err[-3000:]}"
        return text

    # -- programs

    def _new_home(self):
        self._home_count += 1
        home = os.path.join(self.folder, f"home{self._home_count}")
        for sub in ("data", "cache", "config", "runtime", "tmp"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        return home

    def _base_env(self, home):
        return {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
            "TMPDIR": os.path.join(home, "tmp"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "NO_AT_BRIDGE": "1",
        } | ({"WAYLAND_DISPLAY": self.wayland_display} if self.wayland_display else {})

    def launch(self, path, args=(), env=None, path_prepend=None, display=True, home=None):
        """Starts a program with a fresh HOME and XDG folders.

        env: variables to add or (value None) remove; path_prepend: a folder
        put first on PATH (for stand-ins such as spd-say); display=False
        starts it with no display at all; home: the HOME of an earlier start
        (bed.home_of(program)) instead of a fresh one, as a second start by
        the same user.
        """
        home = home or self._new_home()
        environment = self._base_env(home)
        if not display:
            del environment["DISPLAY"]
            environment.pop("WAYLAND_DISPLAY", None)
        if path_prepend:
            environment["PATH"] = path_prepend + os.pathsep + environment["PATH"]
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        out, err = _unused(os.path.join(home, "stdout")), _unused(os.path.join(home, "stderr"))
        with open(out, "w") as stdout, open(err, "w") as stderr:
            process = subprocess.Popen([path, *args], env=environment, cwd=home,
                                       stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        started = Program(self, process, out, err)
        self._programs.append(started)
        return started

    def home_of(self, program_handle):
        """The private HOME of a started program (its TMPDIR is HOME/tmp)."""
        return os.path.dirname(program_handle.stderr_path)

    # -- the display

    def managed_windows(self):
        """[(window id, pid)] of the windows the window manager manages."""
        found = []
        for line in _x(self.display, "wmctrl", "-lp", check=False).splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[2].isdigit():
                found.append((parts[0], int(parts[2])))
        return found

    def watch_client_list(self):
        """Starts recording every change of the window manager's client list;
        call the result to stop and get whether any window was ever listed."""
        log_name = f"clients{len(self._daemons)}.log"
        out_path = os.path.join(self.folder, log_name)
        spy = self._spawn(["xprop", "-root", "-notype", "-spy", "_NET_CLIENT_LIST"], log_name,
                          env=dict(os.environ, DISPLAY=self.display))
        # The first line is the list as it is now; wait for it so later changes
        # cannot be missed.
        deadline = time.monotonic() + 5
        while not self._file(log_name) and time.monotonic() < deadline:
            time.sleep(0.02)

        def stop():
            time.sleep(0.2)
            spy.terminate()
            spy.wait()
            with open(out_path) as f:
                return [line.strip() for line in f if "0x" in line]

        return stop

    def screenshot(self, path):
        """Saves the whole screen as PNG: the Wayland output when the bed has
        one (grim), else the X screen (imagemagick's import)."""
        if self.wayland_display:
            result = subprocess.run(["grim", path], env=self._wayland_env(), stderr=subprocess.PIPE, text=True)
            if result.returncode != 0:
                raise AssertionError(f"grim failed ({result.returncode}): {result.stderr.strip()}")
            return path
        if not shutil.which("import"):
            raise unittest.SkipTest("imagemagick is not installed")
        _x(self.display, "import", "-window", "root", path)
        return path

    def error_page_button(self, path, colour=ERROR_PAGE_BUTTON_COLOUR):
        """Screenshots into path; the (x, y, width, height) of the host's error
        page's button (of that colour) on the screen, or None when none shows."""
        out = subprocess.run(["convert", "-quiet", self.screenshot(path), "-alpha", "off", "-fill", "black",
                              "+opaque", colour, "-format", "%@", "info:"],
                             check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        width_height, x, y = out.strip().split("+")
        width, height = (int(v) for v in width_height.split("x"))
        if width <= 1 or height <= 1:
            return None
        return int(x), int(y), width, height

    def wait_error_page_button(self, path, timeout=10.0, colour=ERROR_PAGE_BUTTON_COLOUR):
        """error_page_button() until it shows one or the time is up."""
        deadline = time.monotonic() + timeout
        while True:
            box = self.error_page_button(path, colour)
            if box or time.monotonic() > deadline:
                return box
            time.sleep(0.2)


def pixel(path, x, y):
    """The (red, green, blue) of one pixel of a PNG, 0 to 255 each."""
    channels = ",".join(f"%[fx:int(255*p{{{x},{y}}}.{c}+0.5)]" for c in "rgb")
    text = subprocess.run(["convert", path, "-format", channels, "info:"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    return tuple(int(v) for v in text.split(","))


def colour(text):
    """(red, green, blue) of "#rrggbb"."""
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


# ---------------------------------------------------------------------------
# Desktop services for the softphone cases: a sound server with a microphone,
# a session bus with a recording notification service, default applications.
# Each returns the environment variables that a program started with
# launch(env=...) needs to find it.


class NotificationService:
    """The recording service of notification_service.py on a session bus."""

    def __init__(self, bed, address, record_path):
        self.bed, self.address, self.record_path = bed, address, record_path

    def records(self):
        try:
            with open(self.record_path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def notifications(self):
        return [r for r in self.records() if "summary" in r]

    def wait_notifications(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.notifications()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.notifications()

    def click(self, number, activation_token=""):
        """What a click on the notification sends: ActionInvoked(id, "default"),
        after ActivationToken(id, activation_token) when one is given."""
        self._ask("Click", number, activation_token)

    def dismiss(self, number):
        """What the user's closing it sends: NotificationClosed(id, 2)."""
        self._ask("Dismiss", number)

    def _ask(self, method, *arguments):
        _quiet("gdbus", "call", "--address", self.address, "--dest", "org.freedesktop.Notifications",
               "--object-path", "/org/freedesktop/Notifications", "--method", "org.koriv.E2E." + method,
               *[str(argument) for argument in arguments])


def _wait_for(what, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} did not start within {timeout} s")
        time.sleep(0.05)


def _start_sound_server(self):
    """A private pulseaudio with a silent microphone (module-null-source) and
    a sink; returns {"PULSE_SERVER": ...}."""
    folder = os.path.join(self.folder, "pulse")
    os.makedirs(folder, mode=0o700)
    socket = os.path.join(folder, "native")
    env = dict(self._base_env(self._new_home()), PULSE_RUNTIME_PATH=folder)
    self._spawn(["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
                 "--disallow-exit", "--disable-shm=yes",
                 f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1",
                 "--load=module-null-source source_name=e2e_microphone",
                 "--load=module-null-sink sink_name=e2e_speaker"], "pulseaudio.log", env=env)
    _wait_for("pulseaudio", lambda: os.path.exists(socket))
    return {"PULSE_SERVER": "unix:" + socket}


def _start_session_bus(self, capabilities=None):
    """A private session bus with the recording notification service on it
    (which names these capabilities, when given); returns (environment,
    NotificationService)."""
    self._home_count += 1
    folder = os.path.join(self.folder, f"bus{self._home_count}")
    os.makedirs(folder, mode=0o700)
    address = "unix:path=" + os.path.join(folder, "socket")
    # The accessibility bus that this bus starts on demand puts its socket in
    # the runtime folder (Debian 13's, in ~/.cache without one): a folder of
    # this bus's own, or the buses of tests running at once take each other's.
    self._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address],
                os.path.join(folder, "dbus.log"), env=dict(os.environ, XDG_RUNTIME_DIR=folder))
    _wait_for("dbus-daemon", lambda: os.path.exists(os.path.join(folder, "socket")))
    records = os.path.join(folder, "notifications.jsonl")
    self._spawn(["/usr/bin/python3", os.path.join(HERE, "notification_service.py"), address, records]
                + ([",".join(capabilities)] if capabilities else []), os.path.join(folder, "notification-service.log"))
    service = NotificationService(self, address, records)
    _wait_for("the notification service", lambda: any(r.get("owned") for r in service.records()))
    return {"DBUS_SESSION_BUS_ADDRESS": address}, service


def _desktop_handlers(self, handlers):
    """Default applications for URI schemes ({"https": "/path/to/program"}),
    as a desktop file each and a mimeapps.list, in XDG folders of their own;
    returns the XDG_CONFIG_HOME and XDG_DATA_HOME that point at them."""
    self._home_count += 1
    base = os.path.join(self.folder, f"desktop{self._home_count}")
    applications = os.path.join(base, "data", "applications")
    os.makedirs(applications)
    os.makedirs(os.path.join(base, "config"))
    defaults = []
    for scheme, command in handlers.items():
        name = f"koriv-e2e-{scheme}.desktop"
        with open(os.path.join(applications, name), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=" + scheme + " handler\n"
                    f"Exec={command} %u\nMimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n")
        defaults.append(f"x-scheme-handler/{scheme}={name}")
    with open(os.path.join(base, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "\n".join(defaults) + "\n")
    return {"XDG_CONFIG_HOME": os.path.join(base, "config"), "XDG_DATA_HOME": os.path.join(base, "data")}


def _click(self, x, y):
    """A real pointer click at screen coordinates."""
    _x(self.display, "xdotool", "mousemove", str(x), str(y), "click", "1")


def _wtype():
    # Each run brings a keyboard of its own: a first key sent as it appears
    # is lost, so it waits a little first.
    return ["wtype", "-s", "200"]


def _active_window(self):
    """The number of the window that has the keyboard (a Window's id is the same number in hex), or None."""
    text = _x(self.display, "xdotool", "getactivewindow", check=False).strip()
    return int(text) if text.isdigit() else None


def _key(self, *keys):
    """Real key presses (xdotool names: "F5", "ctrl+r", "Escape"), on the
    Wayland display when the bed has one (wtype)."""
    if not self.wayland_display:
        _x(self.display, "xdotool", "key", *keys)
        return
    for key in keys:
        *modifiers, name = key.split("+")
        command = _wtype()
        for modifier in modifiers:
            command += ["-M", modifier]
        command += ["-k", name]
        for modifier in reversed(modifiers):
            command += ["-m", modifier]
        subprocess.run(command, env=self._wayland_env(), check=True)


def _type(self, text):
    """Types text as real key presses, on the Wayland display when the bed has one."""
    if self.wayland_display:
        subprocess.run(_wtype() + [text], env=self._wayland_env(), check=True)
    else:
        _x(self.display, "xdotool", "type", text)


def _start_proxy(self, **options):
    """A Proxy (options as its own) that stops with the bed; pass its env()
    to launch(env=...)."""
    proxy = Proxy(**options)
    self._servers.append(proxy)
    return proxy


Bed.start_sound_server = _start_sound_server
Bed.start_proxy = _start_proxy
Bed.start_session_bus = _start_session_bus
Bed.desktop_handlers = _desktop_handlers
Bed.click = _click
Bed.key = _key
Bed.active_window = _active_window
Bed.type = _type
