"""Fixtures for the Windows end-to-end tests: a private X display, one
private Wine prefix per session, and the stand-in WebView2 engine."""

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
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1920x1200x24"],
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
