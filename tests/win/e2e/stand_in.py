"""The test side of the stand-in WebView2 engine: a loopback listener the
engine connects to, the records it sends (what the program under test did)
and the commands that make it raise events."""

import base64
import json
import os
import re
import secrets
import socket
import threading
import time


class Engine:
    """One stand-in engine session. `environment()` gives the variables that
    make the real WebView2 loader of a program started under Wine load the
    stand-in; `start` is the engine's behaviour for this session (for example
    {"environment": "fail", "environment_hr": ...})."""

    def __init__(self, runtime_dir, start=None):
        self.runtime_dir = runtime_dir
        self.start = dict(start or {})
        self.token = secrets.token_hex(16)
        self.records = []
        self.cond = threading.Condition()
        self.connected = False
        self.closed = False
        self._next_id = 1
        self._conn = None
        self._others = []
        self._reading = 0  # connections taken in and not yet read to their end
        self._drains = 0  # drain connections taken in
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def environment(self):
        return {
            "STAND_IN_ENGINE_CONTROL": f"127.0.0.1:{self.port}",
            "STAND_IN_ENGINE_TOKEN": self.token,
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(self.runtime_dir),
        }

    # -- channel -------------------------------------------------------------

    def _accept(self):
        # The first program that connects is the one the commands drive; a
        # later one (another start of the program) gets the same behaviour
        # and its records carry "session".
        session = 0
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            reader = conn.makefile("rb")
            hello = json.loads(reader.readline() or b"{}")
            if hello.get("token") != self.token or hello.get("ev") not in ("hello", "drain"):
                conn.close()
                continue
            if hello["ev"] == "drain":
                conn.close()
                with self.cond:
                    self._drains += 1
                    self.cond.notify_all()
                continue
            self._send_raw(dict(self.start, cmd="start"), conn)
            with self.cond:
                if self._conn is None:
                    self._conn = conn
                    self.connected = True
                self._others.append(conn)
                self._reading += 1
                hello["session"] = session
                self.records.append(hello)
                self.cond.notify_all()
            threading.Thread(target=self._read, args=(reader, session), daemon=True).start()
            session += 1

    def _read(self, reader, session):
        try:
            for line in reader:
                record = json.loads(line)
                record["session"] = session
                with self.cond:
                    self.records.append(record)
                    self.cond.notify_all()
        except OSError:
            pass  # a program killed mid-write resets its connection
        finally:
            with self.cond:
                self._reading -= 1
                if session == 0:
                    self.closed = True
                self.cond.notify_all()

    def _send_raw(self, obj, conn=None):
        (conn or self._conn).sendall((json.dumps(obj) + "\n").encode())

    def close(self):
        self._listener.close()
        for conn in self._others:
            try:
                conn.close()
            except OSError:
                pass

    # -- records -------------------------------------------------------------

    def wait(self, predicate, timeout=30.0, what="a record", session=0):
        """The first record of the session for which predicate holds,
        waiting for it."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for record in self.records:
                    if record.get("session") == session and predicate(record):
                        return record
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise AssertionError(f"stand-in engine: no {what} (records: {self.summary()})")
                self.cond.wait(left)

    def wait_event(self, ev, timeout=30.0, **fields):
        return self.wait(lambda r: r.get("ev") == ev and all(r.get(k) == v for k, v in fields.items()),
                         timeout, what=f"{ev} {fields}")

    def wait_call(self, method, timeout=30.0, **fields):
        return self.wait_event("call", timeout, method=method, **fields)

    def drain(self, timeout=30.0):
        """Waits until every connection made to the engine before this call
        has been taken in and read to its end, so that the records of a
        program that has ended are all there. The listener takes connections
        in the order they were made: once it has taken in one of its own,
        made now, it has taken in the program's."""
        with self.cond:
            drains = self._drains
        with socket.create_connection(("127.0.0.1", self.port), timeout) as own:
            own.sendall((json.dumps({"ev": "drain", "token": self.token}) + "\n").encode())
            with self.cond:
                if not self.cond.wait_for(lambda: self._drains > drains and self._reading == 0, timeout):
                    raise AssertionError(f"stand-in engine: a connection is still open (records: {self.summary()})")
        return self

    def snapshot(self, session=0):
        with self.cond:
            return [r for r in self.records if r.get("session") == session]

    def calls(self, method=None):
        return [r for r in self.snapshot() if r.get("ev") == "call" and (method is None or r["method"] == method)]

    def faults(self):
        """Calls the engine refused as a fault of the program: methods it does
        not implement, calls from a thread other than the web view's."""
        return [describe_fault(r) for r in self.snapshot() if r.get("ev") in ("not_implemented", "wrong_thread")]

    def summary(self):
        return [r.get("method") or r.get("ev") for r in self.snapshot()][-40:]

    def wait_connected(self, timeout=60.0):
        with self.cond:
            if not self.cond.wait_for(lambda: self.connected, timeout):
                raise AssertionError("the stand-in engine never connected")

    # -- commands ------------------------------------------------------------

    def command(self, cmd, timeout=30.0, **fields):
        """Runs one command on the web view's thread and returns its reply."""
        self.wait_connected()
        with self.cond:
            ident = self._next_id
            self._next_id += 1
        self._send_raw(dict(fields, cmd=cmd, id=ident))
        reply = self.wait(lambda r: r.get("ev") == "reply" and r.get("id") == ident, timeout, what=f"reply to {cmd}")
        if "error" in reply:
            raise AssertionError(f"stand-in engine: {cmd}: {reply['error']}")
        return reply

    def navigation_starting(self, uri, user_initiated=False, redirect=False, **fields):
        return self.command("navigation_starting", uri=uri, user_initiated=user_initiated, redirect=redirect, **fields)

    def request(self, uri, method="GET", headers=(), body=None, timeout=30.0, **fields):
        """Raises WebResourceRequested; returns the response the program gave
        (waiting for a deferral to complete), or None when it gave none."""
        reply = self.command("web_resource", uri=uri, method=method, headers=[list(h) for h in headers], body=body,
                             **fields)
        if reply.get("filtered_out"):
            return Unanswered(reply, filtered_out=True)
        if reply.get("deferred"):
            reply = self.wait_event("web_resource_response", timeout, request=reply["request"])
        if reply.get("response") is None:
            return Unanswered(reply, filtered_out=False)
        return Response(reply)

    def web_message(self, source, text=None, json_text=None):
        fields = {"source": source}
        if json_text is not None:
            fields["json"] = json_text
        else:
            fields["text"] = text
        return self.command("web_message", **fields)


