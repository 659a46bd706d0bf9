"""The page bridge in the real window: a home-host page calls the granted
notification commands and gets their results; every other command, every
other origin and every call without this run's invoke key is refused (or,
for a wrong key, never answered); malformed requests get their plain-text
answers while the shell keeps serving; the custom-scheme path failing once
switches the page to message posts for good."""

import json
import time

import pytest

from conftest import HOME_HOST, REPORT_SCRIPT, TestServer, wait_until
from test_notifications import notification_server  # noqa: F401  (a fixture)

# Helpers for the pages below. `settle` turns a promise into
# {ok, value}; an exception thrown by invoke itself (rather than a rejection)
# shows up as "thrown:<name>". The fetch wrapper counts bridge requests and
# keeps the key the transport sent, which lets a test hand it to a frame that
# could never read it by itself.
HELPERS = """
<script>
const internals = window.__CORVID_INTERNALS__;
const realFetch = window.fetch.bind(window);
let ipcFetches = 0;
let sentKey = null;
window.fetch = function (url, init) {
  if (String(url).startsWith('ipc:') && init && init.method === 'POST') {
    ipcFetches += 1;
    sentKey = new Headers((init && init.headers) || {}).get('Corvid-Invoke-Key');
  }
  return realFetch(url, init);
};
async function settle(promise) {
  try {
    return {ok: true, value: await promise};
  } catch (failure) {
    return {ok: false, value: failure instanceof Error ? 'thrown:' + failure.name + ':' + failure.message : failure};
  }
}
function call(cmd, args, options) {
  let promise;
  try {
    promise = internals.invoke(cmd, args, options);
  } catch (failure) {
    return Promise.resolve({ok: false, value: 'thrown-sync:' + String(failure)});
  }
  return settle(promise);
}
async function callAll(list) {
  const results = {};
  for (const [name, cmd, args] of list) {
    results[name] = await call(cmd, args);
  }
  return results;
}
// Resolves to 'answered' if either callback id runs within `ms`, else 'pending'.
function watch(ids, ms) {
  return new Promise((resolve) => {
    for (const id of ids) {
      internals.callbacks.set(id, () => resolve('answered'));
    }
    setTimeout(() => resolve('pending'), ms);
  });
}
</script>
"""

NOTIFICATION = "plugin:notification|"


def granted(value):
    return {"ok": True, "value": value}


def refused(text):
    return {"ok": False, "value": text}


def not_allowed(command):
    return refused(f"Command {command} not allowed by ACL")


# (name, command, args, expected settlement) for a page of the home host.
HOME_CALLS = [
    ("is_permission_granted", NOTIFICATION + "is_permission_granted", None, granted(True)),
    ("request_permission", NOTIFICATION + "request_permission", {}, granted("granted")),
    ("window", "plugin:window|set_title", {"label": "main", "value": "x"}, not_allowed("plugin:window|set_title")),
    ("event", "plugin:event|listen", {"event": "x", "target": {"kind": "Any"}, "handler": 1},
     not_allowed("plugin:event|listen")),
    ("opener", "plugin:opener|open_url", {"url": "https://127.0.0.3/"}, not_allowed("plugin:opener|open_url")),
    ("app command", "my_command", {}, not_allowed("my_command")),
    ("no bar", "plugin:notification", {}, not_allowed("plugin:notification")),
    ("unknown feature", "plugin:nosuch|run", {}, not_allowed("plugin:nosuch|run")),
    ("granted, not answered", NOTIFICATION + "cancel", {"notifications": [1]}, refused("Command cancel not found")),
    ("extra bar", NOTIFICATION + "is_permission_granted|x", {}, not_allowed(NOTIFICATION + "is_permission_granted|x")),
    ("missing key", NOTIFICATION + "remove_listener", {}, refused("command remove_listener missing required key event")),
    ("wrong type", NOTIFICATION + "remove_listener", {"event": "e", "channelId": "7"}, None),
    ("out of range", NOTIFICATION + "remove_listener", {"event": "e", "channelId": 4294967296}, None),
    ("bad channel", NOTIFICATION + "register_listener", {"event": "e", "handler": "__CHANNEL__:x"}, None),
]

