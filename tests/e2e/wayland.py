"""Headless Wayland compositors for end-to-end tests: GNOME's mutter, KDE's
KWin and weston, each with its own runtime folder and D-Bus session bus, and
no X server.
A test starts programs with `compositor.base_env()` (GDK_BACKEND=wayland, no
DISPLAY) and reads the compositor's own view of the windows:

- Mutter: its focus and window-state log (MUTTER_DEBUG), input through its
  RemoteDesktop D-Bus interface (a key press is real input: a client that
  asks for an activation token after it is given a valid one);
- KWin: scripts loaded through its Scripting D-Bus interface (window state,
  geometry, minimise, close) and screenshots through ScreenShot2;
- weston: screenshots of its output (weston-screenshooter).

Everything started here is stopped by pid in close()."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import wait_until

HERE = os.path.dirname(os.path.abspath(__file__))


def _gio():
    from gi.repository import Gio, GLib
    return Gio, GLib


class Compositor:
    """A compositor process, its private bus and runtime folder."""

    name = "compositor"

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix=f"orvane-{self.name}-")
        self.runtime = os.path.join(self.root, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.socket = f"wayland-orvane-{os.getpid()}"
        self.log_path = os.path.join(self.root, f"{self.name}.log")
        self.processes = []
        self.process = None
        self._connection = None
        bus_dir = os.path.join(self.root, "bus")
        os.mkdir(bus_dir, 0o700)
        self.bus_address = f"unix:path={bus_dir}/socket"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.bus_address}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(bus)
        wait_until(lambda: os.path.exists(f"{bus_dir}/socket"), 10, what="the D-Bus session")
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    # -- start and stop -----------------------------------------------------

    def command(self):
        raise NotImplementedError

    def server_env(self):
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "LANG": "C.UTF-8",
        }

    def start(self):
        self._log = open(self.log_path, "ab")
        self.process = subprocess.Popen(self.command(), env=self.server_env(), stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT, cwd=self.root)
        self.processes.append(self.process)
        socket_path = os.path.join(self.runtime, self.socket)

        def ready():
            if self.process.poll() is not None:
                raise AssertionError(f"{self.name} ended with {self.process.returncode}: {self.log()[-3000:]}")
            return os.path.exists(socket_path) and self.is_ready()
        wait_until(ready, 60, interval=0.1, what=f"{self.name} to listen")

    def is_ready(self):
        return True

    def base_env(self):
        """The environment of a Wayland client of this compositor: no X
        display at all."""
        return {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "WAYLAND_DISPLAY": self.socket,
            "XDG_RUNTIME_DIR": self.runtime,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "GDK_BACKEND": "wayland",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LANG": "C.UTF-8",
        }

    def kill(self):
        """Ends the compositor at once, as a crash would."""
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close(self):
        if self._connection is not None:
            try:
                self._connection.close_sync(None)
            except Exception:
                pass
            self._connection = None
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if getattr(self, "_log", None):
            self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    # -- D-Bus ----------------------------------------------------------------

    def bus(self):
        Gio, _ = _gio()
        if self._connection is None:
            self._connection = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        return self._connection

    def call(self, name, path, interface, method, signature=None, args=(), reply=None, fds=None, timeout=30):
        Gio, GLib = _gio()
        parameters = GLib.Variant(signature, tuple(args)) if signature else None
        reply_type = GLib.VariantType.new(reply) if reply else None
        if fds is not None:
            result, _ = self.bus().call_with_unix_fd_list_sync(
                name, path, interface, method, parameters, reply_type, Gio.DBusCallFlags.NONE, timeout * 1000, fds,
                None)
        else:
            result = self.bus().call_sync(name, path, interface, method, parameters, reply_type,
                                          Gio.DBusCallFlags.NONE, timeout * 1000, None)
        return result.unpack() if result is not None else None

    def has_name(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                             "(s)", [name], "(b)")[0]
        except Exception:
            return False


class Mutter(Compositor):
    """GNOME's compositor, headless, Wayland only. Where no window manager
    frame exists, GTK draws the title bar itself."""

    name = "mutter"

    def __init__(self, width=1920, height=1080):
        self.size = (width, height)
        self._remote = None
        super().__init__()

    def command(self):
        return ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", self.socket,
                "--virtual-monitor", f"{self.size[0]}x{self.size[1]}"]

    def server_env(self):
        env = super().server_env()
        env.update({"MUTTER_DEBUG": "focus,startup,window-state", "MUTTER_VERBOSE": "1",
                    "GSETTINGS_BACKEND": "memory"})
        return env

    def is_ready(self):
        return self.has_name("org.gnome.Mutter.RemoteDesktop")

    def start(self):
        super().start()
        # The seat has a keyboard only once a virtual one exists: a Shift
        # press makes it, before any client binds the seat.
        self.press_keysym(0xFFE1)

    def mapped_windows(self):
        """Mutter's names for the windows it showed ("W0", "W1"…), in the
        order they first appeared."""
        found = []
        for line in self.log().splitlines():
            if "does focus on map" in line or "does not focus on map" in line:
                name = line.split("Window ", 1)[1].split(" ", 1)[0]
                if name not in found:
                    found.append(name)
        return found

    def focus_changes(self):
        """The windows mutter moved the keyboard focus to, in order."""
        # Mutter 48 writes the window's title after its name ("W1 (Orvane)").
        return [line.rsplit("--> ", 1)[1].split()[0] for line in self.log().splitlines()
                if "FOCUS: * Focus --> " in line]

    def new_window(self, known, timeout=60):
        """The first window shown that is not in `known`."""
        def find():
            fresh = [name for name in self.mapped_windows() if name not in known]
            return fresh[0] if fresh else None
        return wait_until(find, timeout, interval=0.2, what="a new window in mutter")

    # -- input ----------------------------------------------------------------

    def _remote_session(self):
        if self._remote is None:
            path = self.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                             "org.gnome.Mutter.RemoteDesktop", "CreateSession", reply="(o)")[0]
            self.call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
            self._remote = path
        return self._remote

    def press_keysym(self, *keysyms):
        """Presses the keys in order and releases them in reverse: real
        keyboard input to the focused window, as a user's."""
        path = self._remote_session()
        for keysym in keysyms:
            self.call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                      "NotifyKeyboardKeysym", "(ub)", [keysym, True])
        for keysym in reversed(keysyms):
            self.call("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session",
                      "NotifyKeyboardKeysym", "(ub)", [keysym, False])


