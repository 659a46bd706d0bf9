"""Local content in the window: the corvid scheme serves the offline page to
pages of the home host, a navigation to it is refused, and the page stands in
for a home address that cannot be reached until the network, the user's
reload key or the quiet retry brings the home page back."""

import os
import shutil
import socket
import subprocess
import threading
import time

import pytest

from conftest import most_frequent_colour, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
OFFLINE_PAGE = os.path.join(HERE, "..", "..", "offline", "index.html")
CREAM = "#F7F5EE"

FETCH_PAGE = """
<script>
const paths = ['/', '/index.html', '/index', '/a/b/c?x#y', '/%69ndex.html', '/../../etc/passwd', '/a\\\\b'];
(async () => {
  const results = {};
  for (const path of paths) {
    try {
      const res = await fetch('corvid://localhost' + path);
      const bytes = new Uint8Array(await res.arrayBuffer());
      results[path] = {status: res.status, type: res.headers.get('content-type'),
                       csp: res.headers.get('content-security-policy'), bytes: Array.from(bytes)};
    } catch (e) {
      results[path] = {error: String(e)};
    }
  }
  report('fetched', results);
})();
const told = [];
addEventListener('message', e => { told.push(e.data); if (told.length == 2) report('sandboxed', told); });
</script>
<iframe sandbox="allow-scripts" src="/sandboxed"></iframe>
"""

SANDBOXED_FRAME = """
<script>
const tell = what => parent.postMessage(what, '*');
// The control: an answer that allows any origin reaches this frame.
fetch('/any-origin').then(r => r.text()).then(tell, () => tell('control refused'))
  .then(() => fetch('corvid://localhost/'))
  .then(r => tell('status ' + r.status), () => tell('refused'));
</script>
"""


def page_loads(server):
    """Requests for the page "/" itself (reports excluded)."""
    return [r for r in server.requested("/") if r["path"] == "/"]


def offline_bytes():
    with open(OFFLINE_PAGE, "rb") as page:
        return page.read()


def test_home_page_fetches_the_offline_page_from_the_corvid_scheme(home, launch):
    home.page("/", FETCH_PAGE)
    home.page("/sandboxed", SANDBOXED_FRAME)
    home.routes["/any-origin"] = (200, [("Access-Control-Allow-Origin", "*")], "control passed")
    launch()
    results = home.wait_report("fetched")
    expected = list(offline_bytes())
    for path, result in results.items():
        assert result.get("error") is None, (path, result)
        assert (result["status"], result["type"], result["csp"]) == (200, "text/html", None), path
        assert result["bytes"] == expected, path
    # The answer allows the window's origin (the home address), not any
    # origin: a sandboxed frame in the same window, whose origin is opaque,
    # is refused.
    assert home.wait_report("sandboxed") == ["control passed", "refused"]


NAVIGATE_PAGE = """
<script>
report('loaded');
setTimeout(() => { location.href = 'corvid://localhost/'; }, 200);
setTimeout(() => { location.href = 'http://corvid.localhost/'; }, 700);
setTimeout(() => report('still-here'), 2500);
</script>
"""


def test_navigation_to_the_offline_page_is_refused(home, launch, profile):
    # The page's Linux address has a scheme the policy does not hand off: it
    # is refused silently. The WebView2 form is an http address of another
    # host: refused and handed to the desktop's browser.
    for scheme in ("http", "https", "corvid"):
        profile.install_handler(scheme)
    home.page("/", NAVIGATE_PAGE)
    launch()
    home.wait_report("loaded")
    home.wait_report("still-here")
    wait_until(profile.opened, 20, what="the hand-off")
    time.sleep(1.0)
    assert profile.opened() == ["http://corvid.localhost/"]
    assert len(page_loads(home)) == 1


# --------------------------------------------------------------------------
# The offline page in place of an unreachable home address

HOME_PAGE = """
<body style="background:#ffffff">
<h1>home</h1>
<script>
addEventListener('keydown', e => { if (e.key != 'Control') report('key', e.key); });
report('home', location.href);
</script>
</body>
"""


