"""The page bridge of orvane.exe against hostile pages, with the stand-in
engine: the key-bearing scripts take effect only in the top-level documents
of the admitted origins, a message is judged by the document that sent it,
no request body is read before the call's headers are checked, and a new
document ends what the shell kept for the one before."""

import json
import subprocess
import time

import pytest

from conftest import HOME, OTHER_ORIGIN, SECOND_ORIGIN
from test_shell import NOTIFICATION, callback_script, envelope

# Runs each script in a bare context whose `window` shows the given location
# and top-level flag, and tells for each whether it did anything: touched
# the window beyond reading its location and top, or failed on what the bare
# context lacks.
RUN_IN_DOCUMENT = r"""
const vm = require('vm');
const { scripts, documents } = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const ran = documents.map(([protocol, host, top]) => scripts.map((script) => {
  const touched = [];
  const location = Object.freeze({ protocol, host });
  const window = new Proxy({}, {
    get(target, name) {
      if (name === 'location') return location;
      if (name === 'top') return top ? window : {};
      touched.push(String(name));
      return undefined;
    },
    set(target, name) { touched.push(String(name)); return true; },
    defineProperty(target, name) { touched.push(String(name)); return true; },
    has(target, name) { touched.push(String(name)); return false; },
  });
  try {
    vm.runInContext(script, vm.createContext({ window }));
  } catch (failure) {
    return true;
  }
  return touched.length > 0;
}));
process.stdout.write(JSON.stringify(ran));
"""


def run_in_documents(scripts, documents):
    done = subprocess.run(["node", "-e", RUN_IN_DOCUMENT], input=json.dumps({"scripts": scripts, "documents": documents}),
                          capture_output=True, text=True, timeout=60, check=True)
    return json.loads(done.stdout)


@pytest.mark.parametrize("protocol, host, top, admitted", [
    ("https:", "127.0.0.1", True, True),
    ("https:", "127.0.0.2", True, True),
    ("http:", "corvid.localhost", True, True),
    ("https:", "127.0.0.1", False, False),
    ("http:", "127.0.0.1", True, False),
    ("https:", "127.0.0.1:8443", True, False),
    ("https:", "127.0.0.3", True, False),
    ("https:", "127.0.0.1.example.test", True, False),
    ("http:", "corvid.localhost:8080", True, False),
])
def test_key_bearing_scripts_take_effect_only_in_top_level_documents_of_admitted_origins(
        launch, protocol, host, top, admitted):
    shell = launch().ready()
    scripts = shell.scripts()
    keyed = [i for i, script in enumerate(scripts) if "const INVOKE_KEY = " in script]
    assert keyed
    ran = run_in_documents(scripts, [[protocol, host, top]])[0]
    if admitted:
        assert all(ran[i] for i in keyed)
    else:
        assert not any(ran)


def test_a_document_that_is_no_script_page_cannot_post_while_the_home_page_loads(launch):
    shell = launch().ready()
    # A top-level document the navigation policy keeps in the window, that
    # got the key somehow, starts a load of the home page and posts meanwhile.
    attacker = "http://127.0.0.1:8080/"
    assert shell.load(attacker)["cancel"] is False
    assert shell.engine.navigation_starting(HOME)["cancel"] is False
    shell.engine.web_message(attacker, envelope(shell, NOTIFICATION + "is_permission_granted", 100))
    # Even once the web view reports the home address, the message still
    # comes from the attacker's document.
    shell.engine.command("commit", uri=HOME)
    shell.engine.web_message(attacker, envelope(shell, NOTIFICATION + "is_permission_granted", 110))
    for source in ("https://127.0.0.1:8443/", OTHER_ORIGIN + "/", "http://corvid.localhost:8080/", "about:blank"):
        shell.engine.web_message(source, envelope(shell, NOTIFICATION + "is_permission_granted", 120))
    # The home page itself keeps working.
    shell.engine.command("navigation_completed", success=True, source=HOME)
    shell.engine.web_message(HOME, envelope(shell, NOTIFICATION + "is_permission_granted", 130))
    assert "runCallback(130, true);" in callback_script(shell, 130)
    settled = [r["script"] for r in shell.engine.calls("ExecuteScript")]
    assert not any(f"runCallback({n}," in script for script in settled for n in (100, 101, 110, 111, 120, 121))


def test_the_shell_keeps_no_script_completion_handler_once_the_engine_is_done(launch):
    # Every answer on the message path is a script run; its completion
    # handler must go with the engine's last reference, not pile up.
    shell = launch().ready()
    shell.load()
    for callback in range(200, 220, 2):
        shell.engine.web_message(HOME, envelope(shell, NOTIFICATION + "is_permission_granted", callback))
        callback_script(shell, callback)
    runs = len(shell.engine.calls("ExecuteScript"))
    deadline = time.monotonic() + 30
    while True:
        handlers = shell.engine.command("stats")["completion_handlers"]
        if handlers["released"] + handlers["kept"] >= runs or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert handlers == {"released": runs, "kept": 0}


HUGE = {"repeat": "x" * 1024, "count": 65536}  # 64 MiB


@pytest.mark.parametrize("change", [
    {"origin": OTHER_ORIGIN},
    {"key": "A" * 20},
    {"key": ""},
    {"omit": ("Origin",)},
    {"omit": ("Corvid-Callback",)},
    {"method": "GET"},
    {"content_type": "text/plain"},
])
def test_no_body_is_read_for_a_call_refused_by_its_headers(launch, change):
    shell = launch().ready()
    shell.load()
    response = shell.call(NOTIFICATION + "is_permission_granted", args=HUGE, **change)
    assert response.header("Corvid-Response") != "ok"
    assert shell.engine.calls("Request.get_Content") == []
    assert shell.process.running()


def test_an_admitted_body_is_read_up_to_its_cap(launch):
    shell = launch().ready()
    shell.load()
    cap = 1024 * 1024
    fits = '{"pad":"' + "x" * (cap - 10) + '"}'
    assert len(fits) == cap
    for body, answer in ((fits, ("ok", "true")), (fits + " ", (None, "request body too large")),
                         (HUGE, (None, "request body too large"))):
        response = shell.call(NOTIFICATION + "is_permission_granted", args=body, origin=SECOND_ORIGIN)
        assert (response.header("Corvid-Response"), response.text) == answer
    assert len(shell.engine.calls("Request.get_Content")) == 3


def test_a_new_document_drops_the_listeners_of_the_one_before(launch):
    shell = launch().ready()
    shell.load()

    def register(channel):
        payload = json.dumps({"event": "actionPerformed", "handler": f"__CHANNEL__:{channel}"})
        response = shell.call(NOTIFICATION + "register_listener", payload)
        return response.header("Corvid-Response"), response.text

    for channel in range(1, 257):
        assert register(channel) == ("ok", "null")
    assert register(257) == ("error", '"too many listeners: at most 256 can be registered"')
    # The next document of the web view starts with none.
    assert shell.engine.command("load", uri=HOME)["cancel"] is False
    assert register(258) == ("ok", "null")