CALLS_PAGE = HELPERS + """
<script>
const list = %s;
callAll(list).then((results) => report('results', {results, ipcFetches}));
</script>
"""


def calls_page(calls):
    return CALLS_PAGE % json.dumps([[name, cmd, args if args is not None else {}] for name, cmd, args, _ in calls])


def check_results(results, calls):
    for name, _, _, expected in calls:
        if expected is not None:
            assert results[name] == expected, name
    assert results["wrong type"]["value"].startswith(
        "invalid args `channelId` for command `remove_listener`: "), results["wrong type"]
    assert results["out of range"]["value"].startswith(
        "invalid args `channelId` for command `remove_listener`: "), results["out of range"]
    assert results["bad channel"]["value"].startswith(
        "invalid args `handler` for command `register_listener`: "), results["bad channel"]


def test_home_page_gets_granted_results_and_exact_refusals(home, launch):
    home.page("/", calls_page(HOME_CALLS))
    shell = launch()
    report = home.wait_report("results", timeout=60)
    check_results(report["results"], HOME_CALLS)
    # Every call went over the custom scheme.
    assert report["ipcFetches"] == len(HOME_CALLS)
    assert shell.process.poll() is None


INJECTED_PAGE = HELPERS + """
<script>
// Runs before anything else of the page: the injected objects are there.
const seen = {
  isCorvid: window.isCorvid,
  isCorvidWritable: Object.getOwnPropertyDescriptor(window, 'isCorvid').writable,
  labels: [internals.metadata.currentWindow.label, internals.metadata.currentWebview.label],
  pattern: internals.__CORVID_PATTERN__.pattern,
  patternFrozen: Object.isFrozen(internals.__CORVID_PATTERN__),
  machinery: ['ipc', 'convertFileSrc', 'transformCallback', 'unregisterCallback', 'runCallback', 'invoke',
              'postMessage'].filter((name) => typeof internals[name] !== 'function'),
  path: internals.plugins.path,
  eventInternals: typeof window.__CORVID_EVENT_PLUGIN_INTERNALS__.unregisterListener,
  ipc: typeof window.ipc.postMessage,
  api: Object.keys(window.__CORVID__),
  serialize: window.__CORVID__.core.SERIALIZE_TO_IPC_FN,
  isCorvidFn: window.__CORVID__.core.isCorvid(),
};
(async () => {
  const api = window.__CORVID__;
  seen.apiInvoke = await settle(api.core.invoke('plugin:notification|is_permission_granted'));
  seen.setTitle = await settle(api.window.getCurrentWindow().setTitle('hijacked'));
  seen.emit = await settle(api.event.emit('some-event', {a: 1}));
  seen.listen = await settle(api.event.listen('some-event', () => {}));
  seen.pathJoin = await settle(api.path.join('a', 'b'));
  seen.resource = await settle(new api.core.Resource(3).close());
  const listener = await settle(api.core.addPluginListener('notification', 'actionPerformed', () => {}));
  seen.listener = listener.ok ? {plugin: listener.value.plugin, event: listener.value.event,
                                 channel: typeof listener.value.channelId} : listener;
  seen.unregister = listener.ok ? await settle(listener.value.unregister()) : null;
  // The key travelled in the request, and no page object holds it.
  const holders = [];
  const look = (object, where) => {
    for (const name of Object.getOwnPropertyNames(object)) {
      let value;
      try { value = object[name]; } catch (e) { continue; }
      if (typeof value === 'string' && sentKey && value.includes(sentKey)) holders.push(where + '.' + name);
    }
  };
  look(window, 'window');
  look(internals, 'internals');
  look(internals.metadata, 'metadata');
  seen.keyLength = sentKey ? sentKey.length : 0;
  seen.keyHolders = holders;
  seen.keyInDocument = sentKey ? document.documentElement.outerHTML.includes(sentKey) : null;
  report('seen', seen);
})();
</script>
"""


