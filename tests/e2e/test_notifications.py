"""Notifications in the real window: the page's replaced `window.Notification`
and the `__CORVID__.notification` module reach a mock freedesktop notification
server (python3-dbusmock's notification_daemon template) on the desktop's
private session bus; actions the server reports come back to the page's
listener as the action message; a dismissal sends nothing; bad records and a
missing or dying server never take the shell down."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import dbus
import pytest

from conftest import BINARY, identifier, wait_until

NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK_INTERFACE = "org.freedesktop.DBus.Mock"

# Keys of a record as the shell writes it back out: all 23, in byte order.
RECORD_KEYS = [
    "actionTypeId", "attachments", "autoCancel", "body", "channelId", "chronometerCountDown", "extra", "group",
    "groupSummary", "icon", "iconColor", "id", "inboxLines", "largeBody", "largeIcon", "ongoing", "schedule",
    "silent", "sound", "summary", "title", "usesChronometer", "when",
]


class NotificationServer:
    """The mock server, started and ended by pid, on the desktop's bus."""

    def __init__(self, desktop, capabilities="body actions"):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=desktop.bus_address)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
             "-p", json.dumps({"capabilities": capabilities})],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        wait_until(lambda: self.process.poll() is not None or self.bus.name_has_owner(NOTIFICATIONS), 30,
                   what="the mock notification server")
        assert self.process.poll() is None, "the mock notification server ended"
        self.mock = dbus.Interface(self.bus.get_object(NOTIFICATIONS, NOTIFICATIONS_PATH), MOCK_INTERFACE)

    def shown(self):
        """Every Notify call, as a dict; the mock numbers them from 1 in call order."""
        calls = []
        for _, method, args in self.mock.GetCalls():
            if method != "Notify":
                continue
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = args
            calls.append({
                "id": len(calls) + 1, "app_name": str(app_name), "replaces_id": int(replaces_id), "icon": str(icon),
                "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                "hints": {str(k): v for k, v in hints.items()}, "timeout": int(timeout),
            })
        return calls

    def wait_shown(self, count, timeout=30):
        return wait_until(lambda: (lambda calls: calls if len(calls) >= count else None)(self.shown()), timeout,
                          what=f"{count} notification(s) on the server")

    def invoke_action(self, notification_id, key):
        self.mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(notification_id), key])

    def close_notification(self, notification_id, reason=2):
        self.mock.EmitSignal(NOTIFICATIONS, "NotificationClosed", "uu",
                             [dbus.UInt32(notification_id), dbus.UInt32(reason)])

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.bus.close()


@pytest.fixture
def notification_server(desktop):
    server = NotificationServer(desktop)
    yield server
    server.stop()


def notification_threads(pid):
    """Ids of the shell's threads named "notification" (waiting deliveries)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                if comm.read().strip() == "notification":
                    found.append(task)
        except OSError:
            continue
    return found


def wait_report(home, shell, name, timeout=60):
    """The page's first report `name`; a shell that ended or never reported
    fails the test with its standard error."""
    try:
        return home.wait_report(name, timeout)
    except AssertionError as error:
        raise AssertionError(f"{error}; shell status {shell.process.poll()}, stderr: {shell.stderr()[-2000:]}")


def invoke_script(command, args="undefined"):
    """Page code answering with {ok, value} or {ok: false, error} for one call."""
    return (f"window.__CORVID__.core.invoke({json.dumps(command)}, {args})"
            ".then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}))")


# --------------------------------------------------------------------------

SHOWN_PAGE = """
<script>
new Notification('Réunion', {body: 'À 10 h, salle 2', sound: 'Mail'});
new Notification('Icône', {body: 'with an icon', icon: 'mail-unread', sound: 'Default'});
new Notification('Chemin', {body: 'path icon', icon: '/etc/passwd'});
new Notification(undefined, {body: 'no title'});
new Notification('', {body: 'empty title'});
const answer = new Notification('answered', {body: 'plain', tag: 't', requireInteraction: true, data: {a: 1}});
report('constructed', {keys: Object.keys(answer), close: typeof answer.close,
                       proto: Object.getPrototypeOf(answer) === Notification.prototype});
