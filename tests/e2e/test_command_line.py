"""The command line: --version prints the product name and version, --help a
short usage, both with status 0, without a display, a window or a word to the
running shell."""

import os
import re
import subprocess
import time

import pytest

from conftest import BINARY, wait_until

PAGE = "<title>home</title><script>report('loaded', location.href)</script>"


def version():
    """The project's version, from the top-level CMakeLists.txt."""
    source = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(source) as cmake:
        return re.search(r"project\(orvane VERSION ([0-9.]+)", cmake.read()).group(1)


def run(args, env=None):
    bare = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    bare.update(env or {})
    return subprocess.run([BINARY, *args], env=bare, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=30)


@pytest.mark.parametrize("args", [["--version"], ["-V"], ["--version", "--help"]])
def test_version_prints_name_and_version_without_a_display(args):
    done = run(args)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"Orvane {version()}\n", "")


@pytest.mark.parametrize("args", [["--help"], ["-h"], ["https://example.org/", "--help"]])
def test_help_prints_a_short_usage_without_a_display(args):
    done = run(args)
    assert done.returncode == 0 and done.stderr == "", done
    assert done.stdout.startswith("Usage: orvane [--help | --version]\n"), done.stdout
    assert "--version" in done.stdout and len(done.stdout.splitlines()) < 12


def test_version_into_a_closed_output_is_a_failure():
    with open("/dev/full", "w") as full:
        done = subprocess.run([BINARY, "--version"], env={"PATH": "/usr/bin:/bin"}, stdout=full,
                              stderr=subprocess.DEVNULL, timeout=30)
    assert done.returncode == 1


def minimised_shell(home, launch, desktop):
    """A running shell on its home page, its window minimised."""
    home.page("/", PAGE)
    first = launch()
    window = first.window()
    home.wait_report("loaded")
    desktop.xdotool("windowminimize", window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window), 15, what="minimised")
    return first, window


def test_version_and_help_leave_the_running_shell_alone(home, launch, desktop):
    first, window = minimised_shell(home, launch, desktop)
    for args in (["--version"], ["--help"]):
        other = launch(args=args)
        assert other.wait(30) == 0, other.stderr()
        assert desktop.windows_of(other.pid, mapped_only=False) == []
    # A later start would have restored the window by now.
    time.sleep(2)
    assert "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window)
    assert first.process.poll() is None


def test_a_double_dash_hands_the_options_to_the_running_shell(home, launch, desktop):
    first, window = minimised_shell(home, launch, desktop)
    later = launch(args=["--", "--version"])
    assert later.wait(40) == 0, later.stderr()
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window), 15, what="restored")