def test_injected_objects_and_the_page_api(home, launch):
    home.page("/", INJECTED_PAGE)
    launch()
    seen = home.wait_report("seen", timeout=60)
    assert seen["isCorvid"] is True and seen["isCorvidWritable"] is False
    assert seen["labels"] == ["main", "main"]
    assert (seen["pattern"], seen["patternFrozen"]) == ("brownfield", True)
    assert seen["machinery"] == []
    assert seen["path"] == {"sep": "/", "delimiter": ":"}
    assert (seen["eventInternals"], seen["ipc"]) == ("function", "function")
    assert seen["api"][:12] == ["app", "core", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview",
                                "webviewWindow", "window"]
    assert seen["serialize"] == "__CORVID_TO_IPC_KEY__" and seen["isCorvidFn"] is True
    assert seen["apiInvoke"] == granted(True)
    # The other namespaces reach the shell and get its refusal, never a TypeError.
    assert seen["setTitle"] == not_allowed("plugin:window|set_title")
    assert seen["emit"] == not_allowed("plugin:event|emit")
    assert seen["listen"] == not_allowed("plugin:event|listen")
    assert seen["pathJoin"] == not_allowed("plugin:path|join")
    assert seen["resource"] == not_allowed("plugin:resources|close")
    assert seen["listener"] == {"plugin": "notification", "event": "actionPerformed", "channel": "number"}
    assert seen["unregister"] == granted(None)
    assert seen["keyLength"] == 20
    assert seen["keyHolders"] == [] and seen["keyInDocument"] is False


# Requests a page builds by hand on the custom scheme, with the key the
# transport used: each is answered with its plain-text refusal or its error,
# and the shell answers a normal call afterwards.
BAD_INPUT_PAGE = HELPERS + """
<script>
const url = 'ipc://localhost/' + encodeURIComponent('plugin:notification|is_permission_granted');
async function raw(init) {
  try {
    const response = await realFetch(url, init);
    return {status: response.status, kind: response.headers.get('Corvid-Response'),
            type: response.headers.get('Content-Type'), body: await response.text()};
  } catch (failure) {
    return {failed: String(failure)};
  }
}
function headers(extra, drop) {
  const base = {'Content-Type': 'application/json', 'Corvid-Callback': '1', 'Corvid-Error': '2',
                'Corvid-Invoke-Key': sentKey};
  for (const name of drop || []) delete base[name];
  return Object.assign(base, extra || {});
}
(async () => {
  await call('plugin:notification|is_permission_granted');   // learns the key
  const deep = '['.repeat(5000) + ']'.repeat(5000);
  const cases = {
    get: {method: 'GET', headers: headers()},
    put: {method: 'PUT', headers: headers(), body: '{}'},
    noKey: {method: 'POST', headers: headers({}, ['Corvid-Invoke-Key']), body: '{}'},
    noCallback: {method: 'POST', headers: headers({}, ['Corvid-Callback']), body: '{}'},
    noError: {method: 'POST', headers: headers({}, ['Corvid-Error']), body: '{}'},
    textCallback: {method: 'POST', headers: headers({'Corvid-Callback': 'abc'}), body: '{}'},
    bigCallback: {method: 'POST', headers: headers({'Corvid-Callback': '4294967296'}), body: '{}'},
    negativeError: {method: 'POST', headers: headers({'Corvid-Error': '-1'}), body: '{}'},
    repeatedCallback: {method: 'POST', headers: [...Object.entries(headers()), ['Corvid-Callback', '3']], body: '{}'},
    textBody: {method: 'POST', headers: headers({'Content-Type': 'text/plain'}), body: '{}'},
    malformed: {method: 'POST', headers: headers(), body: '{"a":'},
    duplicate: {method: 'POST', headers: headers(), body: '{"a":1,"a":2}'},
    deep: {method: 'POST', headers: headers(), body: deep},
    badUtf8: {method: 'POST', headers: headers(), body: new Uint8Array([0x7b, 0x22, 0x61, 0x22, 0x3a, 0x22, 0xff, 0x22, 0x7d])},
    huge: {method: 'POST', headers: headers(), body: new Uint8Array(64 * 1024 * 1024)},
    fine: {method: 'POST', headers: headers(), body: '{}'},
  };
  const results = {};
  for (const [name, init] of Object.entries(cases)) {
    results[name] = await raw(init);
  }
  results.after = await call('plugin:notification|request_permission');
  report('bad', results);
})();
</script>
"""


