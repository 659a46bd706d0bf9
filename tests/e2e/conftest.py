"""End-to-end fixtures: loopback https servers, a private X display with a
window manager and D-Bus session, fake desktop handlers, and the real orvane
binary. Runs inside the namespaces that tests/e2e/run sets up."""

import http.server
import json
import os
import re
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

import pytest
from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

BINARY = os.environ.get("ORVANE_BINARY", "")
HOME_HOST = "127.0.0.1"
SECOND_HOST = "127.0.0.2"
OTHER_HOST = "127.0.0.3"


def identifier():
    """The application identifier the binary under test was built with."""
    header = os.path.join(os.path.dirname(BINARY), "generated", "orvane", "build_config.hpp")
    try:
        with open(header) as source:
            found = re.search(r'identifier = "([^"]+)"', source.read())
            if found:
                return found.group(1)
    except OSError:
        pass
    return "fr.belmora.orvane"


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def colour_counts(path):
    """How many pixels of each colour a PNG file has: {#RRGGBB: count}."""
    histogram = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"], check=True,
                               capture_output=True, text=True, timeout=60).stdout
    counts = {}
    for line in histogram.splitlines():
        count, _, rest = line.strip().partition(":")
        hex_colour = next((word for word in rest.split() if word.startswith("#")), None)
        if count.strip().isdigit() and hex_colour:
            colour = hex_colour[:7].upper()
            counts[colour] = counts.get(colour, 0) + int(count)
    return counts


def most_frequent_colour(path):
    """The most frequent colour of a PNG file, as #RRGGBB."""
    counts = colour_counts(path)
    return max(counts, key=counts.get) if counts else None


# --------------------------------------------------------------------------
# Loopback web servers

REPORT_SCRIPT = """
<script>
function report(name, data) {
  return fetch('/__report?name=' + encodeURIComponent(name), {
    method: 'POST', body: JSON.stringify(data === undefined ? null : data),
    headers: {'Content-Type': 'application/json'}});
}
</script>
"""


