"""orvane.exe against a hostile engine: creation that fails or completes
twice, events with null, empty, huge or malformed texts, huge bodies,
repeated headers, answers after the window is gone."""

import pytest

from conftest import HOME, HOME_ORIGIN
from test_shell import callback_script, envelope

NOTIFICATION = "plugin:notification|"


# An environment whose creation fails asynchronously reaches the shell as the
# loader's "not found" (see the stand-in's README).
@pytest.mark.parametrize("behaviour, line", [
    ({"environment": "fail", "environment_hr": 0x80004005}, "CreateCoreWebView2EnvironmentWithOptions failed: 0x80070002"),
    ({"environment": "export_fails", "environment_hr": 0x8007000e},
     "CreateCoreWebView2EnvironmentWithOptions failed: 0x8007000E"),
    ({"controller": "fail", "controller_hr": 0x80070005}, "CreateCoreWebView2Controller failed: 0x80070005"),
])
def test_failed_creation_ends_abnormally_with_its_failure_line(launch, behaviour, line):
    shell = launch(**behaviour)
    assert shell.process.wait(90) != 0
    assert line in shell.process.stderr()


def test_doubled_completions_make_one_web_view(launch):
    shell = launch(environment="twice", controller="twice").ready()
    assert len(shell.engine.calls("CreateCoreWebView2Controller")) == 1
    assert len(shell.engine.calls("Navigate")) == 1
    assert shell.engine.faults() == []
    assert shell.close() == 0


@pytest.mark.parametrize("uri", [
    None, "", "https://127.0.0.1/" + "a" * 65536, [0x68, 0x74, 0x74, 0x70, 0x73, 0x3a, 0x2f, 0x2f, 0xD800, 0x2f],
])
def test_malformed_navigation_addresses_do_not_crash(launch, uri):
    shell = launch().ready()
    shell.engine.navigation_starting(uri)
    shell.engine.navigation_starting(uri, redirect=True)
    reply = shell.engine.command("new_window", uri=uri)
    assert reply["handled"] is True
    assert shell.process.running()
    assert shell.close() == 0


def test_huge_bodies_and_repeated_headers_are_answered(launch):
    shell = launch().ready()
    shell.load()
    huge = shell.call(NOTIFICATION + "is_permission_granted", args={"repeat": "x" * 1024, "count": 65536})
    assert (huge.status, huge.text) == (500, "request body too large")
    # A second Origin joins the first, as HTTP combines repeated fields: no
    # admitted origin is left.
    repeated = shell.call(NOTIFICATION + "is_permission_granted", extra=[("Origin", "https://127.0.0.3")])
    assert (repeated.header("Corvid-Response"), repeated.text) == (
        "error", f'"Command {NOTIFICATION}is_permission_granted not allowed by ACL"')
    assert shell.call(NOTIFICATION + "is_permission_granted").header("Corvid-Response") == "ok"
    assert shell.process.running()
    assert shell.close() == 0


def test_answers_after_the_window_is_gone(launch):
    shell = launch().ready()
    shell.load()
    shell.engine.command("web_resource", uri="http://corvid.localhost/", method="GET",
                         headers=[["Origin", HOME_ORIGIN]], context=3)
    shell.engine.command("close_parent")
    assert shell.process.wait(60) == 0


def test_an_engine_that_never_confirms_a_script_ends_start_up(launch):
    shell = launch(add_script="never")
    assert shell.process.wait(120) != 0
    assert "ICoreWebView2::AddScriptToExecuteOnDocumentCreated: WebView2 did not answer" in shell.process.stderr()
    assert shell.engine.drain().calls("Navigate") == []


def units(text):
    """A text as UTF-16 code units, the form in which the stand-in takes
    texts that are no valid UTF-16."""
    encoded = text.encode("utf-16-le")
    return [int.from_bytes(encoded[i:i + 2], "little") for i in range(0, len(encoded), 2)]


