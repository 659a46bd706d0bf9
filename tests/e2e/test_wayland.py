"""The shell in Wayland sessions, natively (no X server): under GNOME's
compositor (mutter, where GTK draws the title bar) and KDE's (KWin, which
draws the frame). The page's content area is 1280 x 840 whoever draws the
title bar, and at scale 2; a later start with a launcher's activation token
brings the window to the front, also from minimised, while a made-up token
is not honoured and hangs nothing; closing from the compositor ends the
program with status 0; losing the compositor, or having none, ends it. Under
weston, whose screenshots need no GPU: the shell comes up at its size and
draws the page, fills 2560 x 1680 of the output's pixels at scale 2, and
draws the offline page."""

import os
import signal
import struct
import time

import pytest

from conftest import BINARY, Shell, colour_counts, most_frequent_colour, wait_until
from wayland import KWin, Launcher, Mutter, Weston

PAGE = """
<title>home</title>
<style>html, body { margin: 0; height: 100%; background: rgb(250, 250, 250); }</style>
<p>Orvane</p>
<script>
report('size', {w: innerWidth, h: innerHeight, ratio: devicePixelRatio});
addEventListener('resize', () => report('resized', {w: innerWidth, h: innerHeight}));
// The output's scale reaches the window once the compositor has placed it,
// which may be after the page's first layout.
let ratio = devicePixelRatio;
setInterval(() => {
  if (devicePixelRatio === ratio) return;
  ratio = devicePixelRatio;
  report('ratio', {w: innerWidth, h: innerHeight, ratio});
}, 100);
// Each change of the page's focus, the first state included.
let focused = null;
setInterval(() => {
  if (document.hasFocus() === focused) return;
  focused = document.hasFocus();
  report(focused ? 'focus' : 'blur', true);
}, 100);
</script>
"""

COMPOSITORS = {"mutter": Mutter, "kwin": KWin}


@pytest.fixture(scope="module", params=sorted(COMPOSITORS))
def compositor(request):
    """One compositor per module and kind: the tests end their own programs
    and leave it as they found it."""
    created = COMPOSITORS[request.param]()
    yield created
    created.close()


@pytest.fixture
def start(profile):
    """Starts orvane under a compositor; every shell started is ended by its
    pid when the test ends."""
    started = []

    def run(compositor, args=(), env=None):
        shell = Shell(compositor, profile, args, env)
        started.append(shell)
        return shell

    yield run
    for shell in started:
        shell.kill()


@pytest.fixture
def launcher_of():
    started = []

    def run(compositor):
        launcher = Launcher(compositor)
        started.append(launcher)
        return launcher

    yield run
    for launcher in started:
        launcher.close()


def reports_after(server, name, count):
    return server.reports_named(name)[count:]


def focus_count(server):
    return len(server.reports_named("focus"))


# --------------------------------------------------------------------------
# Size


def test_the_content_area_is_1280_by_840_with_a_minimum_of_900_by_600(home, start, compositor):
    home.page("/", PAGE)
    shell = start(compositor)
    size = home.wait_report("size", 60)
    assert (size["w"], size["h"]) == (1280, 840), compositor.log()[-2000:]
    if isinstance(compositor, KWin):
        # The compositor's view: the window's client area (inside the frame
        # KWin draws) is the content area.
        window = compositor.window_of(shell.pid)
        assert window["client"][2:] == [1280, 840], window
        # Made smaller than the minimum, it stays at the minimum.
        compositor.script("""
            var w = orvaneWindows()[0];
            var f = w.frameGeometry;
            w.frameGeometry = {x: f.x, y: f.y, width: 400, height: 300};
            return true;""", shell.pid)

        def shrunk():
            sizes = home.reports_named("resized")
            return sizes[-1] if sizes and sizes[-1]["w"] < 1280 else None
        last = wait_until(shrunk, 20, what="the window to shrink")
        time.sleep(0.5)
        last = home.reports_named("resized")[-1]
        assert (last["w"], last["h"]) == (900, 600), last
        assert compositor.window_of(shell.pid)["client"][2:] == [900, 600]


def size_at_scale_2(home):
    """The page's size report once it has taken the output's scale of 2."""
    size = home.wait_report("size", 60)
    if size["ratio"] == 2:
        return size
    return wait_until(lambda: [r for r in home.reports_named("ratio") if r["ratio"] == 2], 30,
                      what="the page to take the output's scale")[0]


def wait_for_output_colour(weston, path, colour, timeout, what):
    """Waits until `colour` is the most frequent on weston's output (the
    screenshot is left at `path`)."""
    wait_until(lambda: most_frequent_colour(weston.screenshot(path)) == colour, timeout, interval=0.5, what=what)


