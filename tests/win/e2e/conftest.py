"""Fixtures for the Windows end-to-end tests: a private X display, one
private Wine prefix per session, and the stand-in WebView2 engine."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from stand_in import Engine, windows_path

BUILD = os.environ.get("ORVANE_WIN_BUILD", "")


def build_path(*parts):
    return os.path.join(BUILD, *parts)


def _find_webview2_header():
    """The SDK header the build used, so faults can name methods by slot."""
    try:
        with open(build_path("CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            for line in cache:
                value = line.partition("=")[2].strip()
                for candidate in (os.path.join(value, "include", "WebView2.h"), os.path.join(value, "WebView2.h")):
                    if value.startswith("/") and os.path.isfile(candidate):
                        return candidate
    except OSError:
        pass
    return ""


os.environ.setdefault("WEBVIEW2_HEADER", _find_webview2_header())


@pytest.fixture(scope="session")
def xdisplay():
    """A private Xvfb; its number is chosen by the server (-displayfd)."""
    read, write = os.pipe()
    # -noreset: the server stays as it is when its last client leaves, as it
    # does between two programs under test.
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-noreset", "-screen", "0",
                               "1920x1200x24"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    yield f":{number}"
    server.terminate()
    server.wait(timeout=10)


class Wine:
    """A private Wine prefix; programs started through it see the Linux file
    system on Z:."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="orvane-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        self.handler_log = os.path.join(self.root, "handed-off.log")
        self._register_handlers()

    def set_windows_version(self, program, version):
        """The Windows version Wine reports to programs of that file name
        ("win10", "win7", ...; None for the prefix's own)."""
        key = f"HKCU\\Software\\Wine\\AppDefaults\\{program}"
        change = ["add", key, "/v", "Version", "/d", version, "/f"] if version else ["delete", key, "/f"]
        subprocess.run(["wine", "reg", *change], env=self.env, check=bool(version), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def _register_handlers(self):
        """Fake desktop handlers for the addresses the shell hands off: the
        handler probe appends each address it is given to handler_log. (Wine's
        shell reads the machine's classes only.) Without them, Wine answers an
        address it has no handler for with a dialog of its own."""
        probe = "Z:" + build_path("tests", "orvane_handler_probe.exe").replace("/", "\\")
        log = "Z:" + self.handler_log.replace("/", "\\")
        additions = []
        for scheme in ("http", "https", "mailto", "tel"):
            key = "HKLM\\Software\\Classes\\" + scheme
            additions += [[key, "/ve", "/d", "URL:" + scheme], [key, "/v", "URL Protocol", "/d", ""],
                          [key + "\\shell\\open\\command", "/ve", "/d", f'"{probe}" "{log}" "%1"']]
        # The file manager too: a folder shown or explored lands in the log
        # as "folder" and the path.
        for class_name in ("Folder", "Directory"):
            for verb in ("open", "explore"):
                key = f"HKLM\\Software\\Classes\\{class_name}\\shell\\{verb}\\command"
                additions.append([key, "/ve", "/d", f'"{probe}" "{log}" folder "%1"'])
        for args in additions:
            subprocess.run(["wine", "reg", "add", *args, "/f"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def handed_off(self):
        """The addresses the fake handlers were given so far, in order."""
        try:
            with open(self.handler_log, encoding="utf-8") as log:
                return [line.rstrip("\n") for line in log]
        except FileNotFoundError:
            return []

    def start(self, program, *args, env=None, cwd=None):
        return WineProcess(self, program, args, env or {}, cwd)

    def local_app_data(self):
        """%LOCALAPPDATA% of the prefix's user, as a Linux path."""
        users = os.path.join(self.prefix, "drive_c", "users")
        for user in os.listdir(users):
            if user != "Public":
                return os.path.join(users, user, "AppData", "Local")
        raise AssertionError("no user folder in the Wine prefix")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


class WineProcess:
    def __init__(self, wine, program, args, env, cwd):
        self.stderr_path = os.path.join(wine.root, f"stderr-{time.monotonic_ns()}")
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen(["wine", program, *args], env=dict(wine.env, **env),
                                            cwd=cwd or os.path.dirname(program), stdout=subprocess.DEVNULL,
                                            stderr=stderr)

    @property
    def pid(self):
        return self.process.pid

    def wait(self, timeout=60):
        return self.process.wait(timeout=timeout)

    def running(self):
        return self.process.poll() is None

    def stderr(self):
        with open(self.stderr_path, "rb") as source:
            return source.read().decode("utf-8", "replace")

    def kill(self):
        if self.running():
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)


@pytest.fixture(scope="session")
def wine(xdisplay):
    prefix = Wine(xdisplay)
    yield prefix
    prefix.close()


@pytest.fixture
def engine_factory():
    """Makes stand-in engine sessions; each is closed after the test."""
    made = []
    runtime = build_path("stand_in_runtime")
    assert os.path.exists(os.path.join(runtime, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")), runtime

    def make(**start):
        engine = Engine(runtime, start)
        made.append(engine)
        return engine

    yield make
    for engine in made:
        engine.close()


@pytest.fixture
def processes():
    """Programs a test starts; any still running at the end are killed."""
    started = []
    yield started
    for process in started:
        process.kill()


# --------------------------------------------------------------------------
# The shell under test: orvane.exe of a test build (home address
# https://127.0.0.1, second host 127.0.0.2), against the stand-in engine.

HOME = "https://127.0.0.1/"
HOME_ORIGIN = "https://127.0.0.1"
SECOND_ORIGIN = "https://127.0.0.2"
OTHER_ORIGIN = "https://127.0.0.3"


def identifier():
    """The application identifier the build under test was made with."""
    import re
    try:
        with open(build_path("generated", "orvane", "build_config.hpp")) as source:
            found = re.search(r'identifier = "([^"]+)"', source.read())
            if found:
                return found.group(1)
    except OSError:
        pass
    return "fr.belmora.orvane"


class Shell:
    def __init__(self, wine, engine, processes, args=(), env=None, cwd=None, program=None):
        self.wine = wine
        self.engine = engine
        self.process = wine.start(program or build_path("orvane.exe"), *args, env=dict(engine.environment(), **(env or {})),
                                  cwd=cwd)
        processes.append(self.process)

    def ready(self, timeout=90):
        self.engine.wait_call("Navigate", timeout)
        return self

    def scripts(self):
        return [r["script"] for r in self.engine.calls("AddScriptToExecuteOnDocumentCreated")]

    def key(self):
        import re
        for script in self.scripts():
            # The key is written as a JSON string literal.
            found = re.search(r'const INVOKE_KEY = ("(?:[^"\\]|\\.)*")', script)
            if found:
                return json.loads(found.group(1))
        raise AssertionError("no script carries the invoke key")

    def load(self, uri=HOME):
        """What the engine reports for a main-frame load that commits."""
        started = self.engine.navigation_starting(uri)
        if not started["cancel"]:
            self.engine.command("commit", uri=uri)
            self.engine.command("navigation_completed", success=True, source=uri)
        return started

    def call(self, command, args="{}", origin=HOME_ORIGIN, key=None, callback="1", error="2", extra=(),
             content_type="application/json", method="POST", omit=()):
        """A page call over the custom scheme, as the page's transport makes it."""
        import urllib.parse
        headers = [("Origin", origin), ("Content-Type", content_type), ("Corvid-Callback", callback),
                   ("Corvid-Error", error), ("Corvid-Invoke-Key", self.key() if key is None else key), *extra]
        headers = [h for h in headers if h[0] not in omit and h[1] is not None]
        uri = "http://ipc.localhost/" + urllib.parse.quote(command, safe="")
        return self.engine.request(uri, method=method, headers=headers, body=args)

    def close(self):
        self.engine.command("close_parent")
        return self.process.wait(60)


@pytest.fixture
def launch(wine, engine_factory, processes):
    assert os.path.exists(build_path("orvane.exe")), "no orvane.exe in " + BUILD

    def start(*args, env=None, cwd=None, program=None, **behaviour):
        """orvane.exe with `args`, extra environment variables `env`, in
        folder `cwd` (default: the build folder); `program` runs another copy
        of it. `behaviour` is the stand-in engine's."""
        return Shell(wine, engine_factory(**behaviour), processes, args, env, cwd, program)

    return start


# --------------------------------------------------------------------------
# The stand-in toast service (tests/win/toast_standin): Wine has no toast
# service and no XML document class, so tests register the stand-in DLL as
# the three classes the shell activates. It logs every toast shown and raises
# the toast's events when told to.

TOAST_CLASSES = ("Windows.Data.Xml.Dom.XmlDocument", "Windows.UI.Notifications.ToastNotification",
                 "Windows.UI.Notifications.ToastNotificationManager")
TOAST_CLASS_ROOT = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"


def register_toast_service(wine, registered):
    """Registers the stand-in for the prefix's programs, or removes it (then
    the shell meets what plain Wine has: no toast service)."""
    if getattr(wine, "toast_service_registered", False) == registered:
        return
    dll = windows_path(build_path("tests", "orvane_toast_standin.dll"))
    assert os.path.exists(build_path("tests", "orvane_toast_standin.dll")), "no toast stand-in in " + BUILD
    lines = ["Windows Registry Editor Version 5.00", ""]
    for name in TOAST_CLASSES:
        if registered:
            lines += [f"[{TOAST_CLASS_ROOT}{name}]", '"DllPath"=' + json.dumps(dll), '"ActivationType"=dword:00000000', ""]
        else:
            lines += [f"[-{TOAST_CLASS_ROOT}{name}]", ""]
    reg_file = os.path.join(wine.root, "toast-classes.reg")
    with open(reg_file, "w", encoding="utf-16") as out:
        out.write("\r\n".join(lines) + "\r\n")
    subprocess.run(["wine", "regedit", "/S", windows_path(reg_file)], env=wine.env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    wine.toast_service_registered = registered


class ToastService:
    """One test's view of the stand-in: pass `environment()` to the program
    under test; `shown()` lists its toasts, each a dict with index, identity
    (the application user model id), thread (the showing thread's name) and
    xml (the toast document as the service received it)."""

    def __init__(self, wine):
        self.folder = tempfile.mkdtemp(prefix="toasts-", dir=wine.root)
        self._commands = 0

    def environment(self):
        return {"TOAST_STANDIN_DIR": windows_path(self.folder)}

    def _lines(self, name):
        try:
            with open(os.path.join(self.folder, name), encoding="utf-8") as source:
                return [line.rstrip("\n") for line in source if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def shown(self):
        records = []
        for line in self._lines("shown.txt"):
            index, identity, thread, xml = line.split("\t", 3)
            records.append({"index": int(index), "identity": identity, "thread": thread, "xml": xml})
        return records

    def wait_shown(self, count, timeout=60):
        deadline = time.monotonic() + timeout
        while len(self.shown()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        shown = self.shown()
        assert len(shown) >= count, f"{len(shown)} toasts shown, {count} expected: {shown}"
        return shown

    def failed(self):
        """The steps that failed as asked, in order."""
        return self._lines("failed.txt")

    def wait_failed(self, step, count=1, timeout=60):
        """Waits until `step` has failed `count` times in all."""
        deadline = time.monotonic() + timeout
        while self.failed().count(step) < count:
            assert time.monotonic() < deadline, f"{step} failed {self.failed().count(step)} times, {count} expected"
            time.sleep(0.05)

    def command(self, text, timeout=60):
        """Has the service carry out one command (see the stand-in's
        `fire`); returns 1 when it did."""
        self._commands += 1
        done_before = len(self._lines("done.txt"))
        staged = os.path.join(self.folder, f"staged-{self._commands}")
        with open(staged, "w", encoding="utf-8") as out:
            out.write(text + "\n")
        os.rename(staged, os.path.join(self.folder, f"command-{self._commands}.txt"))
        deadline = time.monotonic() + timeout
        while len(self._lines("done.txt")) <= done_before:
            assert time.monotonic() < deadline, f"the toast service never carried out {text!r}"
            time.sleep(0.05)
        return int(self._lines("done.txt")[done_before].rsplit("\t", 1)[1])

    def activate(self, index, arguments=""):
        return self.command(f"activate {index} {arguments}")

    def activate_without_arguments_object(self, index):
        return self.command(f"activate-bare {index}")

    def dismiss(self, index, reason=0):
        return self.command(f"dismiss {index} {reason}")

    def drop(self, index):
        return self.command(f"drop {index}")

    def fail_at(self, step):
        """Makes one step of the service fail from now on ("" for none):
        XmlDocument, CreateElement, SetAttribute, CreateTextNode, AppendChild,
        ToastNotification, CreateToastNotification, add_Activated,
        add_Dismissed, ToastNotificationManager, CreateToastNotifierWithId or
        Show. Needs a program that has used the service already."""
        return self.command(f"fail {step}")


@pytest.fixture
def toasts(wine):
    """The stand-in toast service, registered in the prefix."""
    register_toast_service(wine, True)
    service = ToastService(wine)
    yield service
    shutil.rmtree(service.folder, ignore_errors=True)


@pytest.fixture
def no_toast_service(wine):
    """A prefix with no toast service, as plain Wine has."""
    register_toast_service(wine, False)
