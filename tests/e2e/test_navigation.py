"""Navigation policy and external opener with the real binary: main-frame
navigations that leave the home host are cancelled before their request
leaves and handed to the desktop's default handler; sub-frames are never
decided; the link hand-off script's click rules."""

import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import BINARY, HOME_HOST, OTHER_HOST, SECOND_HOST, wait_until

SETTLE = 2.5  # seconds to let a refused navigation (and a launch) happen


def stays_and_reports(trigger):
    """A page that runs `trigger` shortly after loading, then reports that it
    is still the page shown."""
    return f"""
<a id="link" href="https://{OTHER_HOST}/target?from=link">away</a>
<form id="form" method="post" action="https://{OTHER_HOST}/target?from=form"><input name="q" value="a b"></form>
<script>
report('loaded');
setTimeout(() => {{ {trigger} }}, 300);
setTimeout(() => report('still', location.href), 2500);
</script>
"""


MAIN_FRAME_CASES = [
    ("link", "document.getElementById('link').click()", f"https://{OTHER_HOST}/target?from=link"),
    ("form", "document.getElementById('form').submit()", f"https://{OTHER_HOST}/target?from=form"),
    ("script", f"location.href = 'https://{OTHER_HOST}/target?from=script#frag'",
     f"https://{OTHER_HOST}/target?from=script#frag"),
    ("redirect", "location.href = '/go'", f"https://{OTHER_HOST}/target?from=redirect"),
    ("second host", f"location.assign('https://{SECOND_HOST}/target?from=second')",
     f"https://{SECOND_HOST}/target?from=second"),
    ("sign-in path", "location.href = '/api/google/connect?next=%2Fhome'",
     f"https://{HOME_HOST}/api/google/connect?next=%2Fhome"),
    ("sign-in path, longer", "location.href = '/api/google/connected'", f"https://{HOME_HOST}/api/google/connected"),
    ("plain http of another host", f"location.href = 'http://{OTHER_HOST}:80/target?from=http'",
     f"http://{OTHER_HOST}/target?from=http"),
    ("redirect to plain http", "location.href = '/go-plain'", f"http://{OTHER_HOST}/target?from=plain-redirect"),
    # Without a user gesture: decided when the main frame's load of them fails.
    ("scripted e-mail address", "location.href = 'mailto:someone@example.com?subject=a%20b'",
     "mailto:someone@example.com?subject=a%20b"),
    ("scripted telephone number", "location.assign('tel:+33123456789')", "tel:+33123456789"),
    ("redirect to an e-mail address", "location.href = '/go-mail'", "mailto:redirected@example.com"),
    # Only the standard header fields reach the mail client.
    ("e-mail address with an attachment",
     "location.href = 'mailto:someone@example.com?attach=%2Fetc%2Fpasswd&subject=hi&X-Mailer=x&body=b'",
     "mailto:someone@example.com?subject=hi&body=b"),
]


@pytest.mark.parametrize("name,trigger,handed_off", MAIN_FRAME_CASES, ids=[c[0] for c in MAIN_FRAME_CASES])
def test_main_frame_navigation_leaving_the_home_host_is_refused_and_handed_off(
        servers, home, profile, launch, name, trigger, handed_off):
    for scheme in ("http", "https", "mailto", "tel"):
        profile.install_handler(scheme)
    home.page("/", stays_and_reports(trigger))
    home.redirect("/go", f"https://{OTHER_HOST}/target?from=redirect")
    home.redirect("/go-plain", f"http://{OTHER_HOST}/target?from=plain-redirect")
    home.redirect("/go-mail", "mailto:redirected@example.com")
    servers["other"].page("/target", "<script>report('other-shown')</script>")
    servers["second"].page("/target", "<script>report('other-shown')</script>")
    servers["plain other"].page("/target", "<script>report('other-shown')</script>")
    home.page("/api/google/connect", "<script>report('sign-in-shown')</script>")
    home.page("/api/google/connected", "<script>report('sign-in-shown')</script>")
    launch()
    # The window stays on its page ...
    assert home.wait_report("still", 30) == f"https://{HOME_HOST}/"
    # ... and the address went to the desktop, once, in its normalised form.
    wait_until(lambda: handed_off in profile.opened(), 20, what=f"{handed_off} handed off")
    time.sleep(0.5)
    assert profile.opened() == [handed_off]
    assert len(home.reports_named("loaded")) == 1
    # Refused before the request left.
    for server in (servers["other"], servers["second"], servers["plain other"]):
        assert server.requested("/target") == []
    assert home.requested("/api/google/") == []
    for server in servers.values():
        assert server.reports_named("other-shown") == []
        assert server.reports_named("sign-in-shown") == []


