"""Downloads in the real window: only a document of the home origin, after a
user gesture, can save a file; it goes to the user's download folder under a
name that never replaces another file, and a desktop notification says where
it went. Downloads a foreign frame asks for, or the home page asks for
without a gesture, are refused before anything is written."""

import os
import time

from conftest import REPORT_SCRIPT, wait_until
from test_notifications import notification_server  # noqa: F401  (a fixture)


# Waiting in a page: `seen(path)` until the page's server answers "yes" at
# `path` (see `seen_route`).
WAITING_SCRIPT = """
<script>
function pause(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }
async function seen(path) {
  while (await (await fetch(path)).text() !== 'yes')
    await pause(100);
}
</script>
"""


def seen_route(server):
    """Answers /seen?PATH with whether `server` was asked for PATH."""
    def answer(handler, body):
        path = handler.path.partition("?")[2]
        return 200, [("Content-Type", "text/plain")], b"yes" if server.requested(path) else b"no"
    return answer


def attachment(name, text):
    return (200, [("Content-Type", "application/octet-stream"),
                  ("Content-Disposition", f'attachment; filename="{name}"')], text.encode())


HOME_PAGE = """
<style>a { position: absolute; left: 20px; font-size: 40px; } iframe { position: absolute; top: 320px; left: 20px; }</style>
<a id="file" href="/report.txt" style="top: 20px">rapport</a>
<a id="blob" download="export.csv" style="top: 120px">export</a>
<a id="again" href="/report.txt" style="top: 220px">encore</a>
<iframe src="https://127.0.0.3/frame" width="500" height="200"></iframe>
<script>
document.getElementById('blob').href = URL.createObjectURL(new Blob(['a,b\\n1,2\\n'], {type: 'text/csv'}));
function box(id) {
  const rect = document.getElementById(id).getBoundingClientRect();
  return {x: rect.left, y: rect.top};
}
// The page itself, with no gesture: a script-clicked download link, then a
// script navigation to an attachment. A navigation the engine starts for
// them may stop requests and navigations still pending, in this page and in
// its frame, so each waits for the one before it: they start once this
// page's report has been answered and the frame's own attempts have reached
// their server, and the navigation once the link's request has (or after a
// few seconds: a refused download may be stopped before it is sent).
Promise.all([report('boxes', {file: box('file'), blob: box('blob'), again: box('again')}), seen('/frame-tried')]).then(async () => {
  const link = document.createElement('a');
  link.href = '/scripted.txt';
  link.download = 'scripted.txt';
  document.body.appendChild(link);
  link.click();
  await Promise.race([seen('/seen?/scripted.txt'), pause(3000)]);
  location.href = '/navigated.txt';
});
</script>
"""

FRAME_PAGE = """
<a id="foreign" href="/clicked.txt" style="font-size: 40px">foreign</a>
<script>
// The frame, with no gesture, once its report has been answered.
const rect = document.getElementById('foreign').getBoundingClientRect();
report('frame-box', {x: rect.left, y: rect.top}).then(async () => {
  const link = document.createElement('a');
  link.href = '/scripted.txt';
  link.download = 'foreign-scripted.txt';
  document.body.appendChild(link);
  link.click();
  await Promise.race([seen('/seen?/scripted.txt'), pause(3000)]);
  location.href = '/navigated.txt';
});
</script>
"""

FOREIGN_FRAME_RELOADED = """
<a id="foreign" href="/clicked.txt" style="font-size: 40px">foreign</a>
<script>report('frame-ready');</script>
"""


def files_under(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                found[os.path.relpath(path, folder)] = data.read().decode(errors="replace")
    return found


def click(desktop, shell, x, y):
    desktop.xdotool("mousemove", "--window", shell.window().id, int(x) + 10, int(y) + 10)
    desktop.xdotool("click", "1")


def test_only_the_home_page_downloads_after_a_gesture(servers, home, profile, launch, desktop, notification_server):
    other = servers["other"]
    home.page("/", WAITING_SCRIPT + HOME_PAGE)
    home.routes["/seen"] = seen_route(home)
    other.routes["/seen"] = seen_route(other)
    home.routes["/report.txt"] = attachment("report.txt", "the report")
    home.routes["/scripted.txt"] = attachment("scripted.txt", "scripted by the home page")
    home.routes["/navigated.txt"] = attachment("navigated.txt", "navigated by the home page")
    frame_loads = []

    def frame(handler, body):
        frame_loads.append(1)
        return 200, [("Content-Type", "text/html; charset=utf-8")], (
            REPORT_SCRIPT + WAITING_SCRIPT + (FRAME_PAGE if len(frame_loads) == 1 else FOREIGN_FRAME_RELOADED))

    other.routes["/frame"] = frame
    home.routes["/frame-tried"] = lambda handler, body: (
        200, [("Content-Type", "text/plain")], b"yes" if other.requested("/navigated.txt") else b"no")
    other.routes["/scripted.txt"] = attachment("foreign-scripted.txt", "dropped by a frame")
    other.routes["/navigated.txt"] = attachment("foreign-navigated.txt", "dropped by a frame")
    other.routes["/clicked.txt"] = attachment("foreign-clicked.txt", "dropped by a frame")
    shell = launch()
    boxes = home.wait_report("boxes", 60)
    frame_box = other.wait_report("frame-box", 60)
    # The refused attempts reached their servers; give the shell time to
    # have written anything it would write.
    wait_until(lambda: home.requested("/navigated.txt") and other.requested("/navigated.txt"), 30,
               what="the scripted downloads")
    time.sleep(2)
    downloads = os.path.join(profile.home, "Downloads")
    assert files_under(profile.home) == {}

    # The user clicks: a link to an attachment, a link to a blob, the first
    # link again, and a link inside the foreign frame.
    click(desktop, shell, boxes["file"]["x"], boxes["file"]["y"])
    wait_until(lambda: os.path.exists(os.path.join(downloads, "report.txt")), 30, what="the first download")
    click(desktop, shell, boxes["blob"]["x"], boxes["blob"]["y"])
    wait_until(lambda: os.path.exists(os.path.join(downloads, "export.csv")), 30, what="the blob download")
    click(desktop, shell, boxes["again"]["x"], boxes["again"]["y"])
    wait_until(lambda: os.path.exists(os.path.join(downloads, "report (2).txt")), 30, what="the second download")
    click(desktop, shell, 20 + frame_box["x"], 320 + frame_box["y"])
    wait_until(lambda: other.requested("/clicked.txt"), 30, what="the click in the frame")
    time.sleep(2)

    assert files_under(profile.home) == {
        "Downloads/report.txt": "the report",
        "Downloads/export.csv": "a,b\n1,2\n",
        "Downloads/report (2).txt": "the report",
    }
    shown = notification_server.wait_shown(3)
    time.sleep(0.5)
    notices = sorted((call["summary"], call["body"]) for call in notification_server.shown())
    assert notices == sorted([
        ("Téléchargement terminé", f"report.txt — enregistré dans {downloads}"),
        ("Téléchargement terminé", f"export.csv — enregistré dans {downloads}"),
        ("Téléchargement terminé", f"report (2).txt — enregistré dans {downloads}"),
    ]), shown
    assert shell.process.poll() is None
