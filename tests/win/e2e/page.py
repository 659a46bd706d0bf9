"""The scripts orvane.exe injected, run by node (page.mjs) as the page the
stand-in engine does not run: their custom-scheme requests reach the shell
as WebResourceRequested, and the scripts the shell runs in the page
(ExecuteScript) are run there too."""

import base64
import json
import os
import queue
import subprocess
import threading
import time

from conftest import HOME_ORIGIN

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.mjs")


class Page:
    def __init__(self, shell, origin=HOME_ORIGIN):
        self.shell = shell
        self.origin = origin
        self.events = []
        self.cond = threading.Condition()
        self._requests = queue.Queue()
        self._forwarded = 0
        self._closed = False
        self.node = subprocess.Popen(["node", RUNNER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     encoding="utf-8")
        self._write_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._answer, daemon=True).start()
        for script in shell.scripts():
            self.run(script)
        threading.Thread(target=self._forward_scripts, daemon=True).start()

    def _send(self, message):
        with self._write_lock:
            self.node.stdin.write(json.dumps(message) + "\n")
            self.node.stdin.flush()

    def run(self, code):
        self._send({"cmd": "run", "code": code})

    def _read(self):
        for line in self.node.stdout:
            event = json.loads(line)
            if event["ev"] == "fetch":
                self._requests.put(event)
                continue
            with self.cond:
                self.events.append(event)
                self.cond.notify_all()

    def _answer(self):
        # One request at a time: the engine's channel takes one command at a
        # time from a thread.
        while True:
            request = self._requests.get()
            if request is None:
                return
            body = base64.b64decode(request["body"]).decode("utf-8") if request["body"] is not None else None
            headers = [("Origin", self.origin), *[tuple(h) for h in request["headers"]]]
            response = self.shell.engine.request(request["url"], method=request["method"], headers=headers, body=body)
            if response.status is None:
                self._send({"cmd": "reply", "id": request["id"], "failed": True})
                continue
            self._send({"cmd": "reply", "id": request["id"], "status": response.status,
                        "headers": [list(h) for h in response.header_list],
                        "body": base64.b64encode(response.body).decode("ascii")})

    def _forward_scripts(self):
        while not self._closed:
            calls = self.shell.engine.calls("ExecuteScript")
            for call in calls[self._forwarded:]:
                self.run(call["script"])
            self._forwarded = len(calls)
            time.sleep(0.05)

    def reports(self, name):
        with self.cond:
            return [e["value"] for e in self.events if e["ev"] == "report" and e["name"] == name]

    def errors(self):
        with self.cond:
            return [e["message"] for e in self.events if e["ev"] == "error"]

    def wait_report(self, name, count=1, timeout=60):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.reports(name)) < count:
                left = deadline - time.monotonic()
                assert left > 0, f"the page never reported {name!r} {count} times: {self.events}"
                self.cond.wait(left)
            return self.reports(name)

    def close(self):
        self._closed = True
        self._requests.put(None)
        self.node.kill()
        self.node.wait(10)