class Response:
    def __init__(self, reply):
        response = reply["response"]
        self.reply = reply
        self.status = response["status"]
        self.reason = response["reason"]
        self.header_list = [tuple(h) for h in response["headers"]]
        self.body = base64.b64decode(response["body"])
        self.deferred = reply.get("deferred", False)

    def header(self, name):
        values = [v for k, v in self.header_list if k.lower() == name.lower()]
        return values[0] if values else None

    @property
    def text(self):
        return self.body.decode("utf-8")

    def __repr__(self):
        return f"Response({self.status}, {self.header_list}, {self.body[:200]!r})"


class Unanswered:
    """A request the program did not answer: the engine would send it to the
    network. `filtered_out` when no filter of the program even covered it."""

    status = None

    def __init__(self, reply, filtered_out):
        self.reply = reply
        self.filtered_out = filtered_out

    def __repr__(self):
        return f"Unanswered(filtered_out={self.filtered_out})"


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


_SLOT_NAMES = {}


def slot_name(interface, slot):
    """The method name of a vtable slot, read from the C form of the
    interface in the WebView2 SDK header, when the header is at hand."""
    header = os.environ.get("WEBVIEW2_HEADER", "")
    if not header or not os.path.exists(header):
        return f"slot {slot}"
    if interface not in _SLOT_NAMES:
        with open(header, encoding="utf-8", errors="replace") as source:
            text = source.read()
        found = re.search(r"typedef struct %sVtbl\s*\{(.*?)\}\s*%sVtbl;" % (interface, interface), text, re.S)
        _SLOT_NAMES[interface] = re.findall(r"DECLSPEC_XFGVIRT\(\w+, (\w+)\)", found.group(1)) if found else []
    names = _SLOT_NAMES[interface]
    return names[slot] if slot < len(names) else f"slot {slot}"


def describe_fault(record):
    if record["ev"] == "not_implemented":
        return f"not implemented: {record['interface']}.{slot_name(record['interface'], record['slot'])}"
    return f"called from another thread: {record['method']}"
