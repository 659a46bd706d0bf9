"""A screen reader reaches the page: with the accessibility bus running before
the program starts, the page's heading, text field and button are found by
role and name under the program's own application and window in the AT-SPI
tree, and tabbing to the button (real key input) sends its focus event.

GTK attaches the web process's tree under the window through an accessible
socket, which GTK has from 4.14 on; with an older GTK the test is an expected
failure, decided from the GTK library the program runs with, so it flags
itself once that changes. The display is a fixture parameter: the X11 test
display, or a headless mutter (Wayland, no X server)."""

import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import Shell, wait_until
from wayland import Mutter

PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")

PAGE = """
<html lang="en">
<title>Accessible page</title>
<h1>Welcome to Orvane</h1>
<p>A page a screen reader reads.</p>
<label>Your name <input type="text"></label>
<button>Send the form</button>
<script>
document.querySelector('button').addEventListener('focus', () => report('focused', 'button'));
document.querySelector('input').addEventListener('focus', () => report('focused', 'field'));
report('ready');
</script>
</html>
"""


def gtk_version(pid):
    """The version of the GTK 4 library mapped by process PID, from its file
    name (libgtk-4.so.1.MMmm.p: 4.8.3 is 1.800.3, 4.18.6 is 1.1800.6)."""
    with open(f"/proc/{pid}/maps") as maps:
        found = re.search(r"libgtk-4\.so\.1\.(\d+)\.(\d+)", maps.read())
    assert found, "the program maps no GTK 4 library"
    minor, micro = int(found.group(1)), int(found.group(2))
    return 4, minor // 100, micro


class AccessibilityBus:
    """A D-Bus session of its own with the accessibility bus launched on it
    (at-spi-bus-launcher, which starts the registry), ended by pid."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="orvane-a11y-")
        os.chmod(self.root, 0o700)
        self.address = f"unix:path={self.root}/bus"
        self.processes = []
        self.bus = self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.address}"])
        wait_until(lambda: os.path.exists(f"{self.root}/bus"), 10, what="the D-Bus session")
        # No DISPLAY: the launcher announces the bus on the session bus only,
        # so nothing is left on the shared test display.
        self.launcher = self._start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_until(self._bus_announced, 20, what="the accessibility bus")

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "XDG_RUNTIME_DIR": self.root, "PATH": "/usr/bin:/bin"}

    def _start(self, argv):
        process = subprocess.Popen(argv, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def _bus_announced(self):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            env=self.env(), capture_output=True, text=True)
        return result.returncode == 0 and "unix:" in result.stdout

    def close(self):
        # The launcher's bus daemon and registry are in its process group.
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, 15)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, 9)
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


class Probe:
    """tests/e2e/atspi_probe.py for one program, its JSON lines in a queue."""

    def __init__(self, env, folder):
        self.errors = os.path.join(folder, "probe-stderr.log")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(["/usr/bin/python3", PROBE], env=env, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=errors, text=True)
        self.lines = queue.Queue()
        self.last_seen = None
        threading.Thread(target=self._read, daemon=True).start()

    def follow(self, pid):
        self.process.stdin.write(f"{pid}\n")
        self.process.stdin.flush()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def next(self, key, timeout, accept=lambda value: True):
        """The next line carrying KEY whose value ACCEPT takes."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                item = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"timed out waiting for {key} from the accessibility probe; "
                                     f"last seen: {self.last_seen}; its errors: {self.stderr()}") from None
            if item is None:
                raise AssertionError(f"the probe ended: {self.stderr()}")
            if "tree" in item:
                self.last_seen = item["tree"]
            elif "applications" in item or "focus" in item:
                self.last_seen = item
            if key in item and accept(item[key]):
                return item[key]

    def stderr(self):
        with open(self.errors, errors="replace") as errors:
            return errors.read()[-4000:]

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class X11Session:
    """The program on the X11 test display; keys typed with xdotool."""

    def __init__(self, desktop, bus):
        self.display = desktop
        self.bus = bus
        # Accessibility on: the suite's other tests turn it off.
        self.env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "GTK_A11Y": None, "NO_AT_BRIDGE": None}

    def focus(self, shell):
        self.display.xdotool("windowactivate", "--sync", shell.window().id)

    def keys(self, *names):
        self.display.xdotool("key", "--clearmodifiers", *names)

    def close(self):
        pass


