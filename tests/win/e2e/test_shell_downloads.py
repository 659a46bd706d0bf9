"""Downloads of orvane.exe with the stand-in engine: the shell, not the
engine, decides each one. Only the home page may download, after the user
asked: through a main-frame navigation the user started, or, for a download
the engine starts without one (a download link, a blob: export), right after
the user's own click or key press in the window while it is in front. A download goes to the user's download
folder under a name of the shell's choosing."""

import os
import subprocess
import time

import pytest

from conftest import HOME, HOME_ORIGIN, OTHER_ORIGIN, build_path

FILE = HOME + "files/report.pdf"


@pytest.fixture
def pointer_away(xdisplay):
    """The pointer in a corner no window of the shell covers: a window that
    appears under it gets pointer input from Wine, which would count as the
    user's."""
    subprocess.run(["xdotool", "mousemove", "1919", "1199"], env=dict(os.environ, DISPLAY=xdisplay), check=True,
                   timeout=60)


@pytest.mark.parametrize("document, navigation, uri, suggested, saved_as", [
    # The home page, a link the user followed.
    (HOME, {"user_initiated": True}, FILE, "C:\\engine\\report.pdf", "report.pdf"),
    (HOME, {"user_initiated": True}, FILE, "C:\\engine\\..\\", "téléchargement"),
    # No user gesture, no navigation at all (a frame's), another address.
    (HOME, {"user_initiated": False}, FILE, "C:\\engine\\report.pdf", None),
    (HOME, None, FILE, "C:\\engine\\report.pdf", None),
    (HOME, {"user_initiated": True, "uri": HOME + "files/other.pdf"}, FILE, "C:\\engine\\report.pdf", None),
    # A document of another origin kept in the window.
    ("http://127.0.0.1:8080/", {"user_initiated": True}, FILE, "C:\\engine\\report.pdf", None),
    (HOME, None, None, "C:\\engine\\report.pdf", None),
])
def test_downloads_are_decided_by_the_shell(launch, pointer_away, document, navigation, uri, suggested, saved_as):
    shell = launch().ready()
    assert shell.load(document)["cancel"] is False
    if navigation is not None:
        navigation = dict(navigation)
        assert shell.engine.navigation_starting(navigation.pop("uri", uri), **navigation)["cancel"] is False
    reply = shell.engine.command("download_starting", uri=uri, result_file_path=suggested)
    if saved_as is None:
        assert reply["cancel"] is True
    else:
        assert reply["cancel"] is False and reply["handled"] is True
        assert reply["result_file_path"].lower().endswith("\\downloads\\" + saved_as)
        assert shell.engine.command("download_state", state=2)["handlers"] == 1
    assert shell.engine.faults() == []
    assert shell.close() == 0


# How recent the user's input must be for a download without a navigation.
INPUT_WINDOW = 5


