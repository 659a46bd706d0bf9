"""orvane.exe under Wine against the stand-in engine: the environment, web
view settings and scripts it sets up, the navigation policy through
NavigationStarting, new windows, the page bridge over WebResourceRequested
and web messages, local content, and a render process that ends."""

import json
import os
import time

import pytest

from conftest import HOME, HOME_ORIGIN, OTHER_ORIGIN, SECOND_ORIGIN, identifier

LAUNCH_ARGUMENTS = ("--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
                    "--autoplay-policy=no-user-gesture-required")
NOTIFICATION = "plugin:notification|"


def test_start_up_sets_up_the_engine_as_the_main_window_needs(launch, wine):
    shell = launch().ready()
    engine = shell.engine
    requested = engine.wait_event("environment_requested")
    profile = requested["user_data_folder"]
    assert profile.lower().endswith("\\appdata\\local\\" + identifier())
    assert os.path.isdir(os.path.join(wine.local_app_data(), identifier()))
    assert requested["options"]["additional_browser_arguments"] == LAUNCH_ARGUMENTS
    settings = engine.command("settings")
    expected = {"AreDevToolsEnabled": False, "IsZoomControlEnabled": False, "IsPinchZoomEnabled": False,
                "IsSwipeNavigationEnabled": False, "IsStatusBarEnabled": False, "IsScriptEnabled": True,
                "IsGeneralAutofillEnabled": True}
    assert {name: settings[name] for name in expected} == expected
    assert engine.calls("Controller.put_AllowExternalDrop")[-1]["value"] is False
    assert engine.calls("Settings.put_UserAgent") == [] and engine.calls("Controller.put_DefaultBackgroundColor") == []
    # Handlers and scripts are in place before the first load.
    records = engine.snapshot()
    navigate = next(i for i, r in enumerate(records) if r.get("method") == "Navigate")
    before = [r.get("event") for r in records[:navigate] if r.get("ev") == "add_handler"]
    assert {"NavigationStarting", "NewWindowRequested", "WebResourceRequested"} <= set(before)
    assert records[navigate]["uri"] == HOME
    assert len(shell.key()) == 20
    assert engine.faults() == []
    assert shell.close() == 0


# Refused addresses that reach the desktop's handlers. (Handlers start
# asynchronously, so a line of an earlier test may still come in late.)
HANDED_OFF = ("https://127.0.0.1/api/google/connect", "https://127.0.0.3/", "mailto:a@example.com", "tel:+33100000000")


@pytest.mark.parametrize("uri, cancel", [
    (HOME, False),
    ("https://127.0.0.1/any/page?q=1", False),
    ("http://127.0.0.1:8080/", False),
    ("https://127.0.0.1/api/google/connect", True),
    ("https://127.0.0.3/", True),
    ("https://127.0.0.1.example.test/", True),
    ("mailto:a@example.com", True),
    ("tel:+33100000000", True),
    ("about:blank", True),
    ("data:text/html,x", True),
    ("http://corvid.localhost/", True),
    ("ftp://127.0.0.3/", True),
])
def test_main_frame_navigations_are_decided_by_the_policy(launch, uri, cancel):
    shell = launch().ready()
    before = len(shell.wine.handed_off())
    assert shell.engine.navigation_starting(uri)["cancel"] is cancel
    if uri in HANDED_OFF:
        deadline = time.monotonic() + 30
        while uri not in shell.wine.handed_off()[before:] and time.monotonic() < deadline:
            time.sleep(0.1)
        assert uri in shell.wine.handed_off()[before:]
    assert shell.engine.navigation_starting(uri, redirect=True)["cancel"] is cancel
    assert shell.engine.faults() == []


def test_new_window_requests_open_nothing(launch):
    shell = launch().ready()
    for user_initiated in (False, True):
        reply = shell.engine.command("new_window", uri="https://127.0.0.1/popup", user_initiated=user_initiated)
        assert reply["handled"] is True and reply["new_window"] is False
    assert shell.engine.faults() == []


def answer_of(response):
    return response.header("Corvid-Response"), json.loads(response.body)


def test_bridge_grants_and_refusals_over_the_custom_scheme(launch):
    shell = launch().ready()
    shell.load()
    granted = shell.call(NOTIFICATION + "is_permission_granted")
    assert granted.status == 200 and granted.header("Access-Control-Allow-Origin") == "*"
    assert answer_of(granted) == ("ok", True)
    assert answer_of(shell.call(NOTIFICATION + "is_permission_granted", origin=SECOND_ORIGIN)) == ("ok", True)
    assert answer_of(shell.call(NOTIFICATION + "is_permission_granted", origin=OTHER_ORIGIN)) == (
        "error", f"Command {NOTIFICATION}is_permission_granted not allowed by ACL")
    assert answer_of(shell.call("plugin:window|set_title", '{"label":"main","value":"x"}')) == (
        "error", "Command plugin:window|set_title not allowed by ACL")
    assert answer_of(shell.call(NOTIFICATION + "cancel", '{"notifications":[1]}')) == (
        "error", "Command cancel not found")