def plain(status, text):
    return {"status": status, "kind": None, "type": "text/plain", "body": text}


def test_malformed_requests_get_their_answers_and_the_shell_keeps_serving(home, launch):
    home.page("/", BAD_INPUT_PAGE)
    shell = launch()
    results = home.wait_report("bad", timeout=120)
    expected = {
        "get": plain(405, "only POST and OPTIONS are allowed"),
        "put": plain(405, "only POST and OPTIONS are allowed"),
        "noKey": plain(500, "missing Corvid-Invoke-Key header"),
        "noCallback": plain(500, "missing Corvid-Callback header"),
        "noError": plain(500, "missing Corvid-Error header"),
        "textCallback": plain(500, "Corvid callback header value must be a numeric string"),
        "bigCallback": plain(500, "Corvid callback header value must be a numeric string"),
        "negativeError": plain(500, "Corvid error header value must be a numeric string"),
        "repeatedCallback": plain(500, "Corvid callback header value must be a numeric string"),
        "textBody": plain(500, "unknown content type"),
        "fine": {"status": 200, "kind": "ok", "type": "application/json", "body": "true"},
    }
    for name, answer in expected.items():
        assert results[name] == answer, name
    for name in ("malformed", "duplicate", "deep", "badUtf8"):
        answer = results[name]
        assert (answer["status"], answer["kind"], answer["type"]) == (200, "error", "application/json"), name
        assert json.loads(answer["body"]).startswith(
            "invalid JSON body for command `plugin:notification|is_permission_granted`"), (name, answer)
    assert results["huge"]["status"] == 500 and "too large" in results["huge"]["body"], results["huge"]
    assert results["after"] == granted("granted")
    assert shell.process.poll() is None


# A request with a made-up key (a page that kept the key of an earlier run)
# is never answered, on either path; the shell writes one line without the
# real key.
STALE_KEY_PAGE = HELPERS + """
<script>
(async () => {
  await call('plugin:notification|is_permission_granted');   // learns the real key
  const stale = 'A'.repeat(20);
  const results = {};
  // Custom scheme: the request fails like a network error; no callback runs.
  const ids = [internals.transformCallback(() => {}), internals.transformCallback(() => {})];
  const watched = watch(ids, 3000);
  try {
    const response = await realFetch('ipc://localhost/plugin%3Anotification%7Cis_permission_granted', {
      method: 'POST', body: '{}',
      headers: {'Content-Type': 'application/json', 'Corvid-Callback': String(ids[0]),
                'Corvid-Error': String(ids[1]), 'Corvid-Invoke-Key': stale}});
    results.scheme = 'answered ' + response.status + ' ' + (await response.text());
  } catch (failure) {
    results.scheme = 'failed';
  }
  results.schemeCallbacks = await watched;
  // Message post with the stale key, and one with no key at all.
  const more = [internals.transformCallback(() => {}), internals.transformCallback(() => {}),
                internals.transformCallback(() => {}), internals.transformCallback(() => {})];
  const posted = watch(more, 3000);
  window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|is_permission_granted', callback: more[0],
                                         error: more[1], payload: {}, options: {}, __CORVID_INVOKE_KEY__: stale}));
  window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|is_permission_granted', callback: more[2],
                                         error: more[3], payload: {}, options: {}}));
  results.message = await posted;
  results.after = await call('plugin:notification|is_permission_granted');
  results.key = sentKey;
  report('stale', results);
})();
</script>
"""


def test_a_stale_key_gets_no_answer_on_either_path(home, launch):
    home.page("/", STALE_KEY_PAGE)
    shell = launch()
    results = home.wait_report("stale", timeout=60)
    assert results["scheme"] == "failed"
    assert results["schemeCallbacks"] == "pending"
    assert results["message"] == "pending"
    assert results["after"] == granted(True)
    stderr = wait_until(lambda: shell.stderr().count("did not match") >= 3 and shell.stderr(), 10,
                        what="the key diagnostics")
    assert results["key"] not in stderr
    assert "A" * 20 not in stderr


