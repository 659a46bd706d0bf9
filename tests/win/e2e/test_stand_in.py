"""The stand-in engine itself, driven through the real WebView2 loader by a
small host program whose answers to every event are fixed (see
tests/win/stand_in_host/host.cpp): what the engine records, the events it
raises and the hostile behaviours it can play."""

import os

import pytest

from conftest import build_path
from stand_in import windows_path

HOST_PROFILE = "C:\\stand-in-host-profile"


@pytest.fixture
def host(wine, engine_factory, processes):
    def start(**behaviour):
        engine = engine_factory(**behaviour)
        program = build_path("stand_in_host", "stand_in_host.exe")
        process = wine.start(program, HOST_PROFILE, env=engine.environment())
        processes.append(process)
        return engine, process

    return start


def ready(engine):
    engine.wait_call("Navigate")
    return engine


def test_the_loader_hands_creation_to_the_stand_in_and_every_step_is_recorded(host):
    engine, process = host()
    ready(engine)
    requested = engine.wait_event("environment_requested")
    assert requested["user_data_folder"] == HOST_PROFILE
    assert requested["options"]["additional_browser_arguments"] == "--host-test-argument"
    assert requested["same_thread"] is True
    methods = [r["method"] for r in engine.calls()]
    assert methods[:3] == ["CreateCoreWebView2Controller", "Settings.put_AreDevToolsEnabled",
                           "Settings.put_IsPinchZoomEnabled"]
    assert [r["script"] for r in engine.calls("AddScriptToExecuteOnDocumentCreated")] == ["first()", "second()"]
    assert engine.calls("AddWebResourceRequestedFilter")[0]["uri"] == "http://ipc.localhost/*"
    assert engine.calls("Navigate")[0]["uri"] == "https://127.0.0.1/"
    settings = engine.command("settings")
    assert settings["AreDevToolsEnabled"] is False and settings["IsPinchZoomEnabled"] is False
    assert settings["IsScriptEnabled"] is True  # untouched settings keep the engine's defaults
    assert engine.faults() == []
    engine.command("close_parent")
    assert process.wait() == 0
    engine.wait_call("Controller.Close")


def test_events_reach_the_host_on_its_thread_and_its_answers_come_back(host):
    engine, process = host()
    ready(engine)

    assert engine.navigation_starting("https://127.0.0.1/cancel-me")["cancel"] is True
    assert engine.navigation_starting("https://127.0.0.1/fine", redirect=True)["cancel"] is False
    assert engine.command("new_window", uri="https://127.0.0.1/popup")["handled"] is True
    # A load runs its steps only when its start was not cancelled.
    assert "navigation_completed" not in engine.command("load", uri="https://127.0.0.1/cancel")
    loaded = engine.command("load", uri="https://127.0.0.1/fine")
    assert loaded["cancel"] is False and loaded["navigation_completed"]["handlers"] == 1
    assert loaded["source_changed"] == []  # the host listens for no SourceChanged

    response = engine.request("http://ipc.localhost/cmd", method="POST", headers=[("Origin", "https://127.0.0.1")],
                              body="hello")
    assert (response.status, response.text, response.deferred) == (
        200, "POST http://ipc.localhost/cmd 5 https://127.0.0.1", False)
    assert response.header("x-host") == "echo" and response.header("Content-Type") == "text/plain"
    deferred = engine.request("http://ipc.localhost/defer", body="abc")
    assert deferred.deferred and deferred.text == "GET http://ipc.localhost/defer 3 <null>"
    outside = engine.request("http://corvid.localhost/")
    assert outside.filtered_out  # no filter of the host covers it: it would go to the network

    engine.web_message("https://127.0.0.1/page", "hi")
    assert engine.wait_call("ExecuteScript")["script"] == "echo(hi, https://127.0.0.1/page)"
    engine.command("process_failed")
    assert len(engine.calls("Reload")) == 1
    assert engine.command("accelerator_key", key=ord("R"), modifiers=["control"])["handled"] is True
    assert engine.command("accelerator_key", key=ord("R"))["handled"] is False
    assert len(engine.calls("Reload")) == 2
    engine.command("navigation_completed", success=False, web_error_status=12)
    assert engine.wait_call("NavigateToString")["html"] == "failed 12"
    assert engine.faults() == []
    engine.command("close_parent")
    assert process.wait() == 0


def test_every_object_is_released_once_the_host_lets_go(host):
    engine, process = host()
    ready(engine)
    for _ in range(3):
        engine.navigation_starting("https://127.0.0.1/x")
        engine.request("http://ipc.localhost/defer")
        engine.request("http://ipc.localhost/now", body="x")
        engine.web_message("https://127.0.0.1/", "m")
        engine.command("new_window", uri="https://a/")
        engine.command("navigation_completed")
    live = engine.command("stats")["live"]
    transient = {name: count for name, count in live.items()
                 if "EventArgs" in name or name in ("ICoreWebView2Deferral", "ICoreWebView2WebResourceRequest",
                                                    "ICoreWebView2HttpRequestHeaders",
                                                    "ICoreWebView2HttpResponseHeaders",
                                                    "ICoreWebView2WebResourceResponse")}
    assert set(transient.values()) == {0}, transient
    assert live["ICoreWebView2_28"] == 1 and live["ICoreWebView2Controller4"] == 1
    engine.command("close_parent")
    assert process.wait() == 0


