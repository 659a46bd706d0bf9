"""A small screen-reader client for the accessibility test, run as a program
of its own in the test desktop's environment (the accessibility library binds
to the session bus it finds when it starts).

    atspi_probe.py

Listens for focus changes at once, as a screen reader running before the
program does (the web process learns of the listeners it has to serve when it
starts), reads the program's PID from standard input, waits for its
application in the AT-SPI tree, and prints one JSON line per step on
standard output:
  {"listening": true} once the focus listener is registered;
  {"applications": [...]}  the applications on the bus, while PID's is not
                     among them, whenever they changed;
  {"tree": [...]}    every node under the application, depth first, each with
                     its role, name and its ancestors ("role:name" each);
                     printed whenever it changed, until it holds a push button;
  {"focus": {...}}   for every object on the bus that gains focus.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

MAX_NODES = 2000


def emit(data):
    print(json.dumps(data), flush=True)


def describe(node):
    try:
        # The role's nick ("document-web"), not its display name, which
        # newer versions give in other words.
        return {"role": node.get_role().value_nick, "name": node.get_name() or ""}
    except GLib.Error:
        return {"role": "?", "name": "?"}


def application(pid):
    """The application of process PID, and every application seen."""
    desktop = Atspi.get_desktop(0)
    seen = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None:
                continue
            seen.append(f"{app.get_name()} ({app.get_process_id()})")
            if app.get_process_id() == pid:
                return app, seen
        except GLib.Error:
            continue
    return None, seen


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
    state = {"pid": None, "app": None, "last": None}

    def on_focus(event):
        # The page's objects live in the web process: every focus gain on the
        # bus is reported, the test knows which one it waits for.
        if event.detail1:
            emit({"focus": describe(event.source)})

    listener = Atspi.EventListener.new(on_focus)
    listener.register("object:state-changed:focused")
    emit({"listening": True})

    def poll():
        if state["app"] is None:
            state["app"], seen = application(state["pid"])
            if seen != state["last"]:
                emit({"applications": seen})
                state["last"] = seen
            return True
        nodes = walk(state["app"])
        if nodes != state["last"]:
            emit({"tree": nodes})
            state["last"] = nodes
        return not any(n["role"] in ("push-button", "button") for n in nodes)

    state["pid"] = int(sys.stdin.readline())
    GLib.timeout_add(250, poll)
    loop.run()


main()
