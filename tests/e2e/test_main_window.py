"""The main window: the home page loads in a window of fixed title and size,
new windows never open, the profile survives a restart, closing ends the
process with status 0, and start-up failures end it abnormally."""

import os
import signal
import time

import pytest

from conftest import wait_until

SIZE_PAGE = """
<title>Page title</title>
<script>
document.title = 'A title the page chose';
report('size', {w: innerWidth, h: innerHeight, title: document.title});
addEventListener('resize', () => report('resized', {w: innerWidth, h: innerHeight}));
</script>
"""


def test_home_page_loads_in_a_fixed_title_window_of_1280_by_840(home, launch, desktop):
    home.page("/", SIZE_PAGE)
    shell = launch()
    size = home.wait_report("size")
    assert (size["w"], size["h"]) == (1280, 840)
    window = shell.window()
    # The page changed its document title; the window keeps its own.
    time.sleep(0.3)
    assert desktop.title(window) == "Orvane"
    hints = desktop.normal_hints(window)
    assert (hints.min_width, hints.min_height) == (900, 600)
    assert not (hints.flags & 32) or (hints.max_width, hints.max_height) in ((0, 0), (2147483647, 2147483647))


def test_resizing_below_the_minimum_is_refused(home, launch, desktop):
    home.page("/", SIZE_PAGE)
    shell = launch()
    home.wait_report("size")
    window = shell.window()
    desktop.xdotool("windowsize", window.id, 500, 300)

    def settled():
        sizes = home.reports_named("resized")
        return sizes[-1] if sizes else None
    wait_until(settled, 10, what="a resize")
    time.sleep(0.5)
    last = home.reports_named("resized")[-1]
    assert last["w"] >= 900 and last["h"] >= 600, last


NEW_WINDOW_PAGE = """
<a id="blank" href="/popup-link" target="_blank">new window</a>
<form id="form" action="/popup-form" target="_blank" method="get"></form>
<button id="big" style="position:fixed;left:0;top:0;width:100%;height:100%">open</button>
<script>
document.getElementById('big').onclick = () => { window.open('/popup-gesture'); report('clicked'); };
window.open('/popup-script');
document.getElementById('blank').click();
document.getElementById('form').submit();
report('ready');
</script>
"""


def test_new_window_requests_open_nothing(home, launch, desktop):
    home.page("/", NEW_WINDOW_PAGE)
    shell = launch()
    home.wait_report("ready")
    window = shell.window()
    # A real click, so window.open runs with a user gesture.
    desktop.xdotool("mousemove", "--window", window.id, 640, 420)
    desktop.xdotool("click", 1)
    home.wait_report("clicked")
    time.sleep(1.5)
    assert home.requested("/popup") == []
    assert len(desktop.windows_of(shell.pid)) == 1
    assert shell.process.poll() is None


PERSIST_PAGE = """
<script>
const seen = {cookie: document.cookie, stored: localStorage.getItem('kept')};
document.cookie = 'session=kept-cookie; Max-Age=86400; Secure; Path=/';
localStorage.setItem('kept', 'kept-value');
report('state', seen);
</script>
"""


def test_profile_keeps_cookies_and_storage_across_restarts_and_close_exits_0(home, launch, profile):
    home.page("/", PERSIST_PAGE)
    first = launch()
    assert home.wait_report("state") == {"cookie": "", "stored": None}
    assert os.path.isdir(os.path.join(profile.data, "fr.belmora.orvane"))
    first.close()
    assert first.wait() == 0

    home.reset()
    home.page("/", PERSIST_PAGE)
    second = launch()
    state = home.wait_report("state")
    assert state == {"cookie": "session=kept-cookie", "stored": "kept-value"}
    assert "session=kept-cookie" in home.requested("/")[0]["headers"].get("Cookie", "")
    second.close()
    assert second.wait() == 0


def test_unwritable_profile_location_is_a_setup_failure(home, launch, profile, desktop):
    home.page("/", "<p>never shown</p>")
    blocker = os.path.join(profile.root, "not-a-folder")
    with open(blocker, "w") as out:
        out.write("a file where the data folder should be")
    shell = launch(env={"XDG_DATA_HOME": os.path.join(blocker, "data")})
    assert shell.wait() == -signal.SIGABRT
    assert "Failed to setup app: error encountered during setup hook: runtime error: " in shell.stderr()
    assert desktop.windows_of(shell.pid) == []
    assert home.requested("/") == []


def test_missing_display_is_a_build_failure(launch):
    shell = launch(env={"DISPLAY": ":4242"})
    assert shell.wait() == -signal.SIGABRT
    assert "Orvane n'a pas pu démarrer: runtime error: " in shell.stderr()


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child[0])
    return found


@pytest.mark.parametrize("delay", [0.0, 2.0])
def test_a_web_process_that_cannot_start_is_fatal(home, launch, delay):
    # The home page never answers, so nothing is committed before the web
    # process goes away.
    home.routes["/"] = lambda handler, body: (time.sleep(30), (200, [], b""))[1]
    shell = launch()

    def web_process():
        processes = [pid for pid, name in _descendants(shell.pid) if name.startswith("WebKitWebProces")]
        return processes[0] if processes else None
    process = wait_until(web_process, 30, what="the web process")
    time.sleep(delay)
    os.kill(process, signal.SIGKILL)
    assert shell.wait() == -signal.SIGABRT
    # Depending on how far the engine got, the loss is reported by our web
    # view or by the engine's own launcher; both end on the one fatal path.
    assert ("the web process could not start" in shell.stderr()
            or "the windowing or web layer failed: " in shell.stderr()), shell.stderr()


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGINT], ids=["SIGTERM", "SIGINT"])
def test_a_termination_signal_ends_the_shell_like_a_quit_keeping_the_profile(home, launch, profile, signal_number):
    home.page("/", PERSIST_PAGE)
    first = launch()
    assert home.wait_report("state") == {"cookie": "", "stored": None}
    first.process.send_signal(signal_number)
    assert first.wait() == 0, first.stderr()
    # Nothing of the shell's own complains on the way out (the engine's
    # helper processes may note the missing accessibility bus).
    assert "CRITICAL" not in first.stderr() and "GLib-GObject" not in first.stderr(), first.stderr()

    home.reset()
    home.page("/", PERSIST_PAGE)
    second = launch()
    assert home.wait_report("state") == {"cookie": "session=kept-cookie", "stored": "kept-value"}
    second.close()
    assert second.wait() == 0


def test_a_page_that_keeps_ending_its_web_process_is_reloaded_later_each_time(home, launch):
    home.page("/", "<script>report('loaded')</script>")
    shell = launch()
    home.wait_report("loaded", 30)
    loads = [time.monotonic()]
    ends = []
    # The page "crashes" its process as soon as it has loaded, six times.
    for _ in range(6):
        processes = [pid for pid, name in _descendants(shell.pid) if name.startswith("WebKitWebProces")]
        assert processes
        ends.append(time.monotonic())
        for pid in processes:
            os.kill(pid, signal.SIGKILL)
        count = len(home.reports_named("loaded"))
        wait_until(lambda: len(home.reports_named("loaded")) > count, 60, what="the page loaded again")
        loads.append(time.monotonic())
    waits = [load - end for end, load in zip(ends, loads[1:])]
    # Back at once the first time (plus the time a new web process takes);
    # then each wait about twice the one before (1, 2, 4, 8 and 16 s), so a
    # crashing page cannot spin the machine.
    assert waits[3] >= 3.5 and waits[4] >= 7.5 and waits[5] >= 15, waits
    assert waits[5] > waits[0] + 8, waits
    assert shell.process.poll() is None
