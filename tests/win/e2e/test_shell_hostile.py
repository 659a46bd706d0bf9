"""orvane.exe against a hostile engine: creation that fails or completes
twice, events with null, empty, huge or malformed texts, huge bodies,
repeated headers, answers after the window is gone."""

import pytest

from conftest import HOME, HOME_ORIGIN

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
    assert shell.engine.calls("Navigate") == []