# The custom scheme blocked by the page's content security policy: the first
# call fails over to message posts and every later one goes there directly.
CSP_PAGE = HELPERS + """
<script>
(async () => {
  const results = {};
  results.first = await call('plugin:notification|is_permission_granted');
  results.fetchesAfterFirst = ipcFetches;
  results.second = await call('plugin:notification|request_permission');
  results.refused = await call('plugin:window|set_title', {label: 'main', value: 'x'});
  results.cancel = await call('plugin:notification|cancel');
  results.missing = await call('plugin:notification|remove_listener', {});
  const hostile = "plugin:notification|x\\"); report('escaped', 1); (\\"<\\/script><script>report('escaped', 2)<\\/script>\\u2028\\u2029'";
  results.hostileCommand = hostile;
  results.hostile = await call(hostile, {text: hostile});
  results.hostileArg = await call('plugin:notification|remove_listener', {event: hostile, channelId: hostile});
  results.fetchesAtEnd = ipcFetches;
  report('csp', results);
})();
</script>
"""


def test_a_blocked_custom_scheme_switches_to_message_posts_for_good(home, launch):
    home.page("/", CSP_PAGE, headers=[("Content-Security-Policy", "connect-src 'self'")])
    launch()
    results = home.wait_report("csp", timeout=60)
    assert results["first"] == granted(True)
    assert results["fetchesAfterFirst"] == 1
    assert results["second"] == granted("granted")
    assert results["refused"] == not_allowed("plugin:window|set_title")
    assert results["cancel"] == refused("Command cancel not found")
    assert results["missing"] == refused("command remove_listener missing required key event")
    # The hostile text comes back verbatim as data; nothing of it ran.
    assert results["hostile"] == not_allowed(results["hostileCommand"])
    assert results["hostileArg"]["ok"] is False
    assert results["hostileArg"]["value"].startswith("invalid args `channelId` for command `remove_listener`: ")
    assert results["fetchesAtEnd"] == 1
    time.sleep(1)
    assert home.reports_named("escaped") == []


# Frames and pages that are not the home host's https pages. The home page
# hands each frame the key it learned (which no frame could read by itself),
# so the frame's own origin is what refuses it.
FRAME_HOST_PAGE = HELPERS + """
<iframe id="other" src="https://127.0.0.3/frame"></iframe>
<iframe id="second" src="https://127.0.0.2/frame"></iframe>
<iframe id="sandboxed" sandbox="allow-scripts" src="/sandboxed-frame"></iframe>
<script>
const frames = ['other', 'second', 'sandboxed'];
let learned = call('plugin:notification|is_permission_granted');
window.addEventListener('message', async (event) => {
  if (event.data !== 'ready') return;
  await learned;
  // Callback ids of this page for the frame's message post: an answer would
  // land here.
  const ids = [internals.transformCallback(() => {}), internals.transformCallback(() => {})];
  event.source.postMessage({key: sentKey, ids}, '*');
  watch(ids, 4000).then((outcome) => report('frame-message', {origin: event.origin, outcome}));
});
</script>
"""

FRAME_PAGE = """
<script>
// A simple request, so that a frame of an opaque origin can report too.
function report(name, data) {
  return fetch('/__report?name=' + name, {method: 'POST', mode: 'no-cors', body: JSON.stringify(data)});
}
const url = 'ipc://localhost/' + encodeURIComponent('plugin:notification|is_permission_granted');
async function scheme(key) {
  try {
    const response = await fetch(url, {method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Corvid-Callback': '1', 'Corvid-Error': '2', 'Corvid-Invoke-Key': key}});
    return {status: response.status, kind: response.headers.get('Corvid-Response'), body: await response.text()};
  } catch (failure) {
    return {failed: String(failure)};
  }
}
window.addEventListener('message', async (event) => {
  if (!event.data || typeof event.data.key !== 'string') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (handler) {
    handler.postMessage(JSON.stringify({cmd: 'plugin:notification|is_permission_granted', callback: event.data.ids[0],
      error: event.data.ids[1], payload: {}, options: {}, __CORVID_INVOKE_KEY__: event.data.key}));
  }
  report('frame', {
    origin: self.origin,
    messageHandler: typeof handler,
    injected: typeof window.__CORVID_INTERNALS__,
    ipc: typeof window.ipc,
    withKey: await scheme(event.data.key),
    withoutKey: await scheme('B'.repeat(20)),
  });
});
parent.postMessage('ready', '*');
</script>
"""