def test_pages_of_the_home_host_stay_in_the_window(servers, home, profile, launch):
    profile.install_handler("https")
    home.page("/", f"""<script>setTimeout(() => location.href = 'https://{HOME_HOST.upper()}:443/next?x=1#f', 300)</script>""")
    home.page("/next", "<script>setTimeout(() => location.href = '/api/google/connec', 300)</script>")
    home.page("/api/google/connec", "<script>setTimeout(() => location.href = '/%61pi/google/connect', 300)</script>")
    # The policy sees the address with its percent-encoding kept and allows
    # it; the network stack then sends the path decoded, so that is the
    # path the server answers.
    home.page("/api/google/connect", "<script>report('end', location.href)</script>")
    launch()
    assert home.wait_report("end", 30) == f"https://{HOME_HOST}/%61pi/google/connect"
    assert profile.opened() == []


FRAMES_PAGE = f"""
<iframe id="a" src="https://{OTHER_HOST}/frame"></iframe>
<iframe id="b" src="https://{OTHER_HOST}/bounce"></iframe>
<iframe id="c" src="/api/google/connect"></iframe>
<iframe id="d" srcdoc="<p>inline</p>"></iframe>
<iframe id="e" src="about:blank"></iframe>
<iframe id="f" src="data:text/html,<p>data</p>"></iframe>
<iframe id="g" src="mailto:frame@example.com"></iframe>
<script>
setTimeout(() => report('still', location.href), 4000);
</script>
"""


def test_sub_frames_are_never_decided_nor_handed_off(servers, home, profile, launch):
    for scheme in ("http", "https", "mailto", "tel"):
        profile.install_handler(scheme)
    other, second = servers["other"], servers["second"]
    home.page("/", FRAMES_PAGE)
    # The frame loads, then navigates itself to a third host; another frame
    # is redirected across hosts; one shows the sign-in path of the home host.
    other.page("/frame", f"""<script>report('frame-a');
        setTimeout(() => location.href = 'https://{SECOND_HOST}/moved', 200)</script>""")
    second.page("/moved", "<script>report('frame-a-moved')</script>")
    other.redirect("/bounce", f"https://{SECOND_HOST}/bounced")
    second.page("/bounced", "<script>report('frame-b')</script>")
    home.page("/api/google/connect", "<script>report('frame-c')</script>")
    launch()
    other.wait_report("frame-a", 30)
    second.wait_report("frame-a-moved", 30)
    second.wait_report("frame-b", 30)
    home.wait_report("frame-c", 30)
    assert home.wait_report("still", 30) == f"https://{HOME_HOST}/"
    time.sleep(1)
    assert profile.opened() == []


