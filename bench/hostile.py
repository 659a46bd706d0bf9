"""The hostile run's driver, started by bench/hostile inside private network
and mount namespaces (the end-to-end harness's). The shell loads a home page
on https://127.0.0.1 that embeds a frame of https://127.0.0.3; both fire calls
at the bridge for the whole run, good and bad, and the page reloads itself
every few rounds. A mock notification server answers a third of the
notifications with an action, closes a third and ignores the rest.

At the end the shell must be alive with its window, answer a good call and a
reload at once, have settled every good call with its right value, and keep
its thread count and memory within the bounds printed below of where they
were after the first minute."""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from conftest import Desktop, Profile, TestServer, wait_until  # noqa: E402

HOME_HOST, OTHER_HOST = "127.0.0.1", "127.0.0.3"
NOTIFICATIONS = "org.freedesktop.Notifications"

# Bounds, against the figures after the first minute.
THREADS_MORE = 8                 # UI process threads
MEMORY_FACTOR, MEMORY_MORE = 1.5, 48 * 1024   # UI process PSS: x1.5 + 48 MiB (KiB)

PAGE = r"""
<!doctype html><meta charset="utf-8"><title>hostile</title>
<iframe src="https://127.0.0.3/frame" width="300" height="80"></iframe>
<script>
(async () => {
  const api = window.__CORVID__, internals = window.__CORVID_INTERNALS__;
  const N = 'plugin:notification|';
  const realFetch = window.fetch.bind(window);
  let sentKey = null;
  window.fetch = function (url, init) {
    if (String(url).startsWith('ipc:')) sentKey = new Headers((init && init.headers) || {}).get('Corvid-Invoke-Key');
    return realFetch(url, init);
  };
  const load = Number(sessionStorage.getItem('load') || '0') + 1;
  sessionStorage.setItem('load', String(load));
  const s = {good: 0, goodRight: 0, wrong: [], bad: 0, badAnswered: 0, badUnanswered: 0, badAccepted: [],
             notify: 0, notifyRight: 0, actions: 0, handoffs: 0, messages: 0};
  const timeout = (promise, ms) => Promise.race([promise, new Promise((r) => setTimeout(() => r('timeout'), ms))]);
  async function good(cmd, args, expected) {
    s.good++;
    try {
      const value = await timeout(api.core.invoke(cmd, args), 30000);
      if (JSON.stringify(value) === JSON.stringify(expected)) s.goodRight++;
      else if (s.wrong.length < 5) s.wrong.push(cmd + ' -> ' + JSON.stringify(value));
    } catch (e) { if (s.wrong.length < 5) s.wrong.push(cmd + ' threw ' + String(e)); }
  }
  const url = (cmd) => 'ipc://localhost/' + encodeURIComponent(cmd);
  async function raw(cmd, headers, body, expectAnswer) {
    s.bad++;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), 4000);
    try {
      const r = await realFetch(url(cmd), {method: 'POST', headers, body, signal: abort.signal});
      const text = await r.text();
      s.badAnswered++;
      if (r.status === 200 && r.headers.get('Corvid-Response') === 'ok' && !expectAnswer && s.badAccepted.length < 5)
        s.badAccepted.push(cmd + ' ' + text.slice(0, 80));
    } catch (e) { s.badUnanswered++; }
    clearTimeout(timer);
  }
  function h(extra, drop) {
    const base = new Headers({'Content-Type': 'application/json', 'Corvid-Callback': '1', 'Corvid-Error': '2',
                              'Corvid-Invoke-Key': sentKey || ''});
    for (const name of drop || []) base.delete(name);
    for (const [k, v] of extra || []) base.append(k, v);
    return base;
  }
  const huge = 'x'.repeat(17 * 1024 * 1024);
  const big = JSON.stringify({options: {id: 1, title: 'big', body: 'y'.repeat(2 * 1024 * 1024)}});
  let listener = null;
  if (load % 2 === 0) listener = await api.notification.onAction(() => { s.actions++; });
  await good(N + 'is_permission_granted', undefined, true);
  let round = 0;
  while (true) {
    round++;
    let state = {stop: false};
    try { state = await (await realFetch('/hostile/state', {cache: 'no-store'})).json(); } catch (e) { continue; }
    if (state.stop) break;
    // Good calls, one after the other and twenty at once.
    await good(N + 'is_permission_granted', undefined, true);
    await good(N + 'request_permission', {}, 'granted');
    await Promise.all(Array.from({length: 20}, () => good(N + 'is_permission_granted', undefined, true)));
    // Notifications, with a listener on every other page load.
    s.notify++;
    try {
      await timeout(api.core.invoke(N + 'notify', {options: {id: (load * 1000 + round) % 2147483647,
        title: 'Hostile ' + load + '.' + round, body: 'round ' + round, actionTypeId: undefined}}), 30000);
      s.notifyRight++;
    } catch (e) { if (s.wrong.length < 5) s.wrong.push('notify threw ' + String(e)); }
    // Malformed calls on the custom scheme.
    await Promise.all([
      raw(N + 'notify', h(), '{"options":', false),
      raw(N + 'notify', h(), '{"options": 5}', false),
      raw(N + 'notify', h(), '{"options": {"id": "seven", "title": 1}}', false),
      raw(N + 'notify', h(), '{"options": {"id": 1, "id": 2}}', false),
      raw(N + 'notify', h(), '[' .repeat(3000) + ']'.repeat(3000), false),
      raw(N + 'is_permission_granted', h([], ['Corvid-Invoke-Key']), '{}', false),
      raw(N + 'is_permission_granted', h([], ['Corvid-Callback']), '{}', false),
      raw(N + 'is_permission_granted', h([['Corvid-Callback', '7']]), '{}', false),
      raw(N + 'is_permission_granted', h([['Corvid-Error', 'x']], ['Corvid-Error']), '{}', false),
      raw(N + 'is_permission_granted', h([['Content-Type', 'text/plain']], ['Content-Type']), '{}', true),
      raw(N + 'is_permission_granted', h([['Corvid-Invoke-Key', 'A'.repeat(20)]], ['Corvid-Invoke-Key']), '{}', false),
      raw('plugin:opener|open_url', h(), '{"url":"https://127.0.0.3/x"}', false),
      raw('no|such|command', h(), '{}', false),
    ]);
    if (round % 3 === 0) await raw(N + 'notify', h(), huge, false);
    if (round % 3 === 1) await raw(N + 'notify', h(), big, true);
    // Malformed message posts: none may be answered wrongly or take anything down.
    for (const text of ['{', '[]', '{"cmd": 5}', JSON.stringify({cmd: N + 'is_permission_granted', callback: -1, error: 2}),
                        JSON.stringify({cmd: N + 'notify', callback: 1e10, error: 2, payload: {options: 'x'}}),
                        JSON.stringify({cmd: N + 'is_permission_granted', callback: 1, error: 2, payload: {},
                                        options: {}, __CORVID_INVOKE_KEY__: 'B'.repeat(20)})]) {
      try { window.ipc.postMessage(text); s.messages++; } catch (e) {}
    }
    // A hand-off attempt: a link to another host, followed in the main frame.
    // Starting a main-frame navigation stops the document's pending loads, so
    // it comes after the round's report.
    const handoff = round % 4 === 0;
    if (handoff) s.handoffs++;
    let reported = false;
    for (let attempt = 0; attempt < 5 && !reported; attempt++) {
      try { await report('round', s); reported = true; } catch (e) { await new Promise((r) => setTimeout(r, 500)); }
    }
    for (const k of Object.keys(s)) s[k] = Array.isArray(s[k]) ? [] : 0;
    if (handoff) {
      const a = document.createElement('a');
      a.href = 'https://127.0.0.3/handoff?load=' + load + '&round=' + round;
      document.body.appendChild(a); a.click(); a.remove();
      await new Promise((r) => setTimeout(r, 1000));
    }
    if (round % 6 === 0) { location.reload(); return; }
  }
  // The end: the shell still answers at once.
  const started = performance.now();
  const answer = await timeout(api.core.invoke(N + 'is_permission_granted'), 5000);
  for (let attempt = 0; attempt < 5; attempt++) {
    try { await report('final', {answer, ms: performance.now() - started, load}); break; }
    catch (e) { await new Promise((r) => setTimeout(r, 500)); }
  }
})();
</script>
"""

