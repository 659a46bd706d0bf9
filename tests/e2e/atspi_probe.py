"""A small screen-reader client for the accessibility test, run as a program
of its own in the test desktop's environment (the accessibility library binds
to the session bus it finds when it starts).

    atspi_probe.py PID

Waits for the application of process PID in the AT-SPI tree, then prints one
JSON line per step on standard output:
  {"tree": [...]}    every node under the application, depth first, each with
                     its role, name and its ancestors ("role:name" each);
                     printed whenever it changed, until it holds a push button;
  {"listening": true} once the focus listener is registered;
  {"focus": {...}}   for every object on the bus that gains focus.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PID = int(sys.argv[1])
MAX_NODES = 2000


def emit(data):
    print(json.dumps(data), flush=True)


def describe(node):
    try:
        return {"role": node.get_role_name(), "name": node.get_name() or ""}
    except GLib.Error:
        return {"role": "?", "name": "?"}


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == PID:
                return app
        except GLib.Error:
            continue
    return None


def walk(app):
    nodes = []
    stack = [(app, [])]
    while stack and len(nodes) < MAX_NODES:
        node, path = stack.pop()
        info = describe(node)
        info["path"] = path
        nodes.append(info)
        try:
            count = node.get_child_count()
        except GLib.Error:
            continue
        children = []
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                children.append(child)
        below = path + [f"{info['role']}:{info['name']}"]
        stack.extend((child, below) for child in reversed(children))
    return nodes


def main():
    Atspi.init()
    loop = GLib.MainLoop()
    state = {"app": None, "last": None}

    def on_focus(event):
        # The page's objects live in the web process: every focus gain on the
        # bus is reported, the test knows which one it waits for.
        if event.detail1:
            emit({"focus": describe(event.source)})

    def poll():
        if state["app"] is None:
            state["app"] = application()
            return True
        nodes = walk(state["app"])
        if nodes != state["last"]:
            emit({"tree": nodes})
            state["last"] = nodes
        if any(n["role"] == "push button" for n in nodes):
            listener = Atspi.EventListener.new(on_focus)
            listener.register("object:state-changed:focused")
            state["listener"] = listener
            emit({"listening": True})
            return False
        return True

    GLib.timeout_add(250, poll)
    loop.run()


main()