def test_hostile_bridge_requests_are_answered(launch):
    shell = launch().ready()
    shell.load()
    key = shell.key()
    command = "http://ipc.localhost/plugin%3Anotification%7Cis_permission_granted"

    def headers(**change):
        base = {"Origin": HOME_ORIGIN, "Content-Type": "application/json", "Corvid-Callback": "1",
                "Corvid-Error": "2", "Corvid-Invoke-Key": key}
        base.update(change)
        return [[name, value] for name, value in base.items() if value is not None]

    cases = [
        (command + "a" * 65536, headers()),
        (units("http://ipc.localhost/plugin%3Anotification%7C") + [0xD800], headers()),
        (command, headers(Origin=units(HOME_ORIGIN) + [0xDC00])),
        (command, headers(**{"Corvid-Invoke-Key": units(key)[:10] + [0xD800] + units(key)[10:]})),
        (command, headers() + [["Corvid-Callback", "3"]]),
        (command, headers() + [["Corvid-Invoke-Key", key]]),
        (command, headers(**{"Corvid-Error": "9" * 65536})),
    ]
    for uri, request_headers in cases:
        response = shell.engine.request(uri, method="POST", headers=request_headers, body="{}")
        assert response.status is not None, uri if isinstance(uri, str) else "(invalid UTF-16)"
        assert response.header("Corvid-Response") != "ok"
    assert shell.call(NOTIFICATION + "is_permission_granted").header("Corvid-Response") == "ok"
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_hostile_messages_settle_nothing(launch):
    shell = launch().ready()
    shell.load()
    granted = NOTIFICATION + "is_permission_granted"
    broken_text = units(envelope(shell, granted, 10))
    broken_text[broken_text.index(ord("|"))] = 0xD800
    for source, text in [
        (None, envelope(shell, granted, 20)),
        ("", envelope(shell, granted, 30)),
        ([0xD800] + units(HOME), envelope(shell, granted, 50)),
        ("https://127.0.0.3/" + "a" * 65536, envelope(shell, granted, 60)),
        (HOME, envelope(shell, granted, 70, payload={"pad": "x" * (1024 * 1024)})),
        (HOME, envelope(shell, granted, 80)[:-1]),
    ]:
        shell.engine.web_message(source, text)
    # Not a text at all.
    shell.engine.web_message(HOME, json_text=envelope(shell, granted, 90))
    # Long addresses of a script page, or ones that are no valid UTF-16, and
    # a text that is none, are still judged and answered.
    shell.engine.web_message(HOME + "a" * 65536, envelope(shell, granted, 100))
    shell.engine.web_message(units(HOME) + [0xDC00], envelope(shell, granted, 110))
    shell.engine.web_message(HOME, broken_text)
    assert "runCallback(100, true);" in callback_script(shell, 100)
    assert "runCallback(110, true);" in callback_script(shell, 110)
    # The unpaired surrogate in the command became U+FFFD.
    assert 'runCallback(11, "Command plugin:notification\uFFFDis_permission_granted not allowed by ACL");' in callback_script(shell, 11)
    settled = [r["script"] for r in shell.engine.calls("ExecuteScript")]
    assert [n for n in range(20, 100) if any(f"runCallback({n}," in script for script in settled)] == []
    assert shell.engine.faults() == []
    assert shell.close() == 0


@pytest.mark.parametrize("last", ["call", "message"])
def test_bridge_answers_after_the_window_is_gone(launch, last):
    shell = launch().ready()
    shell.load()
    granted = NOTIFICATION + "is_permission_granted"
    if last == "call":
        shell.engine.command("web_resource", uri="http://ipc.localhost/plugin%3Anotification%7Cis_permission_granted",
                             method="POST", body="{}", headers=[["Origin", HOME_ORIGIN], ["Content-Type", "application/json"],
                                                                ["Corvid-Callback", "1"], ["Corvid-Error", "2"],
                                                                ["Corvid-Invoke-Key", shell.key()]])
    else:
        shell.engine.web_message(HOME, envelope(shell, granted, 10))
    shell.engine.command("close_parent")
    assert shell.process.wait(60) == 0


def test_an_engine_that_never_finishes_running_scripts_still_gets_answers(launch):
    shell = launch(execute_script="never").ready()
    shell.load()
    for callback in (10, 20, 30):
        shell.engine.web_message(HOME, envelope(shell, NOTIFICATION + "is_permission_granted", callback))
        assert "runCallback(%d, true);" % callback in callback_script(shell, callback)
    assert shell.call(NOTIFICATION + "is_permission_granted").header("Corvid-Response") == "ok"
    assert shell.close() == 0


@pytest.mark.parametrize("behaviour", [{"get_deferral": "fail"}, {"create_response": "fail"},
                                       {"get_deferral": "fail", "create_response": "fail"}])
def test_requests_for_the_shells_hosts_are_answered_when_the_engine_fails_them(launch, behaviour):
    # A request left without a response would go on to the network, to
    # whatever listens on the loopback address.
    shell = launch(**behaviour).ready()
    shell.load()
    for request in (lambda: shell.engine.request("http://corvid.localhost/index.html",
                                                 headers=[("Origin", HOME_ORIGIN)], context=3),
                    lambda: shell.call(NOTIFICATION + "is_permission_granted")):
        response = request()
        assert response.status == 500, response
        assert response.body == b""
    assert shell.engine.faults() == []
    assert shell.close() == 0

