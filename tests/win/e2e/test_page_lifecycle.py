"""orvane.exe keeps its page alive under the stand-in engine: the offline
page for a home load that fails for lack of network and the ways back from
it, pages brought back after an engine process ends, and the window's
minimum size."""

import os
import subprocess
import time

import pytest

from conftest import HOME, build_path
from test_shell import x_windows_named

OFFLINE_PAGE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "offline", "index.html")

# COREWEBVIEW2_PROCESS_FAILED_KIND
BROWSER_EXITED, RENDER_EXITED, RENDER_UNRESPONSIVE, FRAME_RENDER_EXITED, GPU_EXITED = 0, 1, 2, 3, 6
# COREWEBVIEW2_WEB_ERROR_STATUS
CERTIFICATE_EXPIRED, TIMEOUT, CONNECTION_RESET, CANNOT_CONNECT, HOST_NAME_NOT_RESOLVED, OPERATION_CANCELED = (
    2, 7, 10, 12, 13, 14)
VK_F5 = 0x74


def is_home(call):
    """A load of the home address, written with or without its root path."""
    return call["uri"] in (HOME, HOME.rstrip("/"))


def offline_page():
    with open(OFFLINE_PAGE, encoding="utf-8", newline="") as source:
        return source.read()


def wait_calls(engine, method, count, timeout):
    """The engine's calls of `method` once there are at least `count`."""
    deadline = time.monotonic() + timeout
    while len(calls := engine.calls(method)) < count:
        if time.monotonic() > deadline:
            raise AssertionError(f"{len(calls)} calls of {method}, not {count} (records: {engine.summary()})")
        time.sleep(0.05)
    return calls


def before_reply(engine, method, reply):
    """Whether a call of `method` was recorded before the reply to a command:
    one the shell made while handling the command's events."""
    for record in engine.snapshot():
        if record is reply or (record.get("ev") == "reply" and record.get("id") == reply["id"]):
            return False
        if record.get("ev") == "call" and record.get("method") == method:
            return True
    return False


def environments(engine):
    return [r for r in engine.snapshot() if r.get("ev") == "environment_requested"]


def fail_load(shell, status, uri=HOME, navigation_id=7):
    """A main-frame load of `uri` that starts and fails with `status`."""
    assert shell.engine.navigation_starting(uri, navigation_id=navigation_id)["cancel"] is False
    shell.engine.command("navigation_completed", success=False, web_error_status=status, navigation_id=navigation_id,
                         source=uri)


def show_offline_page(shell):
    """Fails the home load for lack of network; returns the HTML the shell
    showed, after the engine reports that content's own load."""
    shown = len(shell.engine.calls("NavigateToString"))
    fail_load(shell, HOST_NAME_NOT_RESOLVED)
    html = wait_calls(shell.engine, "NavigateToString", shown + 1, 10)[-1]["html"]
    # Content given as text loads as about:blank: the shell's own navigation,
    # never the page's to be decided (nor handed to the desktop).
    assert shell.engine.navigation_starting("about:blank", navigation_id=8)["cancel"] is False
    shell.engine.command("navigation_completed", success=True, navigation_id=8, source="about:blank")
    return html


# -- the offline page --------------------------------------------------------

@pytest.mark.parametrize("status", [HOST_NAME_NOT_RESOLVED, CANNOT_CONNECT, TIMEOUT, CONNECTION_RESET])
def test_a_home_load_that_fails_for_lack_of_network_shows_the_offline_page(launch, wine, status):
    shell = launch().ready()
    handed_off = len(wine.handed_off())
    fail_load(shell, status)
    html = wait_calls(shell.engine, "NavigateToString", 1, 10)[0]["html"]
    assert html == offline_page()
    assert shell.engine.navigation_starting("about:blank", navigation_id=8)["cancel"] is False
    # Only the one substitute load is let through unasked.
    assert shell.engine.navigation_starting("about:blank", navigation_id=9)["cancel"] is True
    assert wine.handed_off()[handed_off:] == []
    assert shell.engine.faults() == []
    assert shell.close() == 0