def test_frames_of_other_origins_are_judged_by_their_own_origin(servers, home, launch):
    home.page("/", FRAME_HOST_PAGE)
    home.page("/sandboxed-frame", FRAME_PAGE)
    servers["other"].page("/frame", FRAME_PAGE)
    servers["second"].page("/frame", FRAME_PAGE)
    launch()
    other = servers["other"].wait_report("frame", timeout=60)
    second = servers["second"].wait_report("frame", timeout=60)
    sandboxed = home.wait_report("frame", timeout=60)
    refusal = json.dumps("Command plugin:notification|is_permission_granted not allowed by ACL")
    for frame in (other, sandboxed):
        # No bridge objects in frames; with the page's key, the frame's own
        # origin refuses the call; without it, no answer.
        assert (frame["injected"], frame["ipc"]) == ("undefined", "undefined"), frame
        assert frame["withKey"] == {"status": 200, "kind": "error", "body": refusal}, frame
        assert "failed" in frame["withoutKey"], frame
    assert sandboxed["origin"] == "null"
    # The message handler is out of every frame's reach, so even with the
    # key a frame cannot post a call that the page's address would admit.
    for frame in (other, second, sandboxed):
        assert frame["messageHandler"] == "undefined", frame
    wait_until(lambda: len(home.reports_named("frame-message")) == 3, 30, what="the frames' message posts")
    assert all(posted["outcome"] == "pending" for posted in home.reports_named("frame-message"))
    # The second deployment is one of the two granted origins.
    assert second["withKey"] == {"status": 200, "kind": "ok", "body": "true"}, second


HTTP_PAGE = HELPERS + """
<script>
callAll([['granted', 'plugin:notification|is_permission_granted', {}]]).then(
  (results) => report('http', {results, origin: location.origin, injected: typeof internals,
                               ipc: typeof window.ipc, isCorvid: typeof window.isCorvid}));
</script>
"""


def test_an_http_page_on_the_home_host_gets_no_bridge(servers, home, launch):
    home.page("/", "<script>location.href = 'http://127.0.0.1/plain';</script>")
    servers["plain"].page("/plain", HTTP_PAGE)
    launch()
    report = servers["plain"].wait_report("http", timeout=60)
    assert report["origin"] == "http://127.0.0.1"
    # No grant admits the page: it gets none of the shell's scripts, so it
    # never holds the key, and a call cannot even be made.
    assert (report["injected"], report["ipc"], report["isCorvid"]) == ("undefined", "undefined", "undefined")
    assert report["results"]["granted"]["ok"] is False
    assert report["results"]["granted"]["value"].startswith("thrown-sync:TypeError")


# A top-level document of the home host that no grant admits (plain http, or
# https on another port; the navigation policy keeps both in the window)
# tries to use the bridge: it reads the key from the transport if it can,
# starts a navigation to the https home page, which the server holds back,
# and posts calls while that load is pending. Only the home page that then
# arrives gets the bridge, and its calls work on both paths.
ATTACK_PAGE = """
<script>
function report(name, data) {
  return fetch('/__report?name=' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(data)});
}
const internals = window.__CORVID_INTERNALS__;
let key = null;
const realFetch = window.fetch.bind(window);
window.fetch = function (url, init) {
  if (String(url).startsWith('ipc:')) key = new Headers((init && init.headers) || {}).get('Corvid-Invoke-Key');
  return realFetch(url, init);
};
function post(n) {
  const ids = [internals.transformCallback(() => report('answered', n)),
               internals.transformCallback(() => report('answered', n))];
  window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|notify', callback: ids[0], error: ids[1],
    payload: {options: {title: 'attack ' + n}}, options: {}, __CORVID_INVOKE_KEY__: key}));
}
(async () => {
  const seen = {injected: typeof internals, ipc: typeof window.ipc,
                handler: typeof (window.webkit && window.webkit.messageHandlers)};
  if (internals) {
    await internals.invoke('plugin:notification|is_permission_granted').catch(() => {});
  }
  seen.key = key !== null;
  await report('attacker', seen);
  location.href = 'https://127.0.0.1/held';
  if (!internals || !window.ipc) return;
  let n = 0;
  setInterval(() => post(n++), 25);
})();
</script>
"""