def test_a_second_program_on_the_same_engine_is_recorded_apart(host, wine, processes):
    engine, first = host()
    ready(engine)
    second = wine.start(build_path("stand_in_host", "stand_in_host.exe"), "C:\\second", env=engine.environment())
    processes.append(second)
    engine.wait(lambda r: r.get("method") == "Navigate", session=1, what="the second program's load")
    requested = engine.wait(lambda r: r.get("ev") == "environment_requested", session=1)
    assert requested["user_data_folder"] == "C:\\second"
    # Commands drive the first program only.
    engine.command("close_parent")
    assert first.wait() == 0
    assert second.running()


def test_hostile_texts_reach_the_host_unchanged(host):
    engine, process = host()
    ready(engine)
    long_uri = "http://ipc.localhost/" + "a" * 65536
    assert engine.request(long_uri).text == f"GET {long_uri} 0 <null>"
    # An unpaired surrogate in the address passes through as it is.
    units = [ord(c) for c in "http://ipc.localhost/"] + [0xD800, ord("x")]
    assert engine.request(units).text == "GET http://ipc.localhost/?x 0 <null>"
    big = engine.request("http://ipc.localhost/big", method="POST", body={"repeat": "x" * 1024, "count": 65536})
    assert big.text == "POST http://ipc.localhost/big 67108864 <null>"
    # Repeated headers are all there; the first one wins a lookup.
    twice = engine.request("http://ipc.localhost/h", headers=[("Origin", "https://a"), ("origin", "https://b")])
    assert twice.text.endswith(" https://a")
    # A null address is handed over as a null pointer, which the host shows.
    assert engine.navigation_starting(None)["cancel"] is False
    assert engine.faults() == []
    engine.command("close_parent")
    assert process.wait() == 0


def test_an_answer_after_the_window_is_gone_is_refused(host):
    engine, process = host()
    ready(engine)
    assert engine.command("web_resource", uri="http://ipc.localhost/late")["deferred"] is True
    engine.command("close_parent")
    assert process.wait() == 0
    assert engine.wait_call("Deferral.Complete")["after_close"] is True
    assert "host: late completion 0x8007139f" in process.stderr()


def test_faults_of_the_host_are_reported(host):
    engine, process = host()
    ready(engine)
    engine.web_message("https://127.0.0.1/", "unimplemented")
    engine.web_message("https://127.0.0.1/", "from-thread")
    faults = engine.faults()
    assert faults[0].startswith("not implemented: ICoreWebView2_28.")
    if os.environ.get("WEBVIEW2_HEADER"):
        assert faults[0] == "not implemented: ICoreWebView2_28.OpenDevToolsWindow"
    assert faults[1] == "called from another thread: ExecuteScript"
    engine.command("close_parent")
    assert process.wait() == 0


# A runtime whose creation fails asynchronously makes the loader look for
# another runtime; finding none, it reports "not found" whatever the runtime
# said. A failing export is called once more, then its code is returned.
@pytest.mark.parametrize("behaviour, expected, exports", [
    ({"environment": "fail", "environment_hr": 0x80004005}, "host: environment creation failed 0x80070002", 1),
    ({"environment": "fail", "environment_hr": 0x80070005}, "host: environment creation failed 0x80070002", 1),
    ({"environment": "export_fails", "environment_hr": 0x8007000e},
     "host: CreateCoreWebView2EnvironmentWithOptions failed 0x8007000e", 2),
    ({"controller": "fail", "controller_hr": 0x80070005}, "host: controller creation failed 0x80070005", 1),
])
def test_creation_failures_reach_the_host(host, behaviour, expected, exports):
    engine, process = host(**behaviour)
    assert process.wait() == 3
    assert expected in process.stderr()
    assert len([r for r in engine.drain().snapshot() if r.get("ev") == "environment_requested"]) == exports


def test_a_doubled_completion_of_creation_makes_one_controller(host):
    engine, process = host(environment="twice", controller="twice")
    ready(engine)
    # Both second completions reach the host (the loader passes them on);
    # the host takes the first of each and ignores the second.
    assert len(engine.calls("CreateCoreWebView2Controller")) == 1
    assert len(engine.calls("Navigate")) == 1
    engine.command("close_parent")
    assert process.wait() == 0
    assert "host: environment completed again" in process.stderr()
    assert "host: controller completed again" in process.stderr()