@pytest.mark.parametrize("status, source", [
    (CERTIFICATE_EXPIRED, HOME),        # not the network's doing
    (OPERATION_CANCELED, HOME),         # a newer navigation stopped it
    (HOST_NAME_NOT_RESOLVED, "https://127.0.0.2/"),  # not the home host
])
def test_other_failed_loads_keep_the_engine_error_page(launch, status, source):
    shell = launch().ready()
    reply = shell.engine.command("navigation_completed", success=False, web_error_status=status, navigation_id=99,
                                 source=source)
    assert not before_reply(shell.engine, "NavigateToString", reply)
    assert shell.engine.calls("NavigateToString") == []
    assert shell.close() == 0


@pytest.mark.parametrize("key", [{"key": VK_F5}, {"key": ord("R"), "modifiers": ["control"]}],
                         ids=["F5", "ctrl+R"])
def test_reload_keys_bring_the_home_address_back_from_the_offline_page(launch, key):
    shell = launch().ready()
    # With the application on screen the keys belong to the page.
    shell.load()
    assert shell.engine.command("accelerator_key", **key)["handled"] is False
    show_offline_page(shell)
    loads = len(shell.engine.calls("Navigate"))
    for other in ({"key": ord("R")}, {"key": VK_F5, "modifiers": ["control"]}, dict(key, kind=1)):  # 1: key up
        assert shell.engine.command("accelerator_key", **other)["handled"] is False, other
    assert shell.engine.command("accelerator_key", **key)["handled"] is True
    again = shell.engine.calls("Navigate")[loads:]
    assert len(again) == 1 and is_home(again[0]), again
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_the_offline_page_tries_the_home_address_again_every_half_minute(launch):
    shell = launch().ready()
    loads = len(shell.engine.calls("Navigate"))
    started = time.monotonic()
    show_offline_page(shell)
    calls = wait_calls(shell.engine, "Navigate", loads + 1, 90)
    assert time.monotonic() - started >= 29
    assert is_home(calls[loads])
    # The retry failed too: the page is back, and so is the timer.
    show_offline_page(shell)
    assert is_home(wait_calls(shell.engine, "Navigate", loads + 2, 90)[loads + 1])
    assert shell.close() == 0


# -- engine processes that end -------------------------------------------------

def test_a_render_process_that_ends_is_reloaded(launch):
    shell = launch().ready()
    shell.load()
    # Helper processes come back by themselves: the page is left alone.
    for kind in (FRAME_RENDER_EXITED, GPU_EXITED):
        shell.engine.command("process_failed", kind=kind)
    assert shell.engine.calls("Reload") == []
    # The first end of the page's process brings it back at once.
    reply = shell.engine.command("process_failed", kind=RENDER_EXITED, reason=2)  # crashed
    assert before_reply(shell.engine, "Reload", reply)
    shell.engine.command("process_failed", kind=RENDER_UNRESPONSIVE)
    wait_calls(shell.engine, "Reload", 2, 60)
    assert len(shell.engine.calls("CreateCoreWebView2Controller")) == 1
    assert shell.process.running()
    assert shell.close() == 0


def test_a_page_that_keeps_ending_its_process_comes_back_later_each_time(launch):
    shell = launch().ready()
    shell.load()
    # Each reload waits twice as long as the one before: at least 1, 2 and
    # 4 seconds after the first. Only lower bounds are checked; a loaded
    # machine makes every wait longer, never shorter.
    waits = []
    for count in range(1, 5):
        fired = time.monotonic()
        shell.engine.command("process_failed", kind=RENDER_EXITED)
        wait_calls(shell.engine, "Reload", count, 60)
        waits.append(time.monotonic() - fired)
    for wait, least in zip(waits[1:], (1.0, 2.0, 4.0)):
        assert wait >= least * 0.9, waits
    assert len(shell.engine.calls("Reload")) == 4
    assert shell.close() == 0