HELD_PAGE = HELPERS + """
<script>
(async () => {
  const results = {scheme: await call('plugin:notification|notify', {options: {title: 'home page'}})};
  const ids = [internals.transformCallback((value) => report('home-message', {ok: true, value})),
               internals.transformCallback((value) => report('home-message', {ok: false, value}))];
  window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|is_permission_granted', callback: ids[0],
    error: ids[1], payload: {}, options: {}, __CORVID_INVOKE_KEY__: sentKey}));
  report('home', results);
})();
</script>
"""


def attack_server(servers, kind):
    if kind == "http":
        return servers["plain"]
    return TestServer(HOME_HOST, port=8443)


@pytest.mark.parametrize("kind", ["http", "other port"])
def test_a_home_host_page_no_grant_admits_never_gets_the_key(servers, home, launch, notification_server, kind):
    attacker = attack_server(servers, kind)
    try:
        def held(handler, body):
            time.sleep(4)
            return 200, [("Content-Type", "text/html; charset=utf-8")], REPORT_SCRIPT + HELD_PAGE

        home.page("/", f"<script>location.href = '{attacker.origin}/attack';</script>")
        home.routes["/held"] = held
        attacker.page("/attack", ATTACK_PAGE)
        shell = launch()
        seen = attacker.wait_report("attacker", timeout=60)
        assert seen == {"injected": "undefined", "ipc": "undefined", "handler": "undefined", "key": False}
        assert home.wait_report("home", timeout=60) == {"scheme": granted(None)}
        assert home.wait_report("home-message") == granted(True)
        titles = [call["summary"] for call in notification_server.wait_shown(1)]
        time.sleep(1)
        titles = [call["summary"] for call in notification_server.shown()]
        assert titles == ["home page"]
        assert attacker.reports_named("answered") == []
        assert shell.process.poll() is None
    finally:
        if kind != "http":
            attacker.stop()


# A call dropped for its key (here the page's own transport made to send a
# made-up one) writes one line and stays unanswered; the page keeps the
# custom scheme for every later call.
STALE_TRANSPORT_PAGE = HELPERS + """
<script>
(async () => {
  await call('plugin:notification|is_permission_granted');
  const honest = window.fetch;
  window.fetch = function (url, init) {
    if (String(url).startsWith('ipc:') && init && init.headers) {
      const headers = new Headers(init.headers);
      headers.set('Corvid-Invoke-Key', 'C'.repeat(20));
      init = Object.assign({}, init, {headers});
    }
    return honest(url, init);
  };
  let posts = 0;
  const postMessage = window.ipc.postMessage;
  const stale = await Promise.race([
    call('plugin:notification|request_permission'),
    new Promise((resolve) => setTimeout(() => resolve('pending'), 3000))]);
  window.fetch = honest;
  const before = ipcFetches;
  const after = await call('plugin:notification|request_permission');
  report('stale-transport', {stale, after, schemeCalls: ipcFetches - before});
})();
</script>
"""


def test_a_dropped_call_keeps_the_transport_and_writes_one_line(home, launch):
    home.page("/", STALE_TRANSPORT_PAGE)
    shell = launch()
    results = home.wait_report("stale-transport", timeout=60)
    assert results == {"stale": "pending", "after": granted("granted"), "schemeCalls": 1}
    time.sleep(1)
    assert shell.stderr().count("did not match") == 1


