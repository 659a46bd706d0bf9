"""orvane.exe's window as the desktop meets it under Wine: the page has the
keyboard whenever the window comes to the front, the end of the session is a
quit, a window closed while the engine starts ends the program normally, and
the process carries the application's identity outside a build folder."""

import os
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import build_path, identifier
from test_page_lifecycle import wait_calls

PROGRAMMATIC = 0  # COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC


def probe(wine, *args, timeout=120):
    """window_probe on the shell's window; its printed lines."""
    done = subprocess.run(["wine", build_path("window_probe", "window_probe.exe"), "OrvaneWindow", *args],
                          env=wine.env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, (done.returncode, done.stderr)
    return done.stdout.splitlines()


def test_the_page_has_the_keyboard_whenever_the_window_comes_to_the_front(launch, wine):
    shell = launch().ready()
    # Shown in front: the focus goes to the web view without a click.
    wait_calls(shell.engine, "Controller.MoveFocus", 1, 60)
    before = len(shell.engine.calls("Controller.MoveFocus"))
    # Another window in front, then the shell's again (as Alt+Tab does), then
    # minimised and restored: each return hands the focus to the web view.
    assert probe(wine, "away-and-back") == ["away 1", "foreground 1", "foreground 1"]
    calls = wait_calls(shell.engine, "Controller.MoveFocus", before + 2, 60)
    assert {call["reason"] for call in calls} == {PROGRAMMATIC}
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_the_end_of_the_session_ends_the_program_like_a_close(launch, wine):
    shell = launch().ready()
    shell.load()
    profile = os.path.join(wine.local_app_data(), identifier())
    assert probe(wine, "end-session") == ["query 1"]
    assert shell.process.wait(60) == 0
    shell.engine.drain()
    assert shell.engine.calls("Controller.Close"), "the web view was not closed"
    assert os.path.isdir(profile)


def test_a_window_closed_while_the_engine_starts_ends_the_program_normally(launch, wine, processes):
    # The engine never finishes making its environment: the user closes the
    # window meanwhile.
    shell = launch(environment="never")
    shell.engine.wait_event("environment_requested", 90)
    deadline = time.monotonic() + 60
    while subprocess.run(["wine", build_path("window_probe", "window_probe.exe"), "OrvaneWindow", "close"],
                         env=wine.env, capture_output=True, timeout=120).returncode != 0:
        assert time.monotonic() < deadline, "the window never appeared"
        time.sleep(0.5)
    assert shell.process.wait(60) == 0
    # The single-instance lock went with it: a later start runs on its own.
    later = launch().ready()
    assert later.close() == 0


@pytest.mark.parametrize("folder, identity", [
    (None, None),
    ("Programs/Orvane", "identifier"),
    ("project/target/release", None),
])
def test_the_process_takes_the_application_identity_outside_a_build_folder(launch, folder, identity):
    program = None
    copy = None
    if folder:
        copy = tempfile.mkdtemp(prefix="orvane-copy-")
        target = os.path.join(copy, *folder.split("/"))
        os.makedirs(target)
        for name in ("orvane.exe", "WebView2Loader.dll"):
            shutil.copy(build_path(name), target)
        program = os.path.join(target, "orvane.exe")
    try:
        # Wine keeps no explicit identity of a process; its shell core reports
        # the call on its fixme channel.
        shell = launch(program=program, env={"WINEDEBUG": "-all,fixme+shcore"}).ready()
        assert shell.close() == 0
        calls = [line for line in shell.process.stderr().splitlines() if "SetCurrentProcessExplicitAppUserModelID" in line]
        if identity is None:
            assert calls == []
        else:
            assert len(calls) == 1 and identifier() in calls[0], calls
    finally:
        if copy:
            shutil.rmtree(copy, ignore_errors=True)