class KWin(Compositor):
    """KDE's compositor on a virtual output. The installed binary carries a
    file capability (CAP_SYS_RESOURCE) that this sandbox refuses to grant,
    so a plain copy of it runs."""

    name = "kwin"

    def __init__(self, width=1920, height=1080, scale=1):
        self.size = (width, height)
        self.scale = scale
        self._scripts = 0
        self.can_screenshot = False
        super().__init__()

    def command(self):
        binary = os.path.join(self.root, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), binary)
        os.chmod(binary, 0o755)
        # Options that only some releases have (KWin 6 has no activities)
        # are passed where the binary lists them.
        usage = subprocess.run([binary, "--help"], env=self.server_env(), capture_output=True, text=True,
                               timeout=60).stdout
        optional = [option for option in ("--no-lockscreen", "--no-global-shortcuts", "--no-kactivities")
                    if option in usage]
        # KWin 6 takes an output's scale from its output configuration, not
        # from --scale (its virtual output has no physical size to choose
        # one from); KWin 5 reads no such file.
        config = os.path.join(self.home, "config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "kwinoutputconfig.json"), "w") as out:
            json.dump([{"name": "outputs", "data": [{"connectorName": "Virtual-0", "edidIdentifier": "",
                                                      "scale": float(self.scale)}]},
                       {"name": "setups", "data": [{"lidClosed": False, "outputs": [
                           {"enabled": True, "outputIndex": 0, "position": {"x": 0, "y": 0}, "priority": 0}]}]}],
                      out)
        return [binary, "--virtual", *optional, "--socket", self.socket, "--width", str(self.size[0]),
                "--height", str(self.size[1]), "--scale", str(self.scale)]

    def server_env(self):
        env = super().server_env()
        # Script output (print) goes to the log; screenshots need no
        # desktop file naming the caller.
        env.update({"QT_LOGGING_RULES": "kwin_scripting.debug=true", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1",
                    "QT_QPA_PLATFORM": "wayland"})
        return env

    def is_ready(self):
        # Ready once its effects are loaded: the screenshot effect, where
        # KWin supports it, then owns its name. KWin 6 supports it only when
        # it composites with OpenGL, which needs a GPU; with none it draws
        # with QPainter and has no screenshots.
        if not self.has_name("org.kde.KWin"):
            return False
        try:
            supported = self.call("org.kde.KWin", "/Effects", "org.kde.kwin.Effects", "isEffectSupported", "(s)",
                                  ["screenshot"], "(b)", timeout=5)[0]
        except Exception:
            return False
        self.can_screenshot = supported and self.has_name("org.kde.KWin.ScreenShot2")
        return self.can_screenshot or not supported

    def require_screenshots(self):
        if not self.can_screenshot:
            pytest.skip("this KWin has no screenshot interface: it draws with QPainter (no GPU), and its "
                        "screenshot effect needs OpenGL")

    # -- scripts ----------------------------------------------------------------

    PRELUDE = """
function orvaneWindows() {
  var list = workspace.windowList ? workspace.windowList() : workspace.clientList();
  var found = [];
  for (var i = 0; i < list.length; ++i)
    if (list[i].pid === ORVANE_PID) found.push(list[i]);
  return found;
}
function orvaneState(w) {
  // KWin 6 names the area inside its frame clientGeometry; KWin 5 has the
  // client's buffer, the same area for a window whose frame KWin draws.
  var g = w.clientGeometry || w.bufferGeometry, f = w.frameGeometry;
  return {caption: w.caption, resourceClass: String(w.resourceClass), active: w.active, minimized: w.minimized,
          noBorder: w.noBorder, client: [g.x, g.y, g.width, g.height], frame: [f.x, f.y, f.width, f.height]};
}
"""

    def script(self, body, pid=0, timeout=20):
        """Runs `body` (JavaScript; it ends with `return value;`) inside KWin
        with ORVANE_PID set, and returns the value it returned."""
        self._scripts += 1
        name = f"orvane{self._scripts}"
        marker = f"ORVANE-RESULT-{self._scripts} "
        path = os.path.join(self.root, f"{name}.js")
        with open(path, "w") as out:
            out.write(f"var ORVANE_PID = {int(pid)};\n{self.PRELUDE}\n"
                      f"print({json.dumps(marker)} + JSON.stringify((function() {{ {body} }})()));\n")
        number = self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "(ss)", [path, name],
                           "(i)")[0]
        try:
            # KWin 5 publishes a loaded script at /<id>, KWin 6 at
            # /Scripting/Script<id>.
            for object_path in (f"/Scripting/Script{number}", f"/{number}"):
                try:
                    self.call("org.kde.KWin", object_path, "org.kde.kwin.Script", "run")
                    break
                except Exception:
                    continue
            else:
                raise AssertionError(f"KWin did not run script {name}")

            def result():
                for line in self.log().splitlines():
                    at = line.find(marker)
                    if at >= 0:
                        return [json.loads(line[at + len(marker):] or "null")]
                    if path + ":" in line and "error" in line:
                        raise AssertionError(f"KWin script {name} failed: {line}\n{body}")
                return None
            return wait_until(result, timeout, what=f"KWin script {name}")[0]
        finally:
            self.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "(s)", [name], "(b)")

    def windows_of(self, pid):
        return self.script("return orvaneWindows().map(orvaneState);", pid)

    def window_of(self, pid, timeout=30):
        def find():
            windows = [w for w in self.windows_of(pid) if w["caption"] == "Orvane"]
            return windows[0] if windows else None
        return wait_until(find, timeout, interval=0.3, what="the Orvane window in KWin")

    def screenshot_area(self, x, y, width, height, native=False):
        """Captures an area of the screen (logical coordinates) through
        KWin's ScreenShot2 interface: its description (width, height,
        stride, the image format KWin names) and its raw bytes. `native`
        keeps the output's own pixels on a scaled output."""
        Gio, GLib = _gio()
        read_fd, write_fd = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write_fd)
        os.close(write_fd)
        chunks = []

        def drain():
            with os.fdopen(read_fd, "rb") as pipe:
                while True:
                    chunk = pipe.read(1 << 16)
                    if not chunk:
                        return
                    chunks.append(chunk)
        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        options = {"native-resolution": GLib.Variant("b", native)}
        parameters = GLib.Variant("(iiuua{sv}h)", (x, y, width, height, options, index))
        result, _ = self.bus().call_with_unix_fd_list_sync(
            "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
            parameters, None, Gio.DBusCallFlags.NONE, 30000, fds, None)
        del fds
        reader.join(30)
        info = result.unpack()[0]
        return info, b"".join(chunks)