@pytest.mark.parametrize("change, status, text", [
    ({"method": "GET"}, 405, "only POST and OPTIONS are allowed"),
    ({"method": "PUT"}, 405, "only POST and OPTIONS are allowed"),
    ({"omit": ("Corvid-Invoke-Key",)}, 500, "missing Corvid-Invoke-Key header"),
    ({"omit": ("Origin",)}, 500, "missing Origin header"),
    ({"omit": ("Corvid-Callback",)}, 500, "missing Corvid-Callback header"),
    ({"omit": ("Corvid-Error",)}, 500, "missing Corvid-Error header"),
    ({"callback": "abc"}, 500, "Corvid callback header value must be a numeric string"),
    ({"error": "-1"}, 500, "Corvid error header value must be a numeric string"),
    ({"content_type": "text/plain"}, 500, "unknown content type"),
])
def test_malformed_bridge_requests_get_their_plain_text_answers(launch, change, status, text):
    shell = launch().ready()
    shell.load()
    response = shell.call(NOTIFICATION + "is_permission_granted", **change)
    assert (response.status, response.text) == (status, text)
    assert response.header("Content-Type") == "text/plain"


def test_options_preflight_runs_nothing(launch):
    shell = launch().ready()
    shell.load()
    response = shell.call(NOTIFICATION + "request_permission", method="OPTIONS")
    assert response.status == 200 and response.body == b""


def test_a_stale_or_missing_key_runs_nothing_and_nothing_reaches_the_network(launch):
    shell = launch().ready()
    shell.load()
    for key in ("A" * 20, ""):
        response = shell.call(NOTIFICATION + "request_permission", key=key)
        # Answered by the shell, never passed on: *.localhost is loopback.
        assert response.status is not None
        assert response.header("Corvid-Response") is None
    assert shell.engine.calls("ExecuteScript") == []


@pytest.mark.parametrize("path", ["/", "/index.html", "/index", "/a/b/c?x#y", "/%69ndex.html"])
def test_local_content_serves_the_offline_page(launch, path):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "..", "offline", "index.html"), "rb") as page:
        offline = page.read()
    shell = launch().ready()
    shell.load()
    response = shell.engine.request("http://corvid.localhost" + path, headers=[("Origin", HOME_ORIGIN)],
                                    context=3)
    assert (response.status, response.header("Content-Type"), response.body) == (200, "text/html", offline)
    assert response.header("Access-Control-Allow-Origin") == HOME_ORIGIN
    assert response.header("Content-Security-Policy") is None


def envelope(shell, command, callback, payload=None, key=None):
    """A page call as the page's message transport posts it."""
    return json.dumps({"cmd": command, "callback": callback, "error": callback + 1, "options": {},
                       "payload": {} if payload is None else payload,
                       "__CORVID_INVOKE_KEY__": shell.key() if key is None else key})


def callback_script(shell, callback, timeout=30):
    """The script the shell ran to settle the page call with this callback
    (or error) id."""
    marker = f"runCallback({callback},"
    return shell.engine.wait(lambda r: r.get("method") == "ExecuteScript" and marker in r.get("script", ""),
                             timeout=timeout, what=f"a script settling call {callback}")["script"]


def test_message_fallback_is_judged_by_its_source_and_answered_by_script(launch):
    shell = launch().ready()
    shell.load()
    cases = [  # source, command, callback id (its error id is one more), the id settled and its value
        (HOME, NOTIFICATION + "is_permission_granted", 10, 10, "true"),
        ("https://127.0.0.2/app", NOTIFICATION + "is_permission_granted", 20, 20, "true"),
        (HOME, "plugin:window|set_title", 30, 31, '"Command plugin:window|set_title not allowed by ACL"'),
        (HOME, NOTIFICATION + "cancel", 40, 41, '"Command cancel not found"'),
    ]
    for source, command, callback, _, _ in cases:
        shell.engine.web_message(source, envelope(shell, command, callback))
    for _, _, _, settled, value in cases:
        assert f"runCallback({settled}, {value});" in callback_script(shell, settled)
    # The answer runs only in a document of the script pages.
    assert "window.top === window" in callback_script(shell, 10)
    assert shell.engine.faults() == []


def test_a_message_with_a_stale_or_missing_key_runs_and_settles_nothing(launch):
    shell = launch().ready()
    shell.load()
    for callback, key in ((50, "A" * 20), (60, "")):
        shell.engine.web_message(HOME, envelope(shell, NOTIFICATION + "request_permission", callback, key=key))
    deadline = time.monotonic() + 30
    while shell.process.stderr().count("did not match; the call was dropped") < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    assert shell.process.stderr().count("did not match; the call was dropped") == 2
    shell.engine.web_message(HOME, envelope(shell, NOTIFICATION + "is_permission_granted", 70))
    callback_script(shell, 70)
    assert not any(f"runCallback({n}," in r["script"] for r in shell.engine.calls("ExecuteScript") for n in (50, 51, 60, 61))


def x_windows_named(display, name):
    from Xlib import X, display as xdisplay, error as xerror
    connection = xdisplay.Display(display)
    found = []

    def walk(window):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return
        for child in children:
            try:
                if child.get_wm_name() == name and child.get_attributes().map_state == X.IsViewable:
                    found.append((child.get_geometry(), child.get_wm_normal_hints()))
            except xerror.XError:
                pass
            walk(child)

    walk(connection.screen().root)
    connection.close()
    return found


def test_the_main_window_is_titled_orvane_with_a_1280_by_840_content_area(launch, xdisplay):
    shell = launch().ready()
    # Under load Wine may take long to map the window, and an earlier test's
    # window may still be going away: wait for exactly one.
    deadline = time.monotonic() + 90
    while len(found := x_windows_named(xdisplay, "Orvane")) != 1 and time.monotonic() < deadline:
        time.sleep(0.2)
    assert len(found) == 1, found
    geometry, _ = found[0]
    assert (geometry.width, geometry.height) == (1280, 840)
    # The page's title never becomes the window's.
    shell.engine.command("document_title_changed")
    assert len(x_windows_named(xdisplay, "Orvane")) == 1
    assert shell.close() == 0