def test_the_browser_process_ending_brings_a_new_web_view_on_the_home_address(launch):
    shell = launch().ready()
    shell.load()
    scripts = shell.scripts()
    filters = len(shell.engine.calls("AddWebResourceRequestedFilter"))
    assert filters > 0
    shell.engine.command("process_failed", kind=BROWSER_EXITED)
    # The dead web view is closed, and nothing is made on the profile folder
    # before the engine reports the browser process gone.
    wait_calls(shell.engine, "Controller.Close", 1, 60)
    time.sleep(2)
    assert len(environments(shell.engine)) == 1
    shell.engine.command("browser_process_exited")
    wait_calls(shell.engine, "Navigate", 2, 90)
    assert len(environments(shell.engine)) == 2
    assert all(is_home(call) for call in shell.engine.calls("Navigate"))
    assert shell.engine.calls("Controller.Close"), "the old web view was not closed"
    # The new web view has everything the first one had.
    assert shell.scripts() == scripts + scripts
    assert len(shell.engine.calls("AddWebResourceRequestedFilter")) == 2 * filters
    assert shell.load()["cancel"] is False
    assert shell.engine.navigation_starting("https://127.0.0.3/")["cancel"] is True
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_failures_during_a_rebuild_start_no_second_one_and_are_handled_after_it(launch):
    shell = launch().ready()
    shell.load()
    scripts = shell.scripts()
    # The rebuild's scripts are held: it waits, running the window's loop.
    shell.engine.command("hold_scripts", hold=True)
    shell.engine.command("process_failed", kind=BROWSER_EXITED)
    shell.engine.command("browser_process_exited")
    wait_calls(shell.engine, "AddScriptToExecuteOnDocumentCreated", len(scripts) + 1, 90)
    # The new web view's processes fail too, and the browser process is
    # reported gone, meanwhile; the rebuild waits past any backoff.
    shell.engine.command("process_failed", kind=RENDER_EXITED)
    shell.engine.command("process_failed", kind=BROWSER_EXITED)
    shell.engine.command("browser_process_exited")
    time.sleep(5)
    shell.engine.command("hold_scripts", hold=False)
    wait_calls(shell.engine, "Navigate", 2, 90)
    # Up to the rebuild's navigation, one rebuild: one more environment, each
    # script once more, and the first web view closed once.
    records = shell.engine.snapshot()
    navigations = [i for i, r in enumerate(records) if r.get("ev") == "call" and r["method"] == "Navigate"]
    before = records[:navigations[1]]
    assert len([r for r in before if r.get("ev") == "environment_requested"]) == 2
    assert [r["script"] for r in before if r.get("ev") == "call"
            and r["method"] == "AddScriptToExecuteOnDocumentCreated"] == scripts + scripts
    assert [r.get("again") for r in before if r.get("ev") == "call" and r["method"] == "Controller.Close"] == [False]
    # The new web view's browser process is gone: once the rebuild is over,
    # that failure (with its exit already reported) brings one more.
    deadline = time.monotonic() + 90
    while len(environments(shell.engine)) < 3:
        assert time.monotonic() < deadline, shell.engine.summary()
        time.sleep(0.1)
    wait_calls(shell.engine, "Navigate", 3, 90)
    time.sleep(3)
    assert len(environments(shell.engine)) == 3
    assert shell.scripts() == scripts * 3
    assert len(shell.engine.calls("Navigate")) == 3
    assert [call.get("again") for call in shell.engine.calls("Controller.Close")] == [False, False]
    assert shell.engine.faults() == []
    assert shell.process.running()
    assert shell.close() == 0


# -- the window ----------------------------------------------------------------

def test_the_main_window_cannot_shrink_below_900_by_600(launch, wine, xdisplay):
    shell = launch().ready()
    deadline = time.monotonic() + 90
    while len(x_windows_named(xdisplay, "Orvane")) != 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    # Wine gives the X window no minimum-size hint for a resizable window; it
    # holds the size at the minimum when the window is asked to shrink, as a
    # user dragging its border does.
    probe = build_path("window_probe", "window_probe.exe")
    shrunk = subprocess.run(["wine", probe, "OrvaneWindow", "200", "200"], env=wine.env, capture_output=True,
                            text=True, timeout=120)
    assert shrunk.returncode == 0, shrunk.stderr
    assert shrunk.stdout.split() == ["client", "900", "600"]
    deadline = time.monotonic() + 90
    while [(g.width, g.height) for g, _ in x_windows_named(xdisplay, "Orvane")] != [(900, 600)]:
        assert time.monotonic() < deadline, x_windows_named(xdisplay, "Orvane")
        time.sleep(0.2)
    # No maximum size.
    _, hints = x_windows_named(xdisplay, "Orvane")[0]
    assert not (hints.flags & 32) or (hints.max_width, hints.max_height) in ((0, 0), (2147483647, 2147483647))
    assert shell.close() == 0