CLICK_PAGE = f"""
<a id="blank" href="https://{OTHER_HOST}/x" target="_blank">blank</a>
<a id="plain" href="https://{OTHER_HOST}/y">plain</a>
<a id="home" href="/z">home</a>
<a id="mail" href="mailto:a@example.com" target="_blank">mail</a>
<a id="telephone" href="tel:+331234" target="_blank">tel</a>
<a id="blob" href="blob:https://{HOME_HOST}/00000000-0000-0000-0000-000000000000" target="_blank">blob</a>
<a id="ftp" href="ftp://{OTHER_HOST}/f" target="_blank">ftp</a>
<a id="bad" href="http://[bad" target="_blank">bad</a>
<a id="nohref" target="_blank">no address</a>
<div id="host"></div>
<script>
const shadow = document.getElementById('host').attachShadow({{mode: 'open'}});
shadow.innerHTML = '<a id="inner" href="https://{OTHER_HOST}/s" target="_blank"><span id="label">in shadow</span></a>';
const results = {{}};
let current = null;
// Runs after the shell's listener (added at document start): records what it
// did, then keeps the page where it is.
window.addEventListener('click', (event) => {{
  results[current] = event.defaultPrevented;
  event.preventDefault();
}});
function click(name, target, init) {{
  current = name;
  target.dispatchEvent(new MouseEvent('click', Object.assign({{bubbles: true, cancelable: true, composed: true}}, init)));
}}
const $ = (id) => document.getElementById(id);
click('blank', $('blank'), {{}});
click('plain', $('plain'), {{}});
click('ctrl on home link', $('home'), {{ctrlKey: true}});
click('shift', $('plain'), {{shiftKey: true}});
click('middle', $('blank'), {{button: 1}});
click('alt', $('blank'), {{altKey: true}});
click('meta', $('blank'), {{metaKey: true}});
click('mailto', $('mail'), {{}});
click('tel', $('telephone'), {{}});
click('blob', $('blob'), {{}});
click('ftp', $('ftp'), {{}});
click('unparsable', $('bad'), {{}});
click('no address', $('nohref'), {{}});
click('shadow', shadow.getElementById('label'), {{}});
report('clicks', results);
setTimeout(() => report('still', location.href), 1500);
</script>
"""

EXPECTED_CLICKS = {
    "blank": True, "plain": False, "ctrl on home link": True, "shift": True, "middle": False, "alt": False,
    "meta": False, "mailto": True, "tel": True, "blob": False, "ftp": False, "unparsable": False,
    "no address": False, "shadow": True,
}


def test_link_hand_off_script_takes_over_new_window_and_modified_clicks(servers, home, profile, launch):
    for scheme in ("http", "https", "mailto", "tel"):
        profile.install_handler(scheme)
    home.page("/", CLICK_PAGE)
    launch()
    assert home.wait_report("clicks", 30) == EXPECTED_CLICKS
    assert home.wait_report("still", 30) == f"https://{HOME_HOST}/"
    time.sleep(1)
    # The take-over's call is refused (or has nowhere to go): nothing opens.
    assert profile.opened() == []
    assert servers["other"].requested("/") == []


@pytest.mark.parametrize("address", ["about:blank", "data:text/html,<p>data</p>", "file:///etc/hostname",
                                     f"ftp://{OTHER_HOST}/file", f"ws://{OTHER_HOST}/socket"])
def test_other_schemes_are_refused_and_nothing_opens(servers, home, profile, launch, address):
    for scheme in ("http", "https", "mailto", "tel", "ftp", "file", "ws", "about", "data"):
        profile.install_handler(scheme)
    home.page("/", f"<script>report('loaded'); window.marker = 'kept';"
                   f"setTimeout(() => location.href = {address!r}, 300);"
                   "setTimeout(() => report('still', [location.href, window.marker]), 2500)</script>")
    launch()
    # The page is the one shown before, with its state: not a new load of it.
    assert home.wait_report("still", 30) == [f"https://{HOME_HOST}/", "kept"]
    time.sleep(0.5)
    assert len(home.reports_named("loaded")) == 1
    assert profile.opened() == []


BLANK_PAGE = f"""
<iframe id="own" src="/frame" style="width:300px;height:100px"></iframe><br>
<iframe id="foreign" src="https://{OTHER_HOST}/button" style="width:300px;height:200px;border:0"></iframe>
<script>
report('loaded');
window.marker = 'kept';
const own = document.getElementById('own');
let loads = 0;
own.addEventListener('load', () => {{ if (++loads === 2) report('own frame', own.contentWindow.location.href); }});
window.addEventListener('pageshow', (event) => {{
  if (event.persisted) report('restored', [location.href, window.marker]);
}});
const box = document.getElementById('foreign').getBoundingClientRect();
report('box', {{x: box.left, y: box.top}});
</script>
"""


