"""Runs Orvane and the raw-engine baseline side by side on the same loopback
page and prints the medians of each figure and their ratio. Started by
bench/run inside private network and mount namespaces (the end-to-end
harness's): the home page is served on https://127.0.0.1 with a throw-away CA.

Runs alternate, A B A B ..., each with a fresh profile, so that drift in the
machine's load falls on both programs alike. Figures are printed, never
judged."""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from conftest import Desktop, Profile, TestServer  # noqa: E402

HOME_URL = "https://127.0.0.1/"

# The page both programs load. It reports the load event and the first
# paint on the wall clock (the driver notes the spawn time on the same
# clock), waits until the driver has read the processes' memory, then
# measures round trips from inside the page.
PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Orvane bench</title>
<style>body { font: 16px sans-serif; margin: 2em; } h1 { color: #234; }</style>
<h1>Orvane bench page</h1>
<p>Start-up, bridge round trips and memory, against the raw engine.</p>
<script>
(function () {
  const CALLS = __CALLS__;
  const NOTIFY_CALLS = __NOTIFY_CALLS__;
  const paints = {};
  try {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) paints[entry.name] = performance.timeOrigin + entry.startTime;
    }).observe({ type: 'paint', buffered: true });
  } catch (error) {}
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const kind = window.__CORVID__ ? 'orvane' : 'baseline';

  // Microseconds per call: the page clock is coarse, so whole runs are timed.
  async function sequential(n, call) {
    const start = performance.now();
    for (let i = 0; i < n; i++) await call();
    return (performance.now() - start) * 1000 / n;
  }
  async function concurrent(n, call) {
    const start = performance.now();
    const pending = [];
    for (let i = 0; i < n; i++) pending.push(call());
    await Promise.all(pending);
    return (performance.now() - start) * 1000 / n;
  }
  async function warm(call) {
    for (let i = 0; i < 50; i++) await call();
  }
  // Tells the driver where a phase starts and ends, so that it can read the
  // CPU time the shell's processes spent in between.
  const mark = (name) => fetch('/bench/mark?name=' + name, { cache: 'no-store' });
  async function measured(name, run, n, call) {
    await mark(name + '.start');
    const perCall = await run(n, call);
    await mark(name + '.end');
    return perCall;
  }

  window.addEventListener('load', async () => {
    const loadAt = Date.now();
    for (let i = 0; i < 60 && !paints['first-contentful-paint']; i++) await sleep(50);
    await report('start', {
      kind, load: loadAt, navigation: performance.timeOrigin,
      paint: paints['first-contentful-paint'] || paints['first-paint'] || null,
    });
    await fetch('/bench/proceed');
    const out = { kind };
    try {
      if (kind === 'orvane') {
        const invoke = window.__CORVID__.core.invoke;
        const granted = () => invoke('plugin:notification|is_permission_granted');
        const notify = () => invoke('plugin:notification|notify', { options: { id: 1, title: 'Bench', body: 'round trip' } });
        out.answer = await granted();
        await warm(granted);
        await warm(notify);
        out.sequential = await measured('sequential', sequential, CALLS, granted);
        out.concurrent = await measured('concurrent', concurrent, CALLS, granted);
        out.noop = await measured('noop', sequential, NOTIFY_CALLS, granted);
        out.notify = await measured('notify', sequential, NOTIFY_CALLS, notify);
        // Pieces of one call, for the breakdown. The call machinery alone:
        // the transport answers in place, as if the shell had.
        const internals = window.__CORVID_INTERNALS__;
        const transport = internals.postMessage;
        internals.postMessage = (message) => internals.runCallback(message.callback, true);
        try {
          out.machinery = await sequential(CALLS, granted);
        } finally {
          internals.postMessage = transport;
        }
        // An OPTIONS request on the bridge's scheme, which the shell answers
        // from the request's head on the UI thread: the engine's transport
        // and the shell's request handling, without a thread hop, a body or
        // a command. (A refused POST would add the engine's console line for
        // an error status.)
        const preflight = () => fetch('ipc://localhost/plugin%3Anotification%7Cis_permission_granted', {
          method: 'OPTIONS',
        }).then((response) => response.text());
        await warm(preflight);
        out.preflight = await sequential(CALLS, preflight);
      } else {
        const scheme = () => fetch('ipc://localhost/ping', {
          method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' },
        }).then((response) => response.json());
        const message = () => window.webkit.messageHandlers.baseline.postMessage('{}');
        out.answer = [await scheme(), await message()];
        await warm(scheme);
        await warm(message);
        out.scheme_sequential = await measured('scheme_sequential', sequential, CALLS, scheme);
        out.scheme_concurrent = await measured('scheme_concurrent', concurrent, CALLS, scheme);
        out.message_sequential = await sequential(CALLS, message);
        out.message_concurrent = await concurrent(CALLS, message);
      }
    } catch (error) {
      out.error = String(error);
    }
    await report('bridge', out);
  });
})();
</script>
"""


# --------------------------------------------------------------------------
# Processes and memory

def process_table():
    """pid -> (parent pid, command name) for every process we can see."""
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
    return table


def descendants(pid):
    table = process_table()
    found, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        for child, (parent, name) in table.items():
            if parent == current:
                found.append((child, name))
                frontier.append(child)
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def mapping_pss_kib(pid, needle):
    """PSS of the mappings whose file name contains `needle`."""
    total, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as smaps:
            for line in smaps:
                first = line.split(maxsplit=1)[0]
                if "-" in first and not first.endswith(":"):
                    inside = needle in line
                elif inside and line.startswith("Pss:"):
                    total += int(line.split()[1])
    except OSError:
        return None
    return total


def cpu_ns(pid):
    """CPU time all threads of a process have used, in nanoseconds (the
    scheduler's own count, finer than the tick-based figures of stat)."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    except OSError:
        return None
    return total


def cpu_ms(pid):
    """User and system CPU time the process has used, in milliseconds."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def engine_children(pid, prefix):
    # The kernel keeps 15 characters of a command name.
    return [child for child, name in descendants(pid) if name.startswith(prefix)]


# --------------------------------------------------------------------------
# One run

class Bench:
    def __init__(self, args):
        self.args = args
        self.home = TestServer("127.0.0.1")
        self.proceed = threading.Event()
        page = PAGE.replace("__CALLS__", str(args.calls)).replace("__NOTIFY_CALLS__", str(args.notify_calls))
        self.home.page("/", page)
        self.home.routes["/bench/proceed"] = self._hold
        self.home.routes["/bench/mark"] = self._mark
        # The processes whose CPU time the marks read, and what they read.
        self.measured = []
        self.marks = {}
        self.desktop = Desktop()
        self.notifications = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon",
             "-p", '{"capabilities": "body actions"}'],
            env=self.desktop.base_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.scratch = tempfile.mkdtemp(prefix="orvane-bench-")
        # What a timing build of the shell wrote at exit, from its last run.
        self.timing_lines = []

    def _mark(self, handler, body):
        name = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("name", [""])[0]
        used = [cpu_ns(pid) or 0 for pid in self.measured]
        # The UI process first, then its web process(es).
        self.marks[name] = (used[0] if used else 0, sum(used[1:]))
        return 200, [("Content-Type", "text/plain"), ("Cache-Control", "no-store")], b""

    def _hold(self, handler, body):
        self.proceed.wait(120)
        return 200, [("Content-Type", "application/json"), ("Cache-Control", "no-store")], b"{}"

    def close(self):
        if self.notifications.poll() is None:
            self.notifications.terminate()
            self.notifications.wait(5)
        self.desktop.close()
        self.home.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def run(self, kind, number):
        with self.home.cond:
            self.home.reports = {}
            self.home.requests = []
        self.proceed.clear()
        profile = Profile(os.path.join(self.scratch, f"{kind}-{number}"))
        env = self.desktop.base_env()
        env.update(profile.env())
        argv = {
            "orvane": [self.args.orvane],
            "baseline": [self.args.baseline, HOME_URL],
            "against": [self.args.against],
        }[kind]
        log = open(os.path.join(self.scratch, f"{kind}-{number}.log"), "wb")
        spawned = time.time() * 1000.0
        process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
        children = []
        try:
            start = self.home.wait_report("start", timeout=120)
            figures = {
                "navigation": start["navigation"] - spawned,
                "load": start["load"] - spawned,
                "paint": start["paint"] - spawned if start.get("paint") else None,
            }
            children = [pid for pid, _ in descendants(process.pid)]
            web = engine_children(process.pid, "WebKitWebProc")
            network = engine_children(process.pid, "WebKitNetwork")
            # CPU time spent up to the load event: less sensitive to the
            # machine's load than the wall-clock figures.
            figures["ui_cpu"] = cpu_ms(process.pid)
            figures["web_cpu"] = sum(filter(None, map(cpu_ms, web))) if web else None
            figures["ui_pss"] = pss_kib(process.pid)
            figures["web_pss"] = sum(filter(None, map(pss_kib, web))) if web else None
            figures["network_pss"] = sum(filter(None, map(pss_kib, network))) if network else None
            if kind != "baseline" and web:
                figures["extension_pss"] = sum(filter(None, (mapping_pss_kib(pid, "navigation-guard") for pid in web)))
            self.measured = [process.pid, *web]
            self.marks = {}
            self.proceed.set()
            bridge = self.home.wait_report("bridge", timeout=300)
            if bridge.get("error"):
                print(f"  {kind} run {number}: the page failed: {bridge['error']}", file=sys.stderr)
            figures.update({k: v for k, v in bridge.items() if isinstance(v, (int, float)) and not isinstance(v, bool)})
            # CPU time of the UI and web processes per call of each phase.
            calls = {"noop": self.args.notify_calls, "notify": self.args.notify_calls}
            for name in ("sequential", "concurrent", "noop", "notify", "scheme_sequential", "scheme_concurrent"):
                start, end = self.marks.get(name + ".start"), self.marks.get(name + ".end")
                if start is not None and end is not None:
                    count = calls.get(name, self.args.calls)
                    ui, web = ((end[i] - start[i]) / 1000.0 / count for i in (0, 1))
                    figures[name + "_cpu"] = ui + web
                    figures[name + "_cpu_ui"] = ui
            return figures
        except AssertionError:
            log.flush()
            with open(log.name, "rb") as written:
                tail = written.read()[-3000:].decode(errors="replace")
            print(f"  {kind} run {number} reported nothing; its error stream ends with:\n{tail}", file=sys.stderr)
            raise
        finally:
            self.proceed.set()
            self._end(process, children)
            log.close()
            if kind == "orvane":
                self._keep_timing(log.name)

    def _keep_timing(self, path):
        with open(path, "rb") as written:
            lines = [line.decode(errors="replace").rstrip() for line in written if line.startswith(b"call timing")]
        if lines:
            self.timing_lines = lines

    def _end(self, process, children):
        try:
            windows = self.desktop.windows_of(process.pid)
            if windows:
                self.desktop.send_close(windows[0])
            process.wait(20)
        except (subprocess.TimeoutExpired, Exception):
            if process.poll() is None:
                process.kill()
                process.wait()
        # The engine's helpers end with their UI process; any left are ended
        # by pid.
        deadline = time.monotonic() + 10
        for pid in children:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass


# --------------------------------------------------------------------------
# Report

def stripped_size(path, scratch):
    copy = os.path.join(scratch, os.path.basename(path) + ".stripped")
    shutil.copyfile(path, copy)
    subprocess.run(["strip", "--strip-all", copy], check=True)
    return os.path.getsize(copy)


def median(runs, key):
    values = [run[key] for run in runs if run.get(key) is not None]
    return (statistics.median(values), len(values)) if values else (None, 0)


def paired(a_runs, a_key, b_runs, b_key, combine):
    """The median of one figure per interleaved pair: a run of A and the run
    of B next to it saw the same load, so their ratio (or difference) wanders
    less than either figure alone."""
    values = [combine(a[a_key], b[b_key]) for a, b in zip(a_runs, b_runs)
              if a.get(a_key) is not None and b.get(b_key) not in (None, 0)]
    return statistics.median(values) if values else None


# What each compared figure should come to: the ratio A/B at most, or, for
# memory, A at most this many MiB above B.
RATIO, EXCESS = "ratio", "excess"


def row(label, a, b, unit, scale=1.0, digits=1, compared=None, goal=None):
    """One line: the medians of A and B, then A/B (or A - B for a goal on
    the excess) as the median over the pairs, the goal, and "MISS" when the
    figure misses it."""
    def cell(value):
        return "n/a" if value is None else f"{value * scale:.{digits}f}"
    if compared is None and a is not None and b not in (None, 0):
        compared = a / b
    kind, limit = goal if goal else (RATIO, None)
    if kind == EXCESS:
        shown = "n/a" if compared is None else f"{compared * scale:+.1f}"
        goal_text = f"<= +{limit:g}"
        missed = compared is not None and compared * scale > limit
    else:
        shown = "n/a" if compared is None else f"{compared:.2f}"
        goal_text = "" if limit is None else f"<= {limit:.2f}"
        missed = limit is not None and compared is not None and compared > limit
    mark = "MISS" if missed else ""
    print(f"{label:<52} {cell(a):>10} {cell(b):>10} {shown:>7} {goal_text:>8} {mark:>4}  {unit}")


def report_against(pair, calls):
    """The shell built here (A) against another build of it (B): the same
    page, the same figures, side by side."""
    print("-- A this build, B the other build")
    pair("spawn -> load event of the home page", "load", "load", "ms")
    pair("sequential invoke", "sequential", "sequential", "us/call")
    pair(f"{calls} concurrent invokes", "concurrent", "concurrent", "us/call")
    pair("granted no-op (is_permission_granted)", "noop", "noop", "us/call")
    pair("notify", "notify", "notify", "us/call")
    pair("invoke with the transport answering in place", "machinery", "machinery", "us/call")
    pair("OPTIONS answered from the head", "preflight", "preflight", "us/call")
    print("-- CPU time of the UI and web processes per call")
    pair("sequential invoke", "sequential_cpu", "sequential_cpu", "us/call")
    pair(f"{calls} concurrent invokes", "concurrent_cpu", "concurrent_cpu", "us/call")
    pair("notify", "notify_cpu", "notify_cpu", "us/call")
    pair("  of which the UI process, sequential", "sequential_cpu_ui", "sequential_cpu_ui", "us/call")
    pair(f"  of which the UI process, {calls} concurrent", "concurrent_cpu_ui", "concurrent_cpu_ui", "us/call")
    print("-- memory after load")
    pair("UI process PSS", "ui_pss", "ui_pss", "MiB", scale=1 / 1024)
    pair("web process PSS", "web_pss", "web_pss", "MiB", scale=1 / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvane", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--extension", help="the web-process extension the shell loads")
    parser.add_argument("--against", help="another build of the shell to run as B instead of the baseline")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--notify-calls", type=int, default=200)
    args = parser.parse_args()
    args.pairs = max(args.pairs, 1)

    bench = Bench(args)
    other = "against" if args.against else "baseline"
    runs = {"orvane": [], other: []}
    try:
        # One discarded run of each warms the disk cache and the engine's
        # shared files.
        for kind in ("orvane", other):
            bench.run(kind, 0)
        for number in range(1, args.pairs + 1):
            for kind in ("orvane", other):
                figures = bench.run(kind, number)
                runs[kind].append(figures)
                shown = ", ".join(f"{k}={v:.1f}" for k, v in sorted(figures.items()) if v is not None)
                print(f"  pair {number} {kind}: {shown}", flush=True)
        sizes = {
            "orvane": stripped_size(args.orvane, bench.scratch),
            other: stripped_size(args.against or args.baseline, bench.scratch),
        }
        if args.extension and os.path.exists(args.extension):
            sizes["extension"] = stripped_size(args.extension, bench.scratch)
    finally:
        bench.close()

    o, b = runs["orvane"], runs[other]
    pairs = min(len(o), len(b))
    print()
    print(f"Medians of {pairs} interleaved pairs; {args.calls} bridge calls per figure, "
          f"{args.notify_calls} for notify. Load average now: "
          + " ".join(f"{value:.2f}" for value in os.getloadavg()))
    print("A/B is the median of the pairs' own ratios (for memory with a goal, of A - B in MiB);"
          " MISS marks a figure that misses its goal.")
    print(f"{'figure':<52} {'A':>10} {'B':>10} {'A/B':>7} {'goal':>8} {'':>4}  unit")

    def pair(label, a_key, b_key, unit, a_runs=o, b_runs=b, scale=1.0, digits=1, goal=None):
        if goal and goal[0] == EXCESS:
            compared = paired(a_runs, a_key, b_runs, b_key, lambda x, y: x - y)
        else:
            compared = paired(a_runs, a_key, b_runs, b_key, lambda x, y: x / y)
        row(label, median(a_runs, a_key)[0], median(b_runs, b_key)[0], unit, scale, digits, compared, goal)

    if args.against:
        report_against(pair, args.calls)
        return

    print("-- start-up (A Orvane, B baseline; from process spawn)")
    pair("spawn -> navigation start", "navigation", "navigation", "ms")
    pair("spawn -> load event of the home page", "load", "load", "ms")
    pair("spawn -> first contentful paint", "paint", "paint", "ms")
    pair("UI process CPU time up to the load event", "ui_cpu", "ui_cpu", "ms")
    pair("web process CPU time up to the load event", "web_cpu", "web_cpu", "ms")
    print("-- bridge round trip inside the page (A Orvane invoke of is_permission_granted)")
    pair("sequential, B = raw scheme POST", "sequential", "scheme_sequential", "us/call", goal=(RATIO, 1.10))
    pair("sequential, B = raw message with reply", "sequential", "message_sequential", "us/call")
    pair(f"{args.calls} concurrent, B = raw scheme POST", "concurrent", "scheme_concurrent", "us/call",
         goal=(RATIO, 1.20))
    pair(f"{args.calls} concurrent, B = raw message with reply", "concurrent", "message_concurrent", "us/call")
    print("-- CPU time of the UI and web processes per call, from the scheduler's counts (steadier under load)")
    pair("sequential, B = raw scheme POST", "sequential_cpu", "scheme_sequential_cpu", "us/call")
    pair(f"{args.calls} concurrent, B = raw scheme POST", "concurrent_cpu", "scheme_concurrent_cpu", "us/call")
    pair("notify against a granted no-op (both Orvane)", "notify_cpu", "noop_cpu", "us/call", a_runs=o, b_runs=o)
    pair("  of which the UI process, sequential", "sequential_cpu_ui", "scheme_sequential_cpu_ui", "us/call")
    pair(f"  of which the UI process, {args.calls} concurrent", "concurrent_cpu_ui", "scheme_concurrent_cpu_ui", "us/call")
    print("-- pieces of one sequential call (Orvane only; see bench/README.md)")
    pair("invoke with the transport answering in place", "machinery", "sequential", "us/call", a_runs=o, b_runs=o)
    pair("OPTIONS answered from the head, B = invoke", "preflight", "sequential", "us/call", a_runs=o, b_runs=o)
    print("-- notify (A notify, B is_permission_granted, both Orvane, sequential)")
    pair("notify against a granted no-op", "notify", "noop", "us/call", a_runs=o, b_runs=o, goal=(RATIO, 1.10))
    print("-- memory after load (A Orvane, B baseline)")
    pair("UI process PSS", "ui_pss", "ui_pss", "MiB", scale=1 / 1024)
    pair("web process PSS", "web_pss", "web_pss", "MiB", scale=1 / 1024, goal=(EXCESS, 1.0))
    pair("network process PSS", "network_pss", "network_pss", "MiB", scale=1 / 1024)
    row("web process PSS of the extension's own mappings", median(o, "extension_pss")[0], None, "MiB", 1 / 1024, 2)
    print("-- size")
    row("stripped executable", sizes["orvane"], sizes["baseline"], "KiB", 1 / 1024)
    if "extension" in sizes:
        row("stripped web-process extension (Orvane only)", sizes["extension"], None, "KiB", 1 / 1024)
    for line in bench.timing_lines:
        print(line)


if __name__ == "__main__":
    main()