class TestServer:
    """A small https (or http) server whose routes the tests set. Pages report
    results by POSTing JSON to /__report?name=N; every request is recorded."""

    __test__ = False   # a fixture, not a test class

    def __init__(self, host, port=443, tls=True):
        self.host = host
        self.port = port
        self.tls = tls
        self.cond = threading.Condition()
        self.reset()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with server.cond:
                    server.connections.add(self.connection)

            def finish(self):
                with server.cond:
                    server.connections.discard(self.connection)
                super().finish()

            def _body(self):
                length = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(length) if length else b""

            def _send(self, status, headers, body):
                if isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def _handle(self):
                body = self._body()
                parsed = urllib.parse.urlsplit(self.path)
                with server.cond:
                    server.requests.append(
                        {"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body})
                    server.cond.notify_all()
                if parsed.path == "/__report" and self.command == "OPTIONS":
                    # A cross-origin preflight for a report: allow it, record nothing.
                    self._send(204, [("Access-Control-Allow-Origin", "*"), ("Access-Control-Allow-Methods", "POST"),
                                     ("Access-Control-Allow-Headers", "Content-Type")], b"")
                    return
                if parsed.path == "/__report":
                    name = urllib.parse.parse_qs(parsed.query).get("name", [""])[0]
                    try:
                        data = json.loads(body or b"null")
                    except ValueError:
                        data = body.decode(errors="replace")
                    with server.cond:
                        server.reports.setdefault(name, []).append(data)
                        server.cond.notify_all()
                    self._send(204, [("Access-Control-Allow-Origin", "*")], b"")
                    return
                route = server.routes.get(parsed.path)
                if route is None:
                    self._send(404, [("Content-Type", "text/plain")], "not found")
                    return
                if callable(route):
                    route = route(self, body)
                status, headers, payload = route
                self._send(status, headers, payload)

            do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = _handle

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                # A client that went away before its answer was written (a
                # shell that ended, a load the page stopped) is no fault of
                # the server's: only other errors are printed.
                if not isinstance(sys.exc_info()[1], ConnectionError):
                    super().handle_error(request, client_address)

        self._make = lambda: Server((host, port), Handler)
        self.connections = set()
        self.httpd = None
        self.start()

    def start(self):
        """Listens (again, after stop()); does nothing when listening."""
        if self.httpd is not None:
            return
        httpd = self._make()
        if self.tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.environ["ORVANE_E2E_CERT"], os.environ["ORVANE_E2E_KEY"])
            httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
        self.httpd = httpd
        self.thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        scheme = "https" if self.tls else "http"
        default = 443 if self.tls else 80
        port = "" if self.port == default else f":{self.port}"
        return f"{scheme}://{self.host}{port}"

    def reset(self):
        with self.cond:
            self.routes = {}
            self.requests = []
            self.reports = {}

    def page(self, path, html, status=200, headers=()):
        """Serves an HTML page; `report(name, data)` is defined for its scripts."""
        self.routes[path] = (status, [("Content-Type", "text/html; charset=utf-8"), *headers], REPORT_SCRIPT + html)

    def redirect(self, path, location, status=302):
        self.routes[path] = (status, [("Location", location)], b"")

    def wait_report(self, name, timeout=20.0):
        with self.cond:
            if not self.cond.wait_for(lambda: name in self.reports, timeout):
                raise AssertionError(f"no report {name!r} from {self.origin}; got {sorted(self.reports)}")
            return self.reports[name][0]

    def reports_named(self, name):
        with self.cond:
            return list(self.reports.get(name, []))

    def requested(self, path_prefix):
        with self.cond:
            return [r for r in self.requests if r["path"].startswith(path_prefix)]

    def stop(self):
        """Stops listening and drops open connections: until start(), every
        connection to the server is refused."""
        if self.httpd is None:
            return
        self.httpd.shutdown()
        self.httpd.server_close()
        self.httpd = None
        with self.cond:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


@pytest.fixture(scope="session")
def servers():
    created = {
        "home": TestServer(HOME_HOST),
        "second": TestServer(SECOND_HOST),
        "other": TestServer(OTHER_HOST),
        "plain": TestServer(HOME_HOST, port=80, tls=False),
        "plain other": TestServer(OTHER_HOST, port=80, tls=False),
    }
    yield created
    for server in created.values():
        server.stop()


@pytest.fixture
def host_names(tmp_path):
    """Names the test sets in the session namespace's own hosts file (a
    bind mount over /etc/hosts, undone after the test): `host_names.add(name,
    address)`. A name is not "potentially trustworthy" by its address, as a
    loopback IP address is, so the engine treats it like any web host."""
    hosts = tmp_path / "hosts"
    with open("/etc/hosts") as system:
        hosts.write_text(system.read() + "\n")
    subprocess.run(["mount", "--bind", str(hosts), "/etc/hosts"], check=True)
    # GLib resolves with AI_ADDRCONFIG, for which 127.0.0.1 alone is no IPv4
    # address at all: a second loopback address lets the names resolve.
    subprocess.run(["ip", "addr", "add", "127.0.0.9/32", "dev", "lo"], check=True)

    class Names:
        def add(self, name, address):
            with open(hosts, "a") as out:
                out.write(f"{address} {name}\n")

    yield Names()
    subprocess.run(["ip", "addr", "del", "127.0.0.9/32", "dev", "lo"], check=True)
    subprocess.run(["umount", "/etc/hosts"], check=True)


@pytest.fixture
def home(servers):
    for server in servers.values():
        server.reset()
        server.start()
    return servers["home"]


# --------------------------------------------------------------------------
# The desktop: Xvfb, a window manager, a private D-Bus session

class Desktop:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orvane-desktop-")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.processes = []
        if os.environ.get("ORVANE_E2E_WORK"):
            # X sockets of our own: inside the private network namespace any
            # session may pick display :0, but /tmp/.X11-unix is shared with
            # the machine, and the web process (sandboxed) connects through
            # that socket file, not the abstract one. The mount stays in this
            # session's private mount namespace.
            # A fresh machine may have no X server yet, hence no mount point.
            os.makedirs("/tmp/.X11-unix", exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"], check=True)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        assert number, "Xvfb did not start"
        self.display_name = f":{number}"
        self.processes.append(self.xvfb)
        # The bus socket lives in a sub-folder of a temporary folder, never
        # directly under /.
        bus_dir = os.path.join(self.root, "bus")
        os.mkdir(bus_dir, 0o700)
        self.bus_address = f"unix:path={bus_dir}/socket"
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.bus_address}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.bus)
        wait_until(lambda: os.path.exists(f"{bus_dir}/socket"), 10, what="the D-Bus session")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.base_env(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.wm)
        self.x = xdisplay.Display(self.display_name)
        wait_until(self._wm_running, 10, what="the window manager")

    def _wm_running(self):
        atom = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        return self.x.screen().root.get_full_property(atom, X.AnyPropertyType) is not None

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display_name,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_RUNTIME_DIR": self.runtime,
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        return env

    # -- windows ------------------------------------------------------------

    def atom(self, name):
        return self.x.intern_atom(name)

    def client_windows(self):
        """Every window carrying WM_STATE or a _NET_WM_PID (client windows,
        found below the window manager's frames)."""
        found = []
        pid_atom = self.atom("_NET_WM_PID")

        def walk(window):
            try:
                children = window.query_tree().children
            except xerror.XError:
                return
            for child in children:
                try:
                    if child.get_full_property(pid_atom, Xatom.CARDINAL) is not None:
                        found.append(child)
                        continue
                except xerror.XError:
                    continue
                walk(child)

        walk(self.x.screen().root)
        return found

    def windows_of(self, pid, mapped_only=True):
        result = []
        pid_atom = self.atom("_NET_WM_PID")
        for window in self.client_windows():
            try:
                prop = window.get_full_property(pid_atom, Xatom.CARDINAL)
                if not prop or prop.value[0] != pid:
                    continue
                if mapped_only and window.get_attributes().map_state != X.IsViewable:
                    continue
                result.append(window)
            except xerror.XError:
                continue
        return result

    def title(self, window):
        prop = window.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        return prop.value.decode() if prop else None

    def normal_hints(self, window):
        return window.get_wm_normal_hints()

    def geometry(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def send_close(self, window):
        """Asks the window to close, as the window manager's close button does."""
        protocols = self.atom("WM_PROTOCOLS")
        event = protocol.event.ClientMessage(
            window=window, client_type=protocols,
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()

    def net_wm_state(self, window):
        prop = window.get_full_property(self.atom("_NET_WM_STATE"), Xatom.ATOM)
        names = []
        for value in (prop.value if prop else []):
            names.append(self.x.get_atom_name(value))
        return names

    def active_window(self):
        prop = self.x.screen().root.get_full_property(self.atom("_NET_ACTIVE_WINDOW"), Xatom.WINDOW)
        return prop.value[0] if prop and len(prop.value) else 0

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.base_env(), check=True,
                              capture_output=True, text=True).stdout

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], env=self.base_env(), check=True,
                       capture_output=True)
        return path

    def close(self):
        try:
            self.x.close()
        except Exception:
            pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def desktop():
    created = Desktop()
    yield created
    created.close()