</script>
"""


def test_notifications_reach_the_server_with_title_body_icon_and_hints(home, launch, notification_server):
    home.page("/", SHOWN_PAGE)
    shell = launch()
    assert wait_report(home, shell, "constructed") == {"keys": [], "close": "undefined", "proto": True}
    calls = {call["body"]: call for call in notification_server.wait_shown(6)}
    assert sorted(calls) == ["empty title", "no title", "path icon", "plain", "with an icon", "À 10 h, salle 2"]

    for call in calls.values():
        assert call["app_name"] == os.path.basename(BINARY)
        assert call["replaces_id"] == 0
        # No listener: detached delivery offers no actions.
        assert call["actions"] == []
        assert call["hints"]["desktop-entry"] == identifier()

    mail = calls["À 10 h, salle 2"]
    assert (mail["summary"], mail["icon"]) == ("Réunion", identifier())
    assert mail["hints"]["sound-name"] == "message-new-email"
    assert "suppress-sound" not in mail["hints"]

    icon = calls["with an icon"]
    assert (icon["summary"], icon["icon"]) == ("Icône", "mail-unread")
    # A page never makes the desktop open a file: paths fall back to the
    # application's icon.
    assert calls["path icon"]["icon"] == identifier()
    # "Default": the server's own sound, so no sound hint at all.
    assert "sound-name" not in icon["hints"] and "suppress-sound" not in icon["hints"]

    # No title: the product name; an empty title stays empty.
    assert calls["no title"]["summary"] == "Orvane"
    assert calls["empty title"]["summary"] == ""
    # No sound name: silence. Standard options the record lacks are ignored.
    assert bool(calls["plain"]["hints"]["suppress-sound"]) is True
    assert calls["plain"]["summary"] == "answered"
    assert shell.process.poll() is None


PERMISSION_PAGE = """
<script>
const first = Notification.permission;
let threw = null;
try { Notification.permission = 'denied'; } catch (error) { threw = error.message; }
const descriptor = Object.getOwnPropertyDescriptor(Notification, 'permission');
setTimeout(async () => {
  report('permission', {
    first, threw, enumerable: descriptor.enumerable, later: Notification.permission,
    requested: await Notification.requestPermission(),
    granted: await window.__CORVID__.notification.isPermissionGranted(),
    maxActions: typeof Notification.maxActions,
  });
}, 200);
</script>
"""


def test_permission_reads_default_then_granted_and_cannot_be_assigned(home, launch):
    home.page("/", PERMISSION_PAGE)
    shell = launch()
    assert wait_report(home, shell, "permission") == {
        "first": "default", "threw": "Readonly property", "enumerable": True, "later": "granted",
        "requested": "granted", "granted": True, "maxActions": "undefined",
    }


ACTION_PAGE = """
<script>
(async () => {
  const notification = window.__CORVID__.notification;
  await notification.registerActionTypes([
    {id: 'reply', actions: [{id: 'old', title: 'replaced'}]},
    {id: 'reply', actions: [
      {id: 'open', title: 'Ouvrir le dossier', foreground: true},
      {id: '', title: 'Sans id'},
      {id: 'later', title: 'Plus tard'},
    ]},
  ]);
  await notification.onAction((message) => report('action', JSON.stringify(message)));
  new Notification('with buttons', {body: 'b1', actionTypeId: 'reply', id: 42, extra: {z: 1, a: [true]}});
  new Notification('unknown type', {body: 'b2', actionTypeId: 'nobody', id: -7});
  new Notification('to close', {body: 'b3', id: 3});
  report('sent');
})().catch((error) => report('failed', String(error)));
</script>
"""


def expected_record(**values):
    record = {key: None for key in RECORD_KEYS}
    record.update({"attachments": [], "autoCancel": False, "chronometerCountDown": False, "extra": {},
                   "groupSummary": False, "inboxLines": [], "ongoing": False, "silent": False,
                   "usesChronometer": False})
    record.update(values)
    return record


def message_text(action_id, record):
    """The action message as the shell writes it: compact, keys in order."""
    return json.dumps({"actionId": action_id, "inputValue": None, "notification": record},
                      separators=(",", ":"), ensure_ascii=False)


def test_buttons_reach_the_server_and_actions_reach_the_page_listener(home, launch, notification_server):
    home.page("/", ACTION_PAGE)
    shell = launch()
    wait_report(home, shell, "sent")
    calls = {call["body"]: call for call in notification_server.wait_shown(3)}
    assert sorted(calls) == ["b1", "b2", "b3"]
    # The body's own action first, then one per button of the type
    # registered last under that id, in order.
    assert calls["b1"]["actions"] == ["default", "Ouvrir", "button-0", "Ouvrir le dossier", "button-1", "Sans id",
                                      "button-2", "Plus tard"]
    assert calls["b2"]["actions"] == ["default", "Ouvrir"]
    # Waiting deliveries hold no thread of their own.
    assert notification_threads(shell.pid) == []

    notification_server.invoke_action(calls["b1"]["id"], "button-2")
    wait_report(home, shell, "action")
    first = expected_record(actionTypeId="reply", body="b1", extra={"a": [True], "z": 1}, id=42,
                            title="with buttons")
    assert home.reports_named("action") == [message_text("later", first)]

    # A dismissal sends nothing and ends its delivery. Only the first
    # response counts: the ended deliveries report nothing more (the server's
    # signals arrive in the order it sent them).
    notification_server.close_notification(calls["b3"]["id"])
    notification_server.invoke_action(calls["b1"]["id"], "button-0")
    notification_server.invoke_action(calls["b3"]["id"], "default")

    # The body reports "tap".
    notification_server.invoke_action(calls["b2"]["id"], "default")
    second = expected_record(actionTypeId="nobody", body="b2", id=-7, title="unknown type")
    wait_until(lambda: len(home.reports_named("action")) >= 2, 20, what="the second action")
    time.sleep(1.0)
    assert home.reports_named("action") == [message_text("later", first), message_text("tap", second)]
    assert home.reports_named("failed") == []
    assert shell.process.poll() is None


EMPTY_ID_PAGE = """
<script>
(async () => {
  const notification = window.__CORVID__.notification;
  await notification.registerActionTypes([{id: 't', actions: [{id: '', title: 'Sans id'}]}]);
  const first = await notification.onAction((message) => report('first', message.actionId));
  await notification.onAction((message) => report('second', message.actionId));
  await first.unregister();
  new Notification('x', {actionTypeId: 't'});
  report('sent');
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_a_button_without_id_reports_tap_to_the_listeners_still_registered(home, launch, notification_server):
    home.page("/", EMPTY_ID_PAGE)
    shell = launch()
    wait_report(home, shell, "sent")
    (call,) = notification_server.wait_shown(1)
    assert call["actions"] == ["default", "Ouvrir", "button-0", "Sans id"]
    notification_server.invoke_action(call["id"], "button-0")
    assert wait_report(home, shell, "second") == "tap"
    time.sleep(1.0)
    assert home.reports_named("first") == []


BAD_INPUT_PAGE = """
<script>
(async () => {
  const results = {};
  const run = async (name, options) => {
    results[name] = await window.__CORVID__.core.invoke('plugin:notification|notify', {options})
      .then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  };
  await run('silentNull', {title: 'x', silent: null});
  await run('idBeyond32', {title: 'x', id: 2 ** 33});
  await run('inbox', {title: 'x', inboxLines: Array.from({length: 10000}, (_, i) => 'line ' + i)});
  await run('scheduleDate', {title: 'x', body: 'scheduled', schedule: {at: {date: new Date(0), repeating: false, allowWhileIdle: false}}});
  // A key given twice cannot come from a page object; write the body by hand.
  const stringify = JSON.stringify;
  JSON.stringify = () => '{"options":{"title":"x","id":1,"id":2}}';
  try { await run('duplicate', {}); } finally { JSON.stringify = stringify; }
  results.missing = await window.__CORVID__.core.invoke('plugin:notification|notify', {})
    .then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  results.cancel = await window.__CORVID__.notification.cancel([1])
    .then((value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}));
  await run('after', {title: 'still here', body: 'after'});
  report('results', results);
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_bad_records_fail_with_the_argument_error_and_the_shell_goes_on(home, launch, notification_server):
    home.page("/", BAD_INPUT_PAGE)
    shell = launch()
    results = wait_report(home, shell, "results")
    prefix = "invalid args `options` for command `notify`: "
    for name, detail in [("silentNull", "null"), ("idBeyond32", "8589934592"), ("inbox", "inboxLines"),
                         ("duplicate", "duplicate key `id`")]:
        assert results[name]["ok"] is False, name
        assert results[name]["error"].startswith(prefix), (name, results[name])
        assert detail in results[name]["error"], (name, results[name])
    assert results["missing"] == {"ok": False, "error": "command notify missing required key options"}
    assert results["cancel"] == {"ok": False, "error": "Command cancel not found"}
    assert results["scheduleDate"] == {"ok": True, "value": None}
    assert results["after"] == {"ok": True, "value": None}
    bodies = sorted(call["body"] for call in notification_server.wait_shown(2))
    assert bodies == ["after", "scheduled"]
    assert shell.process.poll() is None


NO_SERVER_PAGE = """
<script>
(async () => {
  const notification = window.__CORVID__.notification;
  const answers = [];
  const notify = (options) => window.__CORVID__.core.invoke('plugin:notification|notify', {options});
  answers.push(await notify({title: 'detached'}));
  await notification.onAction((message) => report('action', message));
  answers.push(await notify({title: 'waiting 1'}));
  answers.push(await notify({title: 'waiting 2'}));
  report('answers', answers);
})().catch((error) => report('failed', String(error)));
</script>
"""


@pytest.mark.parametrize("bus", ["no server", "no bus"])
def test_without_a_server_or_a_bus_notify_answers_null_and_no_thread_waits(home, launch, desktop, profile, bus):
    env = None
    if bus == "no bus":
        # An address where no bus listens. Its folder exists: the web
        # engine's sandbox mounts the folder of the bus socket and refuses to
        # start without it.
        folder = os.path.join(profile.root, "no-bus")
        os.makedirs(folder)
        env = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={folder}/socket"}
    home.page("/", NO_SERVER_PAGE)
    shell = launch(env=env)
    assert wait_report(home, shell, "answers") == [None, None, None]
    wait_until(lambda: notification_threads(shell.pid) == [], 30, what="the waiting threads ended")
    shell.window()
    assert shell.process.poll() is None
    assert home.reports_named("action") == [] and home.reports_named("failed") == []


WAITING_PAGE = """
<script>
(async () => {
  await window.__CORVID__.notification.onAction((message) => report('action', message));
  new Notification('waiting', {body: 'mid-wait'});
  report('sent');
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_a_server_that_dies_mid_wait_ends_the_wait(home, launch, desktop, notification_server):
    home.page("/", WAITING_PAGE)
    shell = launch()
    wait_report(home, shell, "sent")
    notification_server.wait_shown(1)
    notification_server.stop()
    # A new server numbers its notifications from 1 again: an action on its
    # first one must not reach the delivery that waited on the old server.
    replacement = NotificationServer(desktop)
    try:
        time.sleep(1.0)
        replacement.invoke_action(1, "default")
        time.sleep(1.0)
        assert shell.process.poll() is None
        assert home.reports_named("action") == [] and home.reports_named("failed") == []
        assert notification_threads(shell.pid) == []
    finally:
        replacement.stop()


# --------------------------------------------------------------------------
# Bounds: a flood, pages that go away, hostile text

def process_status(pid):
    """Threads, resident and virtual memory (bytes) of a process."""
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, rest = line.partition(":")
            values[name] = rest.split()
    return {"threads": int(values["Threads"][0]), "rss": int(values["VmRSS"][0]) * 1024,
            "vm": int(values["VmSize"][0]) * 1024}


def answers_ping(desktop, window, timeout=10.0):
    """Whether the window answers the window manager's _NET_WM_PING: the
    shell's own loop is running. A page timer cannot show this, since it runs
    in the web process."""
    from Xlib import X, display as xdisplay, protocol
    connection = xdisplay.Display(desktop.display_name)
    try:
        root = connection.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        ping = connection.intern_atom("_NET_WM_PING")
        target = connection.create_resource_object("window", window.id)
        stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF
        event = protocol.event.ClientMessage(
            window=target, client_type=connection.intern_atom("WM_PROTOCOLS"),
            data=(32, [ping, stamp, window.id, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        connection.flush()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while connection.pending_events():
                reply = connection.next_event()
                if reply.type == X.ClientMessage and reply.data[1][0] == ping and reply.data[1][1] == stamp:
                    return True
            time.sleep(0.01)
        return False
    finally:
        connection.close()


class Sampler:
    """Samples a process's status every 50 ms in the background."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                self.samples.append(process_status(self.pid))
            except (OSError, KeyError):
                return
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.samples


FLOOD_PAGE = """
<script>
(async () => {
  const invoke = window.__CORVID__.core.invoke;
  await window.__CORVID__.notification.onAction((message) => report('action', message));
  await invoke('plugin:notification|notify', {options: {title: 'warm-up', body: 'first'}});
  report('ready');
  await fetch('/go');
  const outcomes = await Promise.all(Array.from({length: 2000}, (_, i) =>
    invoke('plugin:notification|notify', {options: {id: i, title: 'n' + i, body: 'flood'}})
      .then((value) => value === null ? 'ok' : 'unexpected ' + value, (error) => String(error))));
  const counts = {};
  for (const outcome of outcomes) counts[outcome] = (counts[outcome] || 0) + 1;
  report('flooded', counts);
  report('after', await invoke('plugin:notification|is_permission_granted'));
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_a_flood_of_waiting_notifications_is_bounded_and_the_first_still_report(
        home, launch, desktop, notification_server):
    go = threading.Event()
    home.page("/", FLOOD_PAGE)
    home.routes["/go"] = lambda handler, body: (go.wait(60), (200, [("Content-Type", "text/plain")], "go"))[1]
    shell = launch()
    window = shell.window()
    wait_report(home, shell, "ready")
    notification_server.wait_shown(1)
    time.sleep(1.0)
    before = process_status(shell.pid)
    sampler = Sampler(shell.pid)
    go.set()
    counts = wait_report(home, shell, "flooded", timeout=120)
    shown_ok = counts.get("ok", 0)
    calls = notification_server.wait_shown(1 + shown_ok, timeout=120)
    samples = sampler.stop()
    after = process_status(shell.pid)

    # Every notification inside the bounds is shown; past the queue's bound
    # the page is told, with one documented error.
    assert set(counts) <= {"ok", "too many notifications are waiting to be shown"}, counts
    assert sum(counts.values()) == 2000 and shown_ok > 0
    assert len(calls) == 1 + shown_ok
    # No thread per waiting notification, and memory stays bounded.
    assert max(sample["threads"] for sample in samples) < 100, max(s["threads"] for s in samples)
    assert after["threads"] < 100
    assert after["rss"] - before["rss"] < 100 * 1024 * 1024, (before, after)
    assert after["vm"] - before["vm"] < 1024 * 1024 * 1024, (before, after)
    # The shell's loop and the bridge still answer.
    assert answers_ping(desktop, window)
    assert wait_report(home, shell, "after") is True

    # The first ones wait for their response; past the bound of waiting
    # deliveries a notification is shown without actions.
    flood = calls[1:]
    with_actions = [call for call in flood if call["actions"]]
    assert 0 < len(with_actions) <= 256 - 1
    assert len(with_actions) == min(256 - 1, shown_ok)
    assert all(call["actions"] == [] for call in flood if call not in with_actions)
    first = next(call for call in flood if call["summary"] == "n0")
    assert first["actions"] == ["default", "Ouvrir"]
    notification_server.invoke_action(first["id"], "default")
    action = wait_report(home, shell, "action")
    assert (action["actionId"], action["notification"]["id"], action["notification"]["title"]) == ("tap", 0, "n0")
    assert shell.process.poll() is None


FIRST_DOCUMENT = """
<script>
(async () => {
  await window.__CORVID__.notification.onAction((message) => report('old listener', message));
  await window.__CORVID__.core.invoke('plugin:notification|notify', {options: {id: 1, title: 'first page'}});
  await report('first');
  location.href = '/next';
})().catch((error) => report('failed', String(error)));
</script>
"""

NEXT_DOCUMENT = """
<script>
(async () => {
  const core = window.__CORVID__.core;
  await core.invoke('plugin:notification|notify', {options: {id: 2, title: 'next page'}});
  // A page may hold many listeners, but not without bound.
  const register = (handler) => core.invoke('plugin:notification|register_listener',
      {event: 'actionPerformed', handler: new core.Channel(handler)})
    .then(() => 'ok', (error) => String(error));
  const outcomes = [await register((message) => report('new listener', message))];
  for (let i = 1; i < 257; i++) outcomes.push(await register(() => {}));
  report('next', {ok: outcomes.filter((o) => o === 'ok').length, refused: outcomes.filter((o) => o !== 'ok')});
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_a_pages_listeners_go_with_its_document(home, launch, notification_server):
    home.page("/", FIRST_DOCUMENT)
    home.page("/next", NEXT_DOCUMENT)
    shell = launch()
    wait_report(home, shell, "first")
    assert wait_report(home, shell, "next") == {
        "ok": 256, "refused": ["too many listeners: at most 256 can be registered"]}
    first, second = notification_server.wait_shown(2)
    assert (first["summary"], first["actions"]) == ("first page", ["default", "Ouvrir"])
    # The first page's listener left with its document: nothing selects the
    # waiting delivery any more.
    assert (second["summary"], second["actions"]) == ("next page", [])

    # A notification that still waits reports to the listeners of the page
    # shown now.
    notification_server.invoke_action(first["id"], "default")
    message = wait_report(home, shell, "new listener")
    assert (message["actionId"], message["notification"]["id"]) == ("tap", 1)
    assert home.reports_named("old listener") == [] and home.reports_named("failed") == []


MARKUP_PAGE = """
<script>
new Notification('<b>Titre</b> & co', {body: %s});
new Notification('x'.repeat(100000), {body: '\u00e9'.repeat(100000)});
report('sent');
</script>
"""

HOSTILE_BODY = ('<a href="https://127.0.0.3/phish">Cliquez</a> & <img src="file:///etc/passwd" alt="x"/>'
                " <b>gras</b> 'quoted' &amp;")


@pytest.mark.parametrize("capabilities, expected_body", [
    ("body body-markup body-hyperlinks actions",
     "&lt;a href=&quot;https://127.0.0.3/phish&quot;&gt;Cliquez&lt;/a&gt; &amp; "
     "&lt;img src=&quot;file:///etc/passwd&quot; alt=&quot;x&quot;/&gt; &lt;b&gt;gras&lt;/b&gt; "
     "&apos;quoted&apos; &amp;amp;"),
    ("body body-hyperlinks actions", HOSTILE_BODY),
])
def test_body_text_is_escaped_for_markup_servers_and_texts_are_capped(home, launch, desktop, capabilities,
                                                                     expected_body):
    server = NotificationServer(desktop, capabilities)
    try:
        home.page("/", MARKUP_PAGE % json.dumps(HOSTILE_BODY))
        shell = launch()
        wait_report(home, shell, "sent")
        calls = {call["summary"][:1]: call for call in server.wait_shown(2)}
        # The summary is plain text on every server; only the body is markup.
        assert calls["<"]["summary"] == "<b>Titre</b> & co"
        assert calls["<"]["body"] == expected_body
        long = calls["x"]
        assert long["summary"] == "x" * 255 + "\u2026"
        assert long["body"] == "\u00e9" * 4095 + "\u2026"
        assert shell.process.poll() is None
    finally:
        server.stop()


ACTION_TYPES_PAGE = """
<script>
(async () => {
  const register = (first, count, title = 'x') => window.__CORVID__.notification.registerActionTypes(
      Array.from({length: count}, (_, i) => ({id: 't' + (first + i), actions: [{id: 'a', title}]})))
    .then(() => 'ok', (error) => String(error));
  report('outcomes', [await register(0, 257), await register(0, 256), await register(256, 1),
                      await register(10, 1, 'y'.repeat(100000))]);
})().catch((error) => report('failed', String(error)));
</script>
"""


def test_the_action_type_registry_cannot_grow_without_bound(home, launch):
    home.page("/", ACTION_TYPES_PAGE)
    shell = launch()
    too_many = "too many action types: at most 256 can be registered"
    assert wait_report(home, shell, "outcomes") == [too_many, "ok", too_many, "ok"]