def test_the_content_area_at_scale_2_is_1280_by_840_logical_pixels(home, start):
    scaled = KWin(width=3840, height=2160, scale=2)
    try:
        home.page("/", PAGE)
        shell = start(scaled)
        size = size_at_scale_2(home)
        assert (size["w"], size["h"], size["ratio"]) == (1280, 840, 2), size
        window = scaled.window_of(shell.pid)
        assert window["client"][2:] == [1280, 840], window
        # 2560 x 1680 pixels on the output: what the compositor shows of the
        # content area is that many pixels.
        scaled.require_screenshots()
        x, y = window["client"][:2]
        info, pixels = scaled.screenshot_area(x, y, 1280, 840, native=True)
        assert (info["width"], info["height"]) == (2560, 1680), info
    finally:
        scaled.close()


def test_under_weston_the_shell_comes_up_at_its_size_and_draws_the_page(home, start, tmp_path):
    weston = Weston()
    try:
        home.page("/", PAGE)
        shell = start(weston)
        size = home.wait_report("size", 60)
        assert (size["w"], size["h"]) == (1280, 840), weston.log()[-2000:]
        # The page's background fills 1280 x 840 of the 1920 x 1080 output:
        # more than any other colour, once the page is on screen.
        shot = str(tmp_path / "weston.png")
        wait_for_output_colour(weston, shot, "#FAFAFA", 30, "the page on weston's output")
        assert shell.process.poll() is None
    finally:
        weston.close()


def test_under_weston_at_scale_2_the_content_area_is_2560_by_1680_pixels(home, start, tmp_path):
    weston = Weston(scale=2)
    try:
        home.page("/", PAGE)
        start(weston)
        size = size_at_scale_2(home)
        assert (size["w"], size["h"], size["ratio"]) == (1280, 840, 2), size
        # The page's background, and nothing else of the output, has its
        # colour: the content area is that many of the output's pixels (less
        # the few that the window's rounded lower corners take).
        shot = str(tmp_path / "weston-scale-2.png")
        wait_for_output_colour(weston, shot, "#FAFAFA", 30, "the page on weston's output")
        drawn = colour_counts(shot)["#FAFAFA"]
        assert 0.999 * 2560 * 1680 < drawn <= 2560 * 1680, drawn
    finally:
        weston.close()


# --------------------------------------------------------------------------
# The offline page, seen through the compositor


