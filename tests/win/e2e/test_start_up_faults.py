"""orvane.exe ends on its failure path, never hangs and never ends with
status 0, when it cannot set up what its window needs: here the web view
profile folder. (The engine's own faults: test_shell_hostile.py; a missing
runtime or loader: engine_missing_test.cpp.)"""

import contextlib
import os
import shutil
import subprocess

import pytest

from conftest import identifier


@contextlib.contextmanager
def profile_folder_aside(wine):
    """Moves the profile folder earlier tests made out of the way, and puts
    it back afterwards; yields its path."""
    profile = os.path.join(wine.local_app_data(), identifier())
    aside = profile + ".aside"
    if os.path.exists(profile):
        os.rename(profile, aside)
    try:
        yield profile
    finally:
        if os.path.isdir(profile):
            shutil.rmtree(profile)
        elif os.path.lexists(profile):
            os.remove(profile)
        if os.path.exists(aside):
            os.rename(aside, profile)


@contextlib.contextmanager
def read_only(folder):
    """Makes `folder` read-only for everyone, root included, by a read-only
    bind mount (the tests run in a mount namespace of their own)."""
    subprocess.run(["mount", "--bind", folder, folder], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        yield
    finally:
        subprocess.run(["umount", folder], check=True)


def ends_on_the_failure_path(shell):
    status = shell.process.wait(120)
    assert status != 0
    error = shell.process.stderr()
    assert "failed to create the web view profile folder" in error, error
    # Nothing of the engine was started.
    assert not [r for r in shell.engine.drain().snapshot() if r.get("ev") == "environment_requested"]
    return error


def test_a_file_in_the_place_of_the_profile_folder_ends_start_up(launch, wine):
    with profile_folder_aside(wine) as profile:
        with open(profile, "w") as blocker:
            blocker.write("not a folder")
        ends_on_the_failure_path(launch())
        with open(profile) as blocker:
            assert blocker.read() == "not a folder"


def test_an_unwritable_parent_of_the_profile_folder_ends_start_up(launch, wine):
    with profile_folder_aside(wine) as profile:
        with read_only(os.path.dirname(profile)):
            ends_on_the_failure_path(launch())
        assert not os.path.exists(profile)