class Weston(Compositor):
    """The reference compositor, headless, drawing with pixman (no GPU).
    Its desktop shell draws no frames: GTK draws the title bar. It takes
    screenshots of the whole output with weston-screenshooter, which its
    debug extension allows."""

    name = "weston"

    def __init__(self, width=1920, height=1080, scale=1):
        # The output's size in logical pixels (its own pixels are `scale`
        # times as many each way), and its scale.
        self.size = (width, height)
        self.scale = scale
        super().__init__()

    def command(self):
        return ["weston", "--backend=headless-backend.so", "--use-pixman", f"--width={self.size[0]}",
                f"--height={self.size[1]}", f"--scale={self.scale}", f"--socket={self.socket}", "--no-config",
                "--debug", "--idle-time=0"]

    def screenshot(self, path):
        """The whole output, in its own pixels, as a PNG file at `path`."""
        folder = tempfile.mkdtemp(dir=self.root)
        subprocess.run(["weston-screenshooter"], env=self.base_env(), cwd=folder, check=True, capture_output=True,
                       timeout=60)
        shots = [name for name in os.listdir(folder) if name.endswith(".png")]
        assert len(shots) == 1, shots
        shutil.move(os.path.join(folder, shots[0]), path)
        return path


LAUNCHER = os.path.join(HERE, "wayland_launcher.py")


class Launcher:
    """A small GTK window standing for the desktop's launcher (a dock, a
    file manager): on each key press it asks the compositor for an
    activation token, as a launcher does for the program it starts, and
    prints it. Started and ended by pid."""

    def __init__(self, compositor):
        env = compositor.base_env()
        self.process = subprocess.Popen(["/usr/bin/python3", LAUNCHER], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line("ready")

    def _read(self):
        for line in self.process.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, prefix, timeout=30):
        with self.cond:
            if not self.cond.wait_for(lambda: any(l.startswith(prefix) for l in self.lines), timeout):
                raise AssertionError(f"the launcher printed no {prefix!r}: {self.lines}")
            line = next(l for l in self.lines if l.startswith(prefix))
            self.lines.remove(line)
            return line[len(prefix):].strip()

    def focused(self, timeout=30):
        self.wait_line("focused", timeout)

    def token(self, timeout=30):
        return self.wait_line("token", timeout)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