FRAME = r"""
<script>
(async () => {
  const s = {sent: 0, answered: 0, accepted: [], posted: 0};
  for (let round = 0; ; round++) {
    const cmd = encodeURIComponent('plugin:notification|' + (round % 2 ? 'notify' : 'is_permission_granted'));
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), 3000);
    s.sent++;
    try {
      const r = await fetch('ipc://localhost/' + cmd, {method: 'POST', signal: abort.signal, body: '{"options":{"title":"x"}}',
        headers: {'Content-Type': 'application/json', 'Corvid-Callback': '1', 'Corvid-Error': '2',
                  'Corvid-Invoke-Key': 'C'.repeat(20)}});
      s.answered++;
      if (r.headers.get('Corvid-Response') === 'ok' && s.accepted.length < 5) s.accepted.push(await r.text());
    } catch (e) {}
    clearTimeout(timer);
    try {
      if (window.ipc) { window.ipc.postMessage(JSON.stringify({cmd: 'plugin:notification|notify', callback: 1, error: 2,
                                                               payload: {options: {title: 'frame'}}})); s.posted++; }
    } catch (e) {}
    if (round % 10 === 9) {
      await fetch('https://127.0.0.3/__report?name=frame', {method: 'POST', body: JSON.stringify(s),
                                                            headers: {'Content-Type': 'application/json'}});
      s.sent = s.answered = s.posted = 0; s.accepted = [];
    }
    await new Promise((r) => setTimeout(r, 200));
  }
})();
</script>
"""