def window_colour(desktop, window, path):
    """The most frequent colour of the window's pixels, as #RRGGBB, from a
    screenshot of the screen cut to the window."""
    geometry = window.get_geometry()
    origin = window.translate_coords(desktop.x.screen().root, 0, 0)
    x, y = -origin.x, -origin.y
    # The whole screen, never one window: "import" asks for a click when the
    # window it is given has gone.
    subprocess.run(["import", "-window", "root", "-crop", f"{geometry.width}x{geometry.height}+{x}+{y}", path],
                   env=desktop.base_env(), check=True, capture_output=True, timeout=60)
    return most_frequent_colour(path)


def keep_screenshot(path):
    """Copies a screenshot to $ORVANE_E2E_SCREENSHOTS when that is set."""
    folder = os.environ.get("ORVANE_E2E_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shutil.copy(path, folder)


def wait_colour(desktop, shell, path, colour, what):
    """Waits until the shell's window shows mostly `colour`; returns the
    window."""
    def shown():
        # Found again each time: it ends the wait with the shell's error
        # output should the shell die.
        window = shell.window()
        return window if window_colour(desktop, window, path) == colour else None
    window = wait_until(shown, 60, interval=0.5, what=what)
    keep_screenshot(path)
    return window


def wait_offline_page(desktop, shell, tmp_path, name):
    return wait_colour(desktop, shell, str(tmp_path / f"{name}.png"), CREAM, "the offline page")


class Listener:
    """A raw TCP listener on the home address that breaks the TLS handshake:
    it closes each connection at once, or never answers."""

    def __init__(self, host, port, mode):
        self.mode = mode
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.held = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            if self.mode == "close":
                connection.close()
            else:
                self.held.append(connection)

    def close(self):
        # Shutting the listening socket down wakes the blocked accept.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.thread.join(5)
        for connection in self.held:
            connection.close()


@pytest.mark.parametrize("failure", ["refused", "tls-closed", "tls-time-out"])
def test_unreachable_home_shows_the_offline_page(home, launch, desktop, tmp_path, failure):
    home.page("/", HOME_PAGE)
    home.stop()
    listener = None
    if failure != "refused":
        listener = Listener(home.host, home.port, "close" if failure == "tls-closed" else "hang")
    try:
        shell = launch()
        wait_offline_page(desktop, shell, tmp_path, f"offline-{failure}")
        assert desktop.title(shell.window()) == "Orvane"
        assert shell.process.poll() is None
        if listener:
            assert listener.accepted >= 1
    finally:
        if listener:
            listener.close()


def test_http_error_status_shows_the_server_page(home, launch):
    home.page("/", "<p id=m>en maintenance</p><script>report('error-page', m.textContent)</script>", status=503)
    launch()
    assert home.wait_report("error-page") == "en maintenance"


def add_default_route():
    subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True, capture_output=True)


def remove_default_route():
    subprocess.run(["ip", "route", "del", "default", "dev", "lo"], capture_output=True)


@pytest.mark.parametrize("way_back", ["network", "reload-key", "retry"])
def test_home_page_comes_back(home, launch, desktop, tmp_path, way_back):
    home.page("/", HOME_PAGE)
    home.stop()
    shell = launch()
    window = wait_offline_page(desktop, shell, tmp_path, f"before-{way_back}")
    home.start()
    # While the offline page is up nothing reaches the server by itself
    # before the half-minute retry.
    assert page_loads(home) == []
    try:
        if way_back == "network":
            # The desktop's network monitor sees a default route appear.
            add_default_route()
            timeout = 20
        elif way_back == "reload-key":
            desktop.xdotool("windowactivate", "--sync", window.id)
            desktop.xdotool("key", "F5")
            timeout = 20
        else:
            timeout = 90
        assert home.wait_report("home", timeout) == "https://127.0.0.1/"
    finally:
        remove_default_route()
    wait_colour(desktop, shell, str(tmp_path / f"after-{way_back}.png"), "#FFFFFF", "the home page")

    if way_back == "reload-key":
        # With the application on screen the reload keys belong to the page.
        requests = len(page_loads(home))
        desktop.xdotool("key", "F5")
        desktop.xdotool("key", "ctrl+r")
        wait_until(lambda: len(home.reports_named("key")) >= 2, 20, what="the keys in the page")
        assert home.reports_named("key")[:2] == ["F5", "r"]
        time.sleep(1.0)
        assert len(page_loads(home)) == requests


