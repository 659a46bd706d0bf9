"""The opener of orvane.exe under Wine: refused navigations reach the
desktop's handlers registered in the prefix with the exact address, as one
argument, after the engine has its answer; an address no handler takes fails
silently; the opener's page commands (open, reveal in the file manager) are
refused to every page and reach nothing."""

import json
import os
import subprocess
import tempfile
import time

import pytest

from conftest import HOME, HOME_ORIGIN, SECOND_ORIGIN
from stand_in import windows_path


def handed_off_after(wine, before, count, timeout=60):
    """The handler lines logged after the first `before`, once there are
    `count` of them (handlers start asynchronously)."""
    deadline = time.monotonic() + timeout
    while len(wine.handed_off()) < before + count and time.monotonic() < deadline:
        time.sleep(0.1)
    return wine.handed_off()[before:]


# (address as the engine reports it, address the handler must be given)
ADDRESSES = [
    ("https://127.0.0.3/chemin?q=1&r=%C3%A9#fin", "https://127.0.0.3/chemin?q=1&r=%C3%A9#fin"),
    ("https://127.0.0.3/a b\"c'd", "https://127.0.0.3/a%20b%22c'd"),
    ("https://\u00c9XEMPLE.test/\u00e9t\u00e9", "https://xn--xemple-9ua.test/%C3%A9t%C3%A9"),
    ("HTTP://127.0.0.3:80/x", "http://127.0.0.3/x"),
    ("mailto:a@example.com?subject=Bonjour%20%C3%A0%20vous&cc=b@example.com",
     "mailto:a@example.com?subject=Bonjour%20%C3%A0%20vous&cc=b@example.com"),
    # A quote would end the handler's quoted argument: it goes encoded.
    ("mailto:\"a&b\"@example.com", "mailto:%22a&b%22@example.com"),
    ("mailto:a@example.com\" --evil \"x", "mailto:a@example.com%22 --evil %22x"),
    ("tel:1\\", "tel:1%5C"),
    ("tel:+33 1 00 00 00 00", "tel:+33 1 00 00 00 00"),
    ("tel:+33100000000;ext=12", "tel:+33100000000;ext=12"),
]


def test_refused_addresses_reach_the_default_handler_exactly(launch, wine):
    shell = launch().ready()
    shell.load()
    for address, handed in ADDRESSES:
        before = len(wine.handed_off())
        # A user's click: no limit on how often the desktop is asked.
        assert shell.engine.navigation_starting(address, user_initiated=True)["cancel"] is True
        assert handed_off_after(wine, before, 1) == [handed], address
    assert shell.engine.faults() == []
    assert shell.close() == 0


@pytest.mark.parametrize("address", ["file:///C:/windows", "javascript:alert(1)", "ms-settings:privacy",
                                     "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"])
def test_other_schemes_are_refused_and_reach_no_handler(launch, wine, address):
    shell = launch().ready()
    before = len(wine.handed_off())
    assert shell.engine.navigation_starting(address, user_initiated=True)["cancel"] is True
    # A later hand-off comes in after anything this one could have started.
    assert shell.engine.navigation_starting("tel:1", user_initiated=True)["cancel"] is True
    assert handed_off_after(wine, before, 1) == ["tel:1"]
    assert shell.close() == 0


def test_the_opener_commands_are_refused_to_every_page_and_reach_nothing(launch, wine):
    folder = tempfile.mkdtemp(prefix="dossier-", dir=wine.root)
    item = os.path.join(folder, "fichier.txt")
    with open(item, "w") as out:
        out.write("x")
    shell = launch().ready()
    shell.load()
    before = len(wine.handed_off())
    calls = [
        ("reveal_item_in_dir", {"paths": [windows_path(item)]}),
        ("open_path", {"path": windows_path(folder)}),
        ("open_path", {"path": windows_path(folder), "with": "explorer.exe"}),
        ("open_url", {"url": "https://127.0.0.3/"}),
        ("open_url", {"url": "mailto:a@example.com", "with": "inAppBrowser"}),
    ]
    for origin in (HOME_ORIGIN, SECOND_ORIGIN, "http://corvid.localhost"):
        for command, args in calls:
            response = shell.call("plugin:opener|" + command, json.dumps(args), origin=origin)
            assert (response.header("Corvid-Response"), json.loads(response.body)) == (
                "error", f"Command plugin:opener|{command} not allowed by ACL"), (origin, command)
    # Nothing was opened: the next hand-off is the first line after them.
    assert shell.engine.navigation_starting("mailto:fin@example.com", user_initiated=True)["cancel"] is True
    assert handed_off_after(wine, before, 1) == ["mailto:fin@example.com"]
    assert shell.close() == 0


def viewable_top_level_windows(display):
    """The X windows on screen directly under the root (Wine's top-level
    windows, with no window manager)."""
    from Xlib import X, display as xdisplay, error as xerror
    connection = xdisplay.Display(display)
    found = set()
    for child in connection.screen().root.query_tree().children:
        try:
            if child.get_attributes().map_state == X.IsViewable:
                found.add(child.id)
        except xerror.XError:
            pass
    connection.close()
    return found


@pytest.fixture
def no_telephone_handler(wine):
    """A prefix where nothing handles tel: addresses, for one test."""
    subprocess.run(["wine", "reg", "delete", "HKLM\\Software\\Classes\\tel", "/f"], env=wine.env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    yield
    wine._register_handlers()


def test_an_address_no_handler_takes_is_refused_at_once_and_shows_nothing(launch, wine, xdisplay,
                                                                          no_telephone_handler):
    shell = launch().ready()
    shell.load()
    deadline = time.monotonic() + 90
    while not viewable_top_level_windows(xdisplay) and time.monotonic() < deadline:
        time.sleep(0.2)
    time.sleep(1)
    windows = viewable_top_level_windows(xdisplay)
    before = len(wine.handed_off())
    # The engine has its answer while the desktop is still asked (the shell's
    # own error dialog, modal on the window's thread, would hold it until a
    # user closed it).
    assert shell.engine.navigation_starting("tel:+33100000000", user_initiated=True, timeout=10)["cancel"] is True
    assert shell.engine.navigation_starting(HOME + "suite", timeout=10)["cancel"] is False
    # The hand-off fails silently: no window comes up, nothing is handed on,
    # and the window goes on answering the engine at once.
    time.sleep(3)
    assert viewable_top_level_windows(xdisplay) == windows
    assert shell.engine.navigation_starting("mailto:a@example.com", user_initiated=True, timeout=10)["cancel"] is True
    assert handed_off_after(wine, before, 1) == ["mailto:a@example.com"]
    assert shell.close() == 0