# --------------------------------------------------------------------------
# A user profile: private XDG folders, fake desktop handlers

class Profile:
    """Private XDG folders for one user of the shell, with fake default
    handlers for http, https, mailto and tel that log what they are asked to
    open."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.data = os.path.join(root, "data")
        self.config = os.path.join(root, "config")
        self.cache = os.path.join(root, "cache")
        for folder in (self.home, self.data, self.config, self.cache):
            os.makedirs(folder, exist_ok=True)
        self.opened_log = os.path.join(root, "opened.log")
        self.handlers = {}

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": self.cache,
        }

    def install_handler(self, scheme, name="orvane-test-handler"):
        """Registers a fake default application for a URI scheme."""
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications, exist_ok=True)
        script = os.path.join(self.root, f"{name}.sh")
        if not os.path.exists(script):
            with open(script, "w") as out:
                out.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + self.opened_log + "'; done\n")
            os.chmod(script, 0o755)
        desktop_file = os.path.join(applications, f"{name}.desktop")
        self.handlers.setdefault(name, set()).add(scheme)
        mimes = ";".join(f"x-scheme-handler/{s}" for s in sorted(self.handlers[name])) + ";"
        with open(desktop_file, "w") as out:
            out.write("[Desktop Entry]\nType=Application\nName=Orvane test handler\n"
                      f"Exec={script} %u\nMimeType={mimes}\nNoDisplay=true\n")
        mimeapps = os.path.join(self.config, "mimeapps.list")
        lines = ["[Default Applications]"]
        for handler, schemes in self.handlers.items():
            for s in sorted(schemes):
                lines.append(f"x-scheme-handler/{s}={handler}.desktop")
        with open(mimeapps, "w") as out:
            out.write("\n".join(lines) + "\n")

    def opened(self):
        try:
            with open(self.opened_log) as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []


@pytest.fixture
def profile(tmp_path):
    return Profile(str(tmp_path / "profile"))


# --------------------------------------------------------------------------
# The shell itself

class Shell:
    def __init__(self, desktop, profile, args=(), env=None, program=None):
        self.desktop = desktop
        full_env = desktop.base_env()
        full_env.update(profile.env())
        # A value of None takes the variable away.
        for name, value in (env or {}).items():
            if value is None:
                full_env.pop(name, None)
            else:
                full_env[name] = value
        self.stderr_path = os.path.join(profile.root, f"stderr-{time.monotonic_ns()}.log")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([*(program or [BINARY]), *args], env=full_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr)
        self.pid = self.process.pid

    def window(self, timeout=30.0):
        def find():
            if self.process.poll() is not None:
                raise AssertionError(f"orvane ended with {self.process.returncode}: {self.stderr()}")
            windows = [w for w in self.desktop.windows_of(self.pid) if self.desktop.title(w) == "Orvane"]
            return windows[0] if windows else None
        return wait_until(find, timeout, what="the main window")

    def wait(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        finally:
            self._stderr.flush()

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as log:
            return log.read().decode(errors="replace")

    def close(self):
        self.desktop.send_close(self.window())

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._stderr.close()


@pytest.fixture
def launch(desktop, profile):
    """Starts orvane for this test's profile; every shell started is ended
    (by its pid) when the test ends."""
    started = []

    def start(args=(), env=None, profile_override=None, program=None):
        shell = Shell(desktop, profile_override or profile, args, env, program)
        started.append(shell)
        return shell

    yield start
    for shell in started:
        shell.kill()