def test_about_blank_in_the_main_frame_is_undone_and_sub_frames_keep_it(servers, home, profile, launch, desktop):
    for scheme in ("http", "https", "about"):
        profile.install_handler(scheme)
    home.page("/", BLANK_PAGE)
    # A frame of the page empties itself: a sub-frame's about:blank is its own.
    # (In place of its entry: a frame's own history entry would keep the
    # engine from restoring the page from its cache below, and the page
    # would be loaded again instead.)
    home.page("/frame", "<script>setTimeout(() => location.replace('about:blank'), 200)</script>")
    # A foreign frame, given a click, sends the whole window to an empty
    # document of its own origin.
    servers["other"].page("/button", """<button style="width:300px;height:200px"
        onclick="navigator.sendBeacon('/__report?name=clicked', 'null'); top.location.href = 'about:blank'">go</button>
        <script>report('ready')</script>""")
    shell = launch()
    assert home.wait_report("own frame", 30) == "about:blank"
    time.sleep(0.5)
    assert len(home.reports_named("loaded")) == 1
    box = home.wait_report("box", 30)
    servers["other"].wait_report("ready", 30)
    desktop.xdotool("mousemove", "--window", shell.window().id, int(box["x"]) + 150, int(box["y"]) + 100)
    desktop.xdotool("click", "1")
    servers["other"].wait_report("clicked", 30)
    # The window is back on its page, the same one, from the page cache.
    assert home.wait_report("restored", 30) == [f"https://{HOME_HOST}/", "kept"]
    time.sleep(0.5)
    assert len(home.reports_named("loaded")) == 1
    assert profile.opened() == []
    assert shell.process.poll() is None


def test_about_blank_replacing_the_page_brings_the_page_back(servers, home, profile, launch):
    home.page("/", """<script>
report('loaded');
if (!sessionStorage.getItem('left')) {
  sessionStorage.setItem('left', 'yes');
  setTimeout(() => location.replace('about:blank'), 300);
} else {
  report('back', location.href);
}
</script>""")
    launch()
    # Its history entry is gone, so the page is loaded again.
    assert home.wait_report("back", 30) == f"https://{HOME_HOST}/"
    time.sleep(0.5)
    assert len(home.reports_named("loaded")) == 2
    assert profile.opened() == []


GESTURE_PAGE = """
<a id="mail" href="mailto:someone@example.com?subject=Hi%20there" style="font-size:40px">mail</a><br>
<a id="tel" href="tel:+33123456789" style="font-size:40px">tel</a>
<script>
for (const id of ['mail', 'tel']) {
  const r = document.getElementById(id).getBoundingClientRect();
  report('box-' + id, {x: r.left, y: r.top});
}
setTimeout(() => report('alive', location.href), 100);
</script>
"""


@pytest.mark.parametrize("link,expected", [("mail", "mailto:someone@example.com?subject=Hi%20there"),
                                           ("tel", "tel:+33123456789")])
def test_mail_and_telephone_links_go_to_their_handler(servers, home, profile, launch, desktop, link, expected):
    profile.install_handler("mailto")
    profile.install_handler("tel")
    home.page("/", GESTURE_PAGE)
    shell = launch()
    home.wait_report("alive", 30)
    click_link(desktop, shell, home, link)
    wait_until(lambda: expected in profile.opened(), 20, what=f"{expected} handed off")
    assert shell.process.poll() is None


def test_mail_links_clicked_inside_a_frame_are_not_handed_off(servers, home, profile, launch, desktop):
    profile.install_handler("mailto")
    home.page("/", """<iframe src="/mail-frame" style="width:400px;height:200px;border:0"></iframe>
<script>
report('loaded');
const box = document.querySelector('iframe').getBoundingClientRect();
report('box', {x: box.left, y: box.top});
</script>""")
    home.page("/mail-frame", """<a href="mailto:frame@example.com" style="display:block;height:200px;font-size:40px">mail</a>
<script>
document.querySelector('a').addEventListener('click', () => navigator.sendBeacon('/__report?name=clicked', 'null'));
report('ready');
</script>""")
    shell = launch()
    box = home.wait_report("box", 30)
    home.wait_report("ready", 30)
    desktop.xdotool("mousemove", "--window", shell.window().id, int(box["x"]) + 100, int(box["y"]) + 50)
    desktop.xdotool("click", "1")
    home.wait_report("clicked", 30)
    time.sleep(SETTLE)
    assert profile.opened() == []
    assert len(home.reports_named("loaded")) == 1
    assert shell.process.poll() is None