class WaylandSession:
    """The program natively under a headless mutter, with no X server; keys
    are real input through mutter's RemoteDesktop interface, to the window
    mutter focused."""

    KEYSYMS = {"Tab": 0xFF09}

    def __init__(self, bus):
        self.display = Mutter()
        self.bus = bus
        self.env = {"DBUS_SESSION_BUS_ADDRESS": bus.address, "GTK_A11Y": None, "NO_AT_BRIDGE": None}
        self.known = self.display.mapped_windows()

    def focus(self, shell):
        # A new window has the focus on map; nothing else is shown here.
        own = self.display.new_window(self.known)
        wait_until(lambda: self.display.focus_changes()[-1:] == [own], 30, what=f"mutter to focus {own}")

    def keys(self, *names):
        self.display.press_keysym(*(self.KEYSYMS[name] for name in names))

    def close(self):
        self.display.close()


@pytest.fixture(params=["x11", "wayland"])
def accessible_session(request):
    bus = AccessibilityBus()
    session = None
    try:
        if request.param == "x11":
            session = X11Session(request.getfixturevalue("desktop"), bus)
        else:
            session = WaylandSession(bus)
        yield session
    finally:
        if session:
            session.close()
        bus.close()


def next_focus(home):
    """What the page reports focused next (None if nothing within 5 s)."""
    count = len(home.reports_named("focused"))
    try:
        wait_until(lambda: len(home.reports_named("focused")) > count, 5, what="a focus change in the page")
    except AssertionError:
        return None
    return home.reports_named("focused")[-1]


# A push button's role as the accessibility library names it (its nick
# changed in at-spi 2.56).
BUTTON = ("push-button", "button")


def node(nodes, role, name):
    roles = role if isinstance(role, tuple) else (role,)
    found = [n for n in nodes if n["role"] in roles and n["name"] == name]
    return found[0] if found else None


def test_screen_reader_finds_the_page_under_the_window_and_follows_the_focus(
        request, home, profile, accessible_session):
    session = accessible_session
    home.page("/", PAGE)
    os.makedirs(profile.root, exist_ok=True)
    # The screen reader runs before the program starts.
    probe = Probe({**os.environ, "DBUS_SESSION_BUS_ADDRESS": session.bus.address}, profile.root)
    shell = None
    try:
        probe.next("listening", 20)
        shell = Shell(session.display, profile, env=session.env)
        home.wait_report("ready", timeout=30)
        version = gtk_version(shell.pid)
        # Found after about 2 s where GTK can attach the page; where it
        # cannot, the tree has long settled after 20 s.
        patience = 60
        if version < (4, 14):
            patience = 20
            request.applymarker(pytest.mark.xfail(
                strict=True, reason=f"GTK {'.'.join(map(str, version))} has no accessible socket: "
                "the page's tree is not attached under the window (GTK 4.14 or later)"))
        probe.follow(shell.pid)

        # The tree under the program's own application, which holds the page.
        def page_found(tree):
            return node(tree, "heading", "Welcome to Orvane") and node(tree, BUTTON, "Send the form")
        tree = probe.next("tree", patience, page_found)
        heading = node(tree, "heading", "Welcome to Orvane")
        field = node(tree, "entry", "Your name")
        button = node(tree, BUTTON, "Send the form")
        assert field, [(n["role"], n["name"]) for n in tree]
        for found in (heading, field, button):
            path = found["path"]
            assert path[0].startswith("application:"), path
            assert "frame:Orvane" in path, path
            # The web view is named after the window, not after its class.
            view = path.index("frame:Orvane") + 1
            assert any(step.endswith(":Orvane") for step in path[view:]), path
            assert not any("WebKit" in step for step in path), path

        # The user tabs to the button (the field comes first): real key
        # presses, which the page sees too.
        session.focus(shell)
        for _ in range(4):
            session.keys("Tab")
            if next_focus(home) == "button":
                break
        assert home.reports_named("focused")[-1] == "button", home.reports_named("focused")
        probe.next("focus", 20, lambda source: source["role"] in BUTTON and source["name"] == "Send the form")
    finally:
        probe.close()
        if shell:
            shell.kill()