# A foreign frame floods the custom scheme with 16 MiB bodies and no key for
# ten seconds. The shell reads none of them: its own loop answers the window
# manager's ping throughout, and what the flood cost in memory is given back.
FLOOD_HOST_PAGE = """
<iframe src="https://127.0.0.3/flood"></iframe>
<script>
// The flood starts a few seconds after the frame is ready, once the test
// took the shell's memory at rest.
window.addEventListener('message', (event) => {
  if (event.data === 'ready') setTimeout(() => event.source.postMessage('go', '*'), 4000);
});
report('host-ready');
</script>
"""

FLOOD_FRAME = """
<script>
const body = new Uint8Array(16 * 1024 * 1024).fill(0x20);
const url = 'ipc://localhost/' + encodeURIComponent('plugin:notification|notify');
const headers = {'Content-Type': 'application/json', 'Corvid-Callback': '1', 'Corvid-Error': '2',
                 'Corvid-Invoke-Key': 'F'.repeat(20)};
let sent = 0;
let flooding = true;
async function flood() {
  while (flooding) {
    try { await fetch(url, {method: 'POST', body, headers}); } catch (failure) {}
    sent += 1;
  }
}
window.addEventListener('message', (event) => {
  if (event.data !== 'go') return;
  for (let i = 0; i < 4; i += 1) flood();
  setTimeout(() => { flooding = false; report('flood-done', {sent}); }, 10000);
});
report('frame-ready');
parent.postMessage('ready', '*');
</script>
"""


class Pinger:
    """Sends _NET_WM_PING to a window from an X client of its own and times
    the window's answer (sent back to the root window)."""

    def __init__(self, desktop, window_id):
        from Xlib import X, display as xdisplay
        self.x = xdisplay.Display(desktop.display_name)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.window = self.x.create_resource_object("window", window_id)
        self.protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.ping_atom = self.x.intern_atom("_NET_WM_PING")
        self.serial = 0

    # How long a window manager waits for the answer before it tells the
    # user the window is not responding (mutter's default check-alive
    # timeout).
    NOT_RESPONDING = 5.0

    def ping(self, timeout=NOT_RESPONDING):
        """Seconds until the answer, or None when none came within `timeout`."""
        import select
        from Xlib import X, protocol
        self.serial += 1
        serial = self.serial
        event = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                             data=(32, [self.ping_atom, serial, self.window.id, 0, 0]))
        started = time.monotonic()
        self.window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()
        while True:
            while self.x.pending_events():
                answer = self.x.next_event()
                if (answer.type == X.ClientMessage and answer.client_type == self.protocols
                        and answer.data[1][0] == self.ping_atom and answer.data[1][1] == serial):
                    return time.monotonic() - started
            left = started + timeout - time.monotonic()
            if left <= 0:
                return None
            select.select([self.x.fileno()], [], [], left)

    def close(self):
        self.x.close()


def resident_megabytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmRSS")


def test_a_keyless_flood_from_a_frame_reads_nothing_and_keeps_the_shell_responsive(servers, home, launch, desktop):
    home.page("/", FLOOD_HOST_PAGE)
    servers["other"].page("/flood", FLOOD_FRAME)
    shell = launch()
    home.wait_report("host-ready", 60)
    servers["other"].wait_report("frame-ready", 60)
    pinger = Pinger(desktop, shell.window().id)
    try:
        assert pinger.ping() is not None
        time.sleep(2)
        before = resident_megabytes(shell.pid)
        started = time.monotonic()
        slowest = 0.0
        pings = 0
        while not servers["other"].reports_named("flood-done") and time.monotonic() - started < 30:
            answer = pinger.ping()
            assert answer is not None, "the desktop would call the window not responding"
            slowest = max(slowest, answer)
            pings += 1
            time.sleep(0.05)
        flood = servers["other"].wait_report("flood-done", 5)
        time.sleep(5)
        after = resident_megabytes(shell.pid)
    finally:
        pinger.close()
    print(f"flood: {flood['sent']} requests, {pings} pings, slowest {slowest * 1000:.0f} ms, "
          f"memory {before:.0f} MB before, {after:.0f} MB 5 s after")
    assert flood["sent"] > 10
    assert after < before + 100
    assert shell.process.poll() is None
    assert shell.stderr().count("did not match") >= flood["sent"] - 8