def test_no_handler_for_a_scheme_shows_nothing_and_the_shell_keeps_running(servers, home, profile, launch, desktop):
    home.page("/", GESTURE_PAGE)
    shell = launch()
    home.wait_report("alive", 30)
    click_link(desktop, shell, home, "mail")
    time.sleep(SETTLE)
    assert shell.process.poll() is None
    assert len(desktop.windows_of(shell.pid)) == 1
    assert profile.opened() == []


def click_link(desktop, shell, home, link_id):
    """Clicks a link of GESTURE_PAGE with the real pointer (a user gesture),
    at the position the page reported relative to its viewport."""
    window = shell.window()
    box = home.wait_report("box-" + link_id, 30)
    desktop.xdotool("mousemove", "--window", window.id, int(box["x"]) + 5, int(box["y"]) + 5)
    desktop.xdotool("click", "1")


# --------------------------------------------------------------------------
# Hand-off loops

LOOP = """<script>
let n = 0, thrown = 0;
const targets = %s;
report('looping');
const timer = setInterval(() => {
  try {
    top.location.href = targets[n %% targets.length].replace('N', n);
  } catch (error) {
    thrown++;
  }
  n++;
}, 200);
setTimeout(() => { clearInterval(timer); report('done', [n, thrown]); }, 10000);
</script>"""

LOOP_CASES = [
    # The loop measured on the shell: a foreign frame sends the window to the
    # home host's sign-in path, which the engine lets a frame of another
    # origin do without any user action.
    ("foreign frame, sign-in path", True, [f"https://{HOME_HOST}/api/google/connect?n=N"], 0),
    # Other targets, which the engine itself stops from a foreign frame.
    ("foreign frame, every kind", True,
     [f"https://{SECOND_HOST}/x?n=N", "mailto:loop@example.com?subject=N", f"http://{OTHER_HOST}:8080/y?n=N", "tel:+3312345N"],
     None),
    # The page itself looping: its first hand-offs go out, then the allowance
    # is spent.
    ("the page itself", False, [f"https://{HOME_HOST}/api/google/connect?n=N"], 3),
]


@pytest.mark.parametrize("name,in_frame,targets,expected", LOOP_CASES, ids=[c[0] for c in LOOP_CASES])
def test_a_navigation_loop_opens_at_most_three_handlers_in_10_s(
        servers, home, profile, launch, name, in_frame, targets, expected):
    for scheme in ("http", "https", "mailto", "tel"):
        profile.install_handler(scheme)
    looper = servers["other"] if in_frame else home
    if in_frame:
        home.page("/", f"""<iframe src="https://{OTHER_HOST}/loop"></iframe>
<script>report('loaded'); setTimeout(() => report('still', location.href), 11000);</script>""")
        looper.page("/loop", LOOP % repr(targets))
    else:
        home.page("/", "<script>report('loaded'); setTimeout(() => report('still', location.href), 11000);</script>"
                  + LOOP % repr(targets))
    launch()
    # The loop ran its course (about 50 navigations) and the page stayed.
    attempts, thrown = looper.wait_report("done", 45)
    assert attempts >= 40
    assert home.wait_report("still", 30) == f"https://{HOME_HOST}/"
    time.sleep(1)
    opened = profile.opened()
    assert len(opened) <= 3, opened
    if expected is not None:
        assert len(opened) == expected, opened
    # Never loaded again (a loop's first navigation may cut the page's own
    # report short).
    assert len(home.reports_named("loaded")) <= 1


def test_what_the_user_clicks_is_handed_off_every_time(servers, home, profile, launch, desktop):
    profile.install_handler("https")
    home.page("/", f"""<a id="away" href="https://{OTHER_HOST}/away" style="font-size:40px">away</a>
<script>
const r = document.getElementById('away').getBoundingClientRect();
report('box-away', {{x: r.left, y: r.top}});
</script>""")
    shell = launch()
    window = shell.window()
    box = home.wait_report("box-away", 30)
    desktop.xdotool("mousemove", "--window", window.id, int(box["x"]) + 5, int(box["y"]) + 5)
    # More than the allowance for hand-offs nobody asked for: clicks are
    # not counted against it.
    for count in range(1, 6):
        desktop.xdotool("click", "1")
        wait_until(lambda: len(profile.opened()) == count, 20, what=f"hand-off {count}")
    assert profile.opened() == [f"https://{OTHER_HOST}/away"] * 5
    assert servers["other"].requested("/away") == []


