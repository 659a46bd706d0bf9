"""One orvane.exe per session under Wine: a later start hands its working
directory and arguments to the running one, which brings its main window
back; the running one's window hears no one else; a later start meets a lock
without a window, or a window that never answers, and still ends with 0."""

import os
import tempfile
import time

import pytest

from conftest import build_path, identifier
from stand_in import windows_path

PROBE = "orvane_instance_probe.exe"
MAIN_TITLE = "Orvane"


def names():
    base = identifier()
    return {"mutex": base + "-sim", "class": base + "-sic", "title": base + "-siw"}


def probe(wine, *args):
    """Runs the instance probe to its end; returns its exit status."""
    return wine.start(build_path("tests", PROBE), *args).wait(120)


def window_state(wine):
    status = probe(wine, "state", MAIN_TITLE)
    assert status != 0, "no main window"
    return {"minimized": bool(status & 2), "foreground": bool(status & 4)}


class Stand:
    """A probe in the place of a first instance (see the probe's "stand")."""

    def __init__(self, wine, processes, mutex="-", window_class="-", title="-", mode="pump", seconds=120):
        self.log = os.path.join(tempfile.mkdtemp(prefix="stand-", dir=wine.root), "log")
        self.process = wine.start(build_path("tests", PROBE), "stand", mutex, window_class, title, mode,
                                  windows_path(self.log), str(seconds * 1000))
        processes.append(self.process)
        deadline = time.monotonic() + 60
        while "ready" not in self.lines():
            assert self.process.running() and time.monotonic() < deadline, "the probe never got ready"
            time.sleep(0.05)

    def lines(self):
        try:
            with open(self.log, encoding="ascii") as source:
                return [line.rstrip("\n") for line in source if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def messages(self):
        """Each WM_COPYDATA received: (dwData, payload bytes)."""
        received = []
        for line in self.lines()[1:]:
            kind, _, payload = line.partition(" ")
            received.append((int(kind), bytes.fromhex(payload)))
        return received


def later(launch, *args, **options):
    """A start of orvane.exe while another holds the session: it must end
    with 0 and never make a web view."""
    shell = launch(*args, **options)
    began = time.monotonic()
    assert shell.process.wait(120) == 0
    print(f"later instance ended after {time.monotonic() - began:.1f} s")
    assert shell.engine.drain().snapshot() == [] and not shell.engine.connected
    return shell


ARGUMENTS = ("--\u00e9t\u00e9", "caf\u00e9 cr\u00e8me", "\u65e5\u672c", "\U0001F600", "", "a|b")


def test_a_later_start_sends_its_directory_and_arguments_in_the_current_form(launch, wine, processes):
    first = Stand(wine, processes, names()["mutex"], names()["class"], names()["title"])
    folder = tempfile.mkdtemp(prefix="r\u00e9pertoire ", dir=wine.root)
    later(launch, *ARGUMENTS, cwd=folder)
    [(kind, payload)] = first.messages()
    assert kind == 1543
    pieces = payload.decode("utf-8").split("\0")
    assert pieces[0].rstrip("\\").lower() == windows_path(folder).lower()
    assert pieces[1].lower().endswith("orvane.exe")
    assert tuple(pieces[2:]) == ARGUMENTS
    assert not payload.endswith(b"\0")


def test_a_later_start_brings_the_minimized_main_window_back(launch, wine):
    shell = launch().ready()
    assert probe(wine, "minimize", MAIN_TITLE) == 0
    assert window_state(wine)["minimized"]
    later(launch, "second", "d\u00e9marrage")
    assert window_state(wine) == {"minimized": False, "foreground": True}
    assert shell.process.running()
    assert shell.close() == 0


# What else may reach the guard's window: nothing but the two forms of the
# second-instance message brings the main window back.
@pytest.mark.parametrize("kind, payload, claimed, restores", [
    (1543, "", None, True),
    (1543, "433a5c0061", None, True),   # directory and one argument
    (1542, "433a5c7c617c62", None, True),   # legacy: "C:\|a|b"
    (1543, "c3280061ff", None, True),    # not UTF-8: read with replacements
    (1544, "433a5c", None, False),
    (0, "433a5c", None, False),
    (1543 + (1 << 32), "433a5c", None, False),
    (1543, "fill", 3 * 1024 * 1024, False),   # over the bound
    (1543, "433a5c", 1 << 30, False),   # claims 1 GiB, has 3 bytes
])
def test_other_senders_cannot_do_more_than_a_later_start(launch, wine, kind, payload, claimed, restores):
    shell = launch().ready()
    assert probe(wine, "minimize", MAIN_TITLE) == 0
    args = ["raw", identifier(), str(kind), payload] + ([str(claimed)] if claimed else [])
    status = probe(wine, *args)
    # A sender that claims more than it has may fail on its own side.
    assert status == 0 or (claimed and claimed > len(payload) // 2 and payload != "fill")
    # A genuine message afterwards shows the window still listens.
    if not restores:
        assert window_state(wine)["minimized"]
        later(launch)
    assert window_state(wine)["minimized"] is False
    assert shell.process.running()
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_windows_that_only_look_like_the_guards_get_nothing(launch, wine, processes):
    shell = launch().ready()
    decoys = [Stand(wine, processes, window_class=names()["class"], title="other title"),
              Stand(wine, processes, window_class="other-class", title=names()["title"])]
    assert probe(wine, "minimize", MAIN_TITLE) == 0
    later(launch, "x")
    assert window_state(wine)["minimized"] is False
    assert [decoy.messages() for decoy in decoys] == [[], []]
    assert shell.close() == 0


def test_five_starts_at_once_leave_one(launch):
    shells = [launch("start", str(n)) for n in range(5)]
    deadline = time.monotonic() + 180
    while sum(shell.process.running() for shell in shells) > 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    running = [shell for shell in shells if shell.process.running()]
    assert len(running) == 1
    assert all(shell.process.wait(1) == 0 for shell in shells if shell not in running)
    survivor = running[0].ready()
    # Later starts meet the survivor too.
    later(launch)
    assert survivor.close() == 0


def test_a_lock_without_a_window_lets_a_later_start_end(launch, wine, processes):
    Stand(wine, processes, mutex=names()["mutex"])
    later(launch)


def test_a_first_instance_that_never_answers_is_abandoned(launch, wine, processes):
    first = Stand(wine, processes, names()["mutex"], names()["class"], names()["title"], mode="hang")
    began = time.monotonic()
    later(launch)
    # It waited for its answer before giving up, however long the wait took.
    assert time.monotonic() - began >= 5
    assert first.messages() == []
