"""Stands for the desktop's launcher in the Wayland tests: one GTK window
that, on each key press it receives, asks the compositor for an activation
token for a program it would start, as a dock or file manager does, and
prints it ("token <token>"); SIGUSR1 asks the same. Prints "ready" once
shown and "focused" each time it gains the focus."""

import signal
import sys

import gi
gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


def ask_token(*_):
    context = Gdk.Display.get_default().get_app_launch_context()
    # Asking for a startup id is what makes GTK request an activation token
    # from the compositor, with the serial of this key press.
    program = Gio.AppInfo.create_from_commandline(
        "true", "orvane", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    token = context.get_startup_notify_id(program, [])
    say("token", token or "")
    return True


def on_key(controller, keyval, keycode, state):
    return ask_token()


def main():
    Gtk.init()
    window = Gtk.Window(title="Launcher")
    window.set_default_size(200, 100)
    keys = Gtk.EventControllerKey()
    keys.connect("key-pressed", on_key)
    window.add_controller(keys)
    window.connect("notify::is-active", lambda w, _: w.is_active() and say("focused"))
    window.connect("close-request", lambda w: sys.exit(0))
    window.present()
    # SIGUSR1 asks too, for compositors that grant a token to the focused
    # client without a key press.
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, ask_token)
    GLib.idle_add(lambda: say("ready") and False)
    loop = GLib.MainLoop()
    loop.run()


if __name__ == "__main__":
    main()