# --------------------------------------------------------------------------
# Plain http, to a name the engine does not take for a loopback address

PLAIN_CASES = [
    ("script", "location.href = 'http://plain.orvane.test/target?from=script'",
     "http://plain.orvane.test/target?from=script"),
    ("form", "document.getElementById('plain-form').submit()", "http://plain.orvane.test/target?from=form"),
    ("redirect", "location.href = '/go-plain-name'", "http://plain.orvane.test/target?from=redirect"),
    # A name with no server behind it: no response ever comes.
    ("nobody there", "location.href = 'http://nobody.orvane.test/target'", "http://nobody.orvane.test/target"),
]


@pytest.mark.parametrize("name,trigger,handed_off", PLAIN_CASES, ids=[c[0] for c in PLAIN_CASES])
def test_plain_http_to_another_host_never_leaves_and_is_handed_off(
        servers, home, profile, launch, host_names, name, trigger, handed_off):
    host_names.add("plain.orvane.test", OTHER_HOST)
    host_names.add("nobody.orvane.test", "127.0.0.4")
    for scheme in ("http", "https"):
        profile.install_handler(scheme)
    home.page("/", f"""<form id="plain-form" method="post" action="http://plain.orvane.test/target?from=form">
<input name="secret" value="s3cret"></form>
<script>
report('loaded');
window.marker = 'kept';
setTimeout(() => {{ {trigger} }}, 300);
setTimeout(() => report('still', [location.href, window.marker]), 3000);
</script>""")
    home.redirect("/go-plain-name", "http://plain.orvane.test/target?from=redirect")
    servers["plain other"].page("/target", "<script>report('other-shown')</script>")
    launch()
    assert home.wait_report("still", 30) == [f"https://{HOME_HOST}/", "kept"]
    wait_until(lambda: handed_off in profile.opened(), 20, what=f"{handed_off} handed off")
    time.sleep(0.5)
    assert profile.opened() == [handed_off]
    assert servers["plain other"].requests == []
    assert len(home.reports_named("loaded")) == 1


def test_an_https_page_s_plain_http_sub_resources_are_not_taken_for_navigations(
        servers, home, profile, launch, host_names):
    # The engine blocks or upgrades them as mixed content; none of them may
    # be mistaken for a navigation of the page and handed off.
    host_names.add("plain.orvane.test", OTHER_HOST)
    for scheme in ("http", "https"):
        profile.install_handler(scheme)
    home.page("/", """
<img src="http://plain.orvane.test/image.png">
<audio src="http://plain.orvane.test/sound.ogg" autoplay></audio>
<video src="http://plain.orvane.test/film.webm" autoplay></video>
<iframe src="http://plain.orvane.test/frame"></iframe>
<script src="http://plain.orvane.test/script.js"></script>
<link rel="stylesheet" href="http://plain.orvane.test/style.css">
<script>
report('loaded');
fetch('http://plain.orvane.test/fetch').catch(() => {});
navigator.sendBeacon('http://plain.orvane.test/beacon', 'x');
new Image().src = 'http://plain.orvane.test/later.png';
setTimeout(() => report('still', location.href), 3000);
</script>""")
    launch()
    assert home.wait_report("still", 30) == f"https://{HOME_HOST}/"
    time.sleep(0.5)
    assert profile.opened() == []
    assert servers["plain other"].requests == []
    assert len(home.reports_named("loaded")) == 1


def test_a_missing_navigation_guard_is_a_start_up_failure(home, launch, tmp_path):
    # The program alone, without the guard extension installed beside it.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy2(BINARY, alone / "orvane")
    generated = os.path.join(os.path.dirname(BINARY), "generated")
    if os.path.isdir(generated):
        shutil.copytree(generated, alone / "generated")
    home.page("/", "<script>report('loaded')</script>")
    shell = launch(program=[str(alone / "orvane")])
    assert shell.wait() == -signal.SIGABRT
    assert "Failed to setup app: " in shell.stderr() and "navigation guard" in shell.stderr(), shell.stderr()
    assert home.requested("/") == []
