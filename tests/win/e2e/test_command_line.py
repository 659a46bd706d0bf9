"""orvane.exe --version and --help under Wine: the text goes to the standard
output the program was given, with status 0, and nothing else starts. The
prefix has no engine for these runs: a program that went on to start would
stop at the engine-missing dialog instead of ending."""

import re
import subprocess

import pytest

from conftest import build_path


def version():
    import os
    source = os.path.join(os.path.dirname(__file__), "..", "..", "..", "CMakeLists.txt")
    with open(source) as cmake:
        return re.search(r"project\(orvane VERSION ([0-9.]+)", cmake.read()).group(1)


def run(wine, *args):
    return subprocess.run(["wine", build_path("orvane.exe"), *args], env=wine.env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)


@pytest.mark.parametrize("args, expected", [
    (["--version"], lambda out: out == f"Orvane {version()}\n"),
    (["-V"], lambda out: out == f"Orvane {version()}\n"),
    (["--help"], lambda out: out.startswith("Usage: orvane [--help | --version]\n")),
    (["https://example.org/", "-h"], lambda out: out.startswith("Usage: orvane [--help | --version]\n")),
])
def test_version_and_help_print_and_end_without_starting(wine, args, expected):
    done = run(wine, *args)
    out = done.stdout.decode("utf-8", "replace")
    assert done.returncode == 0, (done.returncode, out, done.stderr[-2000:])
    assert expected(out), out