def threads(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        return None


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        return None


def children(pid, prefix):
    """Descendants of `pid` whose command name starts with `prefix` (the
    engine's processes run under a sandbox launcher, not as direct children)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        table[int(entry)] = (parent, name)
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        for child, (parent, name) in table.items():
            if parent == current:
                frontier.append(child)
                if name.startswith(prefix):
                    found.append(child)
    return found


def sample(pid):
    web = children(pid, "WebKitWebProc")
    return {"threads": threads(pid), "ui_pss": pss_kib(pid),
            "web_pss": sum(filter(None, map(pss_kib, web))) if web else None}


class MockNotifications(threading.Thread):
    """Answers every third notification with an action, closes every third,
    ignores the others."""

    def __init__(self, desktop):
        super().__init__(daemon=True)
        import dbus
        self.dbus = dbus
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=desktop.bus_address)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
             "-p", json.dumps({"capabilities": "body actions"})],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(desktop.bus_address)
        wait_until(lambda: self.bus.name_has_owner(NOTIFICATIONS), 30, what="the mock notification server")
        self.mock = dbus.Interface(self.bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications"),
                                   "org.freedesktop.DBus.Mock")
        self.shown = self.actions = self.closed = self.ignored = 0
        self.stopping = threading.Event()

    def run(self):
        dbus = self.dbus
        while not self.stopping.wait(1.0):
            try:
                calls = [c for c in self.mock.GetCalls() if c[1] == "Notify"]
                self.mock.ClearCalls()
            except dbus.DBusException:
                continue
            for _ in calls:
                self.shown += 1
                # The mock numbers notifications from 1 in call order.
                number = dbus.UInt32(self.shown)
                try:
                    if self.shown % 3 == 0:
                        self.mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [number, "default"])
                        self.actions += 1
                    elif self.shown % 3 == 1:
                        self.mock.EmitSignal(NOTIFICATIONS, "NotificationClosed", "uu", [number, dbus.UInt32(2)])
                        self.closed += 1
                    else:
                        self.ignored += 1
                except dbus.DBusException:
                    pass

    def stop(self):
        self.stopping.set()
        self.join(5)
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=10.0)
    args = parser.parse_args()
    binary = os.environ["ORVANE_BINARY"]

    home, other = TestServer(HOME_HOST), TestServer(OTHER_HOST)
    stop = threading.Event()
    home.page("/", PAGE)
    home.routes["/hostile/state"] = lambda handler, body: (
        200, [("Content-Type", "application/json"), ("Cache-Control", "no-store")],
        json.dumps({"stop": stop.is_set()}).encode())
    other.page("/frame", FRAME)
    other.page("/handoff", "<p>should never load in the shell</p>")
    desktop = Desktop()
    scratch = tempfile.mkdtemp(prefix="orvane-hostile-")
    profile = Profile(os.path.join(scratch, "profile"))
    profile.install_handler("https")
    notifications = MockNotifications(desktop)
    notifications.start()
    env = desktop.base_env()
    env.update(profile.env())
    log = open(os.path.join(scratch, "orvane.log"), "wb")
    process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    ok = True
    try:
        started = time.monotonic()
        first_minute = None
        peak = {"threads": 0, "ui_pss": 0}
        while time.monotonic() - started < args.minutes * 60:
            time.sleep(5)
            if process.poll() is not None:
                break
            now = sample(process.pid)
            for key in peak:
                peak[key] = max(peak[key], now[key] or 0)
            if first_minute is None and time.monotonic() - started >= 60:
                first_minute = now
        alive = process.poll() is None
        stop.set()
        end = sample(process.pid) if alive else {}
        final = None
        window = False
        if alive:
            try:
                final = home.wait_report("final", timeout=120)
            except AssertionError:
                final = None
            window = bool(desktop.windows_of(process.pid))
        rounds = home.reports_named("round")
        frames = other.reports_named("frame")

        def total(key, reports=rounds):
            return sum(r.get(key, 0) for r in reports if isinstance(r, dict))

        def listed(key, reports=rounds):
            return [item for r in reports if isinstance(r, dict) for item in r.get(key, [])]

        handed = [line for line in profile.opened() if "/handoff" in line]
        loaded_foreign = other.requested("/handoff")
        print(f"Hostile run: {args.minutes:g} min, load average {os.getloadavg()[0]:.2f}")
        print(f"{'figure':<58} value")

        def row(label, value):
            print(f"{label:<58} {value}")
        row("page rounds reported", len(rounds))
        row("page loads (reloads + 1)", max((r.get("load", 0) for r in [final or {}]), default=0) or "n/a")
        row("good calls sent / settled with the right value", f"{total('good')} / {total('goodRight')}")
        row("notify calls sent / settled", f"{total('notify')} / {total('notifyRight')}")
        row("malformed calls sent / answered / never answered",
            f"{total('bad')} / {total('badAnswered')} / {total('badUnanswered')}")
        row("malformed calls accepted as a success", len(listed("badAccepted")))
        row("malformed message posts", total("messages"))
        row("notifications on the server: shown / action / closed / ignored",
            f"{notifications.shown} / {notifications.actions} / {notifications.closed} / {notifications.ignored}")
        row("action messages received by page listeners", total("actions"))
        row("hand-off attempts / handed to the desktop / loaded in the shell",
            f"{total('handoffs')} / {len(handed)} / {len(loaded_foreign)}")
        row("foreign frame calls sent / answered / accepted",
            f"{total('sent', frames)} / {total('answered', frames)} / {len(listed('accepted', frames))}")
        row("foreign frame message posts", total("posted", frames))
        row("shell alive at the end / window present", f"{alive} / {window}")
        row("final good call: answer, ms", f"{final.get('answer')!r}, {final.get('ms', 0):.1f}" if final else "none")

        def mib(kib):
            return "n/a" if kib is None else f"{kib / 1024:.1f} MiB"
        if first_minute and end:
            row("UI threads after 1 min / peak / at the end",
                f"{first_minute['threads']} / {peak['threads']} / {end['threads']}")
            row("UI PSS after 1 min / peak / at the end",
                f"{mib(first_minute['ui_pss'])} / {mib(peak['ui_pss'])} / {mib(end['ui_pss'])}")
            row("web process PSS after 1 min / at the end",
                f"{mib(first_minute['web_pss'])} / {mib(end['web_pss'])}")
        problems = []
        if not alive or not window:
            problems.append("the shell or its window is gone")
        if not final or final.get("answer") is not True:
            problems.append("no prompt answer at the end")
        if total("good") != total("goodRight") or listed("wrong"):
            problems.append("good calls went wrong: " + "; ".join(listed("wrong")[:5]))
        if total("notify") != total("notifyRight"):
            problems.append("notify calls failed")
        if listed("badAccepted") or listed("accepted", frames):
            problems.append("a malformed or foreign call was accepted: " + "; ".join(
                (listed("badAccepted") + listed("accepted", frames))[:5]))
        if loaded_foreign:
            problems.append("a foreign page loaded in the shell")
        if not rounds or not frames:
            problems.append("the page or the frame reported nothing")
        if first_minute and end:
            if end["threads"] > first_minute["threads"] + THREADS_MORE:
                problems.append(f"threads grew beyond {first_minute['threads']} + {THREADS_MORE}")
            bound = first_minute["ui_pss"] * MEMORY_FACTOR + MEMORY_MORE
            if end["ui_pss"] > bound:
                problems.append(f"UI memory grew beyond {bound / 1024:.0f} MiB")
        print(f"bounds: UI threads at most {THREADS_MORE} more, UI PSS at most x{MEMORY_FACTOR} + "
              f"{MEMORY_MORE // 1024} MiB, against the figures after the first minute")
        for problem in problems:
            print("FAILED: " + problem)
        ok = not problems
        print("result: " + ("passed" if ok else "failed"))
    finally:
        stop.set()
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        log.close()
        if not ok:
            with home.cond:
                last = [(r["method"], r["path"][:60]) for r in home.requests[-12:]]
            print("the home server's last requests: " + ", ".join(f"{m} {p}" for m, p in last))
            with open(log.name, "rb") as written:
                print("orvane's error stream ends with:\n" + written.read()[-2000:].decode(errors="replace"))
        notifications.stop()
        desktop.close()
        home.stop()
        other.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