def shell_x_window(xdisplay, name="^Orvane$", timeout=90):
    """The X window of the shell's main window (or of another window, by its
    title), once Wine has mapped it."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               env=dict(os.environ, DISPLAY=xdisplay), capture_output=True, text=True)
        if found.stdout.split():
            return found.stdout.split()[0]
        assert time.monotonic() < deadline, f"no window {name} was ever mapped"
        time.sleep(0.2)


def xdotool(xdisplay, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=xdisplay), check=True, timeout=60)


def user_click(xdisplay, window):
    """A click of the user inside the window, through the X server."""
    xdotool(xdisplay, "mousemove", "--window", window, "400", "300", "click", "1")


def test_downloads_the_engine_starts_without_a_navigation_need_the_users_own_input(launch, xdisplay, pointer_away):
    # A download link or a blob: export raises no navigation: only the
    # user's own recent input in the window accounts for it.
    shell = launch().ready()
    assert shell.load(HOME)["cancel"] is False
    window = shell_x_window(xdisplay)
    home_blob = "blob:" + HOME_ORIGIN + "/0b8f5d6e-1c2a-4e3b-9f00-000000000001"
    other_blob = "blob:" + OTHER_ORIGIN + "/0b8f5d6e-1c2a-4e3b-9f00-000000000002"

    def download(uri, suggested):
        return shell.engine.command("download_starting", uri=uri, result_file_path=suggested)

    # Without input (none for longer than the window allows): refused.
    time.sleep(INPUT_WINDOW + 1)
    assert download(FILE, "C:\\engine\\report.pdf")["cancel"] is True
    assert download(home_blob, "C:\\engine\\export.csv")["cancel"] is True
    # Right after a click: the home origin's downloads are saved, another
    # origin's are not.
    user_click(xdisplay, window)
    for uri, suggested, saved_as in ((FILE, "C:\\engine\\report.pdf", "report.pdf"),
                                     (home_blob, "C:\\engine\\export.csv", "export.csv"),
                                     (other_blob, "C:\\engine\\other.csv", None)):
        reply = download(uri, suggested)
        if saved_as is None:
            assert reply["cancel"] is True, uri
        else:
            assert reply["cancel"] is False and reply["handled"] is True, uri
            assert reply["result_file_path"].lower().endswith("\\downloads\\" + saved_as)
    # A document of another origin kept in the window gets nothing, click or not.
    assert shell.load("http://127.0.0.1:8080/")["cancel"] is False
    user_click(xdisplay, window)
    assert download(FILE, "C:\\engine\\report.pdf")["cancel"] is True
    assert shell.engine.faults() == []
    assert shell.close() == 0


def user_key(xdisplay, window):
    """A key the user types in the window, which has the keyboard (the
    pointer stays where it is)."""
    xdotool(xdisplay, "windowfocus", "--sync", window, "key", "a")


def window_probe(wine, mode):
    """window_probe in `mode` on the shell's window, started; it prints its
    lines as it goes."""
    return subprocess.Popen(["wine", build_path("window_probe", "window_probe.exe"), "OrvaneWindow", mode],
                            env=wine.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def press_elsewhere(wine, xdisplay):
    """The user clicks and types in another window in front, which then gives
    the front back to the shell's window (as Alt+Tab would)."""
    probe = window_probe(wine, "press-elsewhere")
    try:
        assert probe.stdout.readline().split() == ["away", "1"]
        other = shell_x_window(xdisplay, name="^press probe$")
        xdotool(xdisplay, "mousemove", "--window", other, "150", "100", "click", "1")
        xdotool(xdisplay, "key", "a")
        assert probe.stdout.read().split() == ["pressed", "1", "foreground", "1"]
    finally:
        probe.wait(timeout=120)


def click_to_the_front(wine, xdisplay, window):
    """Another window is in front; the user's click in the shell's window
    (away from the other one) brings it back."""
    probe = window_probe(wine, "take-front")
    try:
        assert probe.stdout.readline().split() == ["away", "1"]
        user_click(xdisplay, window)
        assert probe.stdout.read().split() == ["foreground", "1"]
    finally:
        probe.wait(timeout=120)


# What the user does just before the page starts a download without a
# navigation, and whether the download is saved.
USER_INPUT = [
    ("click in the window", lambda wine, xdisplay, window: user_click(xdisplay, window), True),
    ("key in the window", lambda wine, xdisplay, window: user_key(xdisplay, window), True),
    ("pointer moved over the window",
     lambda wine, xdisplay, window: [xdotool(xdisplay, "mousemove", "--window", window, str(x), str(y))
                                     for x, y in ((400, 300), (450, 330), (300, 200))], False),
    ("click that brings the window to the front", lambda wine, xdisplay, window: click_to_the_front(wine, xdisplay, window),
     True),
    ("click and key in another window in front", lambda wine, xdisplay, window: press_elsewhere(wine, xdisplay), False),
]


@pytest.mark.parametrize("user_input, allowed", [(act, allowed) for _, act, allowed in USER_INPUT],
                         ids=[name for name, _, _ in USER_INPUT])
def test_only_a_press_in_the_window_in_front_counts_as_the_users_input(launch, wine, xdisplay, pointer_away,
                                                                       user_input, allowed):
    shell = launch().ready()
    assert shell.load(HOME)["cancel"] is False
    user_input(wine, xdisplay, shell_x_window(xdisplay))
    reply = shell.engine.command("download_starting", uri=FILE, result_file_path="C:\\engine\\report.pdf")
    assert reply["cancel"] is (not allowed)
    assert shell.engine.faults() == []
    assert shell.close() == 0