def test_the_offline_page_is_drawn_not_black(home, start, compositor):
    if not isinstance(compositor, KWin):
        pytest.skip("mutter alone has no screenshot interface (GNOME Shell's is not part of it)")
    compositor.require_screenshots()
    home.stop()
    shell = start(compositor)
    window = compositor.window_of(shell.pid)

    def drawn():
        info, pixels = compositor.screenshot_area(*window["client"])
        stride = info["stride"]
        # Sample a grid: the offline page is light with dark text.
        light = dark = 0
        for row in range(20, info["height"] - 20, max(1, info["height"] // 40)):
            for column in range(20, info["width"] - 20, max(1, info["width"] // 40)):
                offset = row * stride + column * 4
                b, g, r = pixels[offset], pixels[offset + 1], pixels[offset + 2]
                if r + g + b > 600:
                    light += 1
                elif r + g + b < 150:
                    dark += 1
        return light > 0.5 * (light + dark) or None
    try:
        wait_until(drawn, 60, interval=1, what="the offline page on screen")
    finally:
        home.start()
    assert shell.process.poll() is None


def test_under_weston_the_offline_page_is_drawn(home, start, tmp_path):
    # Weston takes screenshots where KWin without a GPU cannot: the offline
    # page's cream fills the window, the largest part of the output.
    weston = Weston()
    home.stop()
    try:
        shell = start(weston)
        shot = str(tmp_path / "weston-offline.png")
        wait_for_output_colour(weston, shot, "#F7F5EE", 60, "the offline page on weston's output")
        assert shell.process.poll() is None
    finally:
        home.start()
        weston.close()


# --------------------------------------------------------------------------
# Activation


def start_under_launcher(home, start, compositor, launcher_of, minimised=False):
    """The shell (minimised when asked), then a launcher that has the focus."""
    home.page("/", PAGE)
    known = compositor.mapped_windows() if isinstance(compositor, Mutter) else []
    shell = start(compositor)
    home.wait_report("size", 60)
    own = compositor.new_window(known) if isinstance(compositor, Mutter) else None
    wait_until(lambda: focus_count(home), 30, what="the first focus")
    if minimised:
        minimise(compositor, shell, own)
    launcher = launcher_of(compositor)
    launcher.focused()
    if not minimised:
        wait_until(lambda: home.reports_named("blur"), 30, what="the shell to lose the focus")
    return shell, launcher, own


def launcher_token(compositor, launcher):
    if isinstance(compositor, Mutter):
        # A key press: the serial of real input, which mutter requires.
        compositor.press_keysym(ord("o"))
    else:
        # KWin grants a token to the client with the focus: a key press
        # through the compositor is not needed.
        launcher.process.send_signal(signal.SIGUSR1)
    return launcher.token()


def minimise(compositor, shell, own):
    if isinstance(compositor, Mutter):
        # Super+H, mutter's minimise binding, to the focused window.
        compositor.press_keysym(0xFFEB, ord("h"))
        wait_until(lambda: f"minimization of focus window {own}" in compositor.log(), 20,
                   what="the window to be minimised")
        return
    compositor.script("orvaneWindows()[0].minimized = true; return true;", shell.pid)
    wait_until(lambda: compositor.window_of(shell.pid)["minimized"], 20, what="the window to be minimised")


def assert_in_front(compositor, home, shell, own, focus_before):
    wait_until(lambda: focus_count(home) > focus_before, 30, what="the page to get the focus back")
    if isinstance(compositor, Mutter):
        wait_until(lambda: compositor.focus_changes()[-1:] == [own], 20, what=f"mutter to focus {own}")
    else:
        window = wait_until(lambda: (lambda w: w if w["active"] else None)(compositor.window_of(shell.pid)), 20,
                            what="KWin to make the window active")
        assert not window["minimized"]


@pytest.mark.parametrize("minimised", [False, True], ids=["shown", "minimised"])
def test_a_later_start_with_a_launcher_token_brings_the_window_to_the_front(home, start, compositor, launcher_of,
                                                                            minimised):
    shell, launcher, own = start_under_launcher(home, start, compositor, launcher_of, minimised)
    focus_before = focus_count(home)
    token = launcher_token(compositor, launcher)
    assert token
    later = start(compositor, env={"XDG_ACTIVATION_TOKEN": token})
    assert later.wait(60) == 0, later.stderr()
    assert_in_front(compositor, home, shell, own, focus_before)
    assert shell.process.poll() is None


@pytest.mark.parametrize("token", ["made-up-token-0000", None], ids=["made-up", "stale"])
def test_a_later_start_with_a_token_that_is_not_honoured_hangs_nothing(home, start, compositor, launcher_of, token):
    shell, launcher, own = start_under_launcher(home, start, compositor, launcher_of)
    if token is None:
        # A real token, already used by an earlier start.
        token = launcher_token(compositor, launcher)
        first_use = start(compositor, env={"XDG_ACTIVATION_TOKEN": token})
        assert first_use.wait(60) == 0
        launcher.close()
        launcher = launcher_of(compositor)
        launcher.focused()
        wait_until(lambda: len(home.reports_named("blur")) >= 2, 30, what="the shell to lose the focus again")
    focus_before = focus_count(home)
    later = start(compositor, env={"XDG_ACTIVATION_TOKEN": token})
    assert later.wait(60) == 0, later.stderr()
    # The running shell carries on; the launcher keeps the focus.
    time.sleep(2)
    assert shell.process.poll() is None
    assert focus_count(home) == focus_before
    if isinstance(compositor, KWin):
        assert not compositor.window_of(shell.pid)["active"]


# --------------------------------------------------------------------------
# Ending


def test_closing_from_the_compositor_ends_with_status_0(home, start, compositor):
    home.page("/", PAGE)
    shell = start(compositor)
    home.wait_report("size", 60)
    if isinstance(compositor, KWin):
        compositor.window_of(shell.pid)
        compositor.script("orvaneWindows()[0].closeWindow(); return true;", shell.pid)
    else:
        # The window has the focus; Alt+F4 is mutter's close binding.
        wait_until(lambda: focus_count(home), 30, what="the focus")
        compositor.press_keysym(0xFFE9, 0xFFC1)
    assert shell.wait(60) == 0, shell.stderr()


def _descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                children.setdefault(int(stat.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
        except OSError:
            continue
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("kind", sorted(COMPOSITORS))
def test_a_compositor_that_dies_ends_the_shell_and_its_web_processes(home, start, kind):
    dying = COMPOSITORS[kind]()
    try:
        home.page("/", PAGE)
        shell = start(dying)
        home.wait_report("size", 60)
        helpers = _descendants(shell.pid)
        assert helpers
        dying.kill()
        status = shell.wait(60)
        assert status != 0 and status != -signal.SIGKILL, shell.stderr()
        wait_until(lambda: not any(_alive(pid) for pid in helpers), 60, what="the web processes to end")
    finally:
        dying.close()


def test_no_compositor_is_a_clear_failure(start, tmp_path):
    class Nowhere:
        def base_env(self):
            runtime = tmp_path / "runtime"
            runtime.mkdir(mode=0o700, exist_ok=True)
            return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": str(runtime),
                    "WAYLAND_DISPLAY": "wayland-nobody", "GDK_BACKEND": "wayland", "NO_AT_BRIDGE": "1",
                    "GTK_A11Y": "none", "LANG": "C.UTF-8"}
    shell = start(Nowhere())
    assert shell.wait(60) == -signal.SIGABRT
    stderr = shell.stderr()
    assert "Orvane n'a pas pu démarrer: runtime error: failed to initialize GTK: cannot open the display" in stderr
    # The failure line names the source position within the source tree.
    assert "thread 'main' failed at app/startup.cpp:" in stderr, stderr
