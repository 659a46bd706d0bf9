"""The single-instance guard: one shell per user session. A later start hands
its working directory and arguments to the running shell and ends with status
0 before it shows any window; the running shell restores and focuses its main
window. The lock is the kernel's (flock), so a killed shell never blocks the
next start; the channel is a Unix socket next to it in the runtime folder."""

import fcntl
import os
import signal
import socket
import struct
import threading
import time

import pytest

from Xlib import X, display as xdisplay

from conftest import BINARY, identifier, wait_until

PAGE = "<title>home</title><script>report('loaded', location.href)</script>"


def lock_path(desktop):
    return os.path.join(desktop.runtime, identifier() + ".lock")


def socket_path(desktop):
    return os.path.join(desktop.runtime, identifier() + ".socket")


def start_first(home, launch):
    home.page("/", PAGE)
    shell = launch()
    window = shell.window()
    home.wait_report("loaded")
    return shell, window


def assert_ended_quietly(desktop, shell, timeout=40):
    assert shell.wait(timeout) == 0, shell.stderr()
    assert desktop.windows_of(shell.pid, mapped_only=False) == []


def other_window(desktop):
    """A plain X window of another client, which takes the focus when mapped."""
    window = desktop.x.screen().root.create_window(
        100, 100, 400, 300, 0, desktop.x.screen().root_depth, X.InputOutput, X.CopyFromParent,
        background_pixel=desktop.x.screen().white_pixel, event_mask=X.StructureNotifyMask)
    window.set_wm_name("other")
    window.map()
    desktop.x.sync()
    return window


def test_a_second_start_restores_and_focuses_the_minimised_main_window_and_ends_with_0(home, launch, desktop):
    first, window = start_first(home, launch)
    desktop.xdotool("windowminimize", window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window), 15, what="minimised")

    second = launch()
    assert_ended_quietly(desktop, second)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window), 15, what="restored")
    wait_until(lambda: desktop.active_window() == window.id, 15, what="the main window focused")
    assert first.process.poll() is None
    assert len(desktop.windows_of(first.pid)) == 1


def test_a_second_start_takes_the_focus_back_from_another_window(home, launch, desktop):
    first, window = start_first(home, launch)
    other = other_window(desktop)
    try:
        wait_until(lambda: desktop.active_window() == other.id, 15, what="the other window focused")
        second = launch(args=("--some-flag", "https://127.0.0.3/elsewhere"))
        assert_ended_quietly(desktop, second)
        wait_until(lambda: desktop.active_window() == window.id, 15, what="the main window focused")
    finally:
        other.destroy()
        desktop.x.sync()
    # The arguments change nothing in the running shell.
    assert first.process.poll() is None
    assert home.requested("/elsewhere") == []


def test_five_starts_at_once_leave_exactly_one_shell(home, launch, desktop):
    home.page("/", PAGE)
    shells = [launch() for _ in range(5)]

    def settled():
        return sum(1 for s in shells if s.process.poll() is not None) == 4
    wait_until(settled, 60, what="four of five starts to end")
    ended = [s for s in shells if s.process.poll() is not None]
    running = [s for s in shells if s.process.poll() is None]
    assert [s.process.returncode for s in ended] == [0, 0, 0, 0], [s.stderr() for s in ended]
    assert len(running) == 1
    running[0].window()
    for shell in ended:
        assert desktop.windows_of(shell.pid, mapped_only=False) == []


def test_a_killed_shell_does_not_block_the_next_start(home, launch, desktop):
    first, _ = start_first(home, launch)
    first.process.send_signal(signal.SIGKILL)
    first.process.wait(10)
    # Its socket file is still there; the next start takes over all the same.
    assert os.path.exists(socket_path(desktop))
    home.reset()
    home.page("/", PAGE)
    next_shell = launch()
    next_window = next_shell.window()
    home.wait_report("loaded")
    # And the new shell is the one later starts reach.
    desktop.xdotool("windowminimize", next_window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(next_window), 15, what="minimised")
    later = launch()
    assert_ended_quietly(desktop, later)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(next_window), 15, what="restored")


def test_garbage_on_the_socket_leaves_the_running_shell_serving(home, launch, desktop):
    first, window = start_first(home, launch)
    for junk in (b"hello\n", struct.pack("<QI", 1543, 0xFFFFFFFF) + b"x" * 1000, struct.pack("<QI", 99, 3) + b"abc"):
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.connect(socket_path(desktop))
        peer.sendall(junk)
        peer.shutdown(socket.SHUT_WR)
        peer.settimeout(15)
        try:
            answer = peer.recv(1)
        except ConnectionResetError:   # closed with bytes left unread
            answer = b""
        assert answer == b"", junk[:20]
        peer.close()
    desktop.xdotool("windowminimize", window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window), 15, what="minimised")
    later = launch()
    assert_ended_quietly(desktop, later)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window), 15, what="restored")
    assert first.process.poll() is None


def test_a_first_shell_that_hangs_delays_a_later_start_but_it_still_ends_with_0(home, launch, desktop):
    first, window = start_first(home, launch)
    desktop.xdotool("windowminimize", window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window), 15, what="minimised")
    first.process.send_signal(signal.SIGSTOP)
    try:
        later = launch()
        assert_ended_quietly(desktop, later, timeout=60)
    finally:
        first.process.send_signal(signal.SIGCONT)
    # The message was still waiting in the socket: the shell handles it late.
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window), 15, what="restored")
    assert first.process.poll() is None


def launch_in(launch, workdir, args):
    """Starts the shell with `workdir` as its working directory."""
    previous = os.getcwd()
    os.chdir(workdir)
    try:
        return launch(args=args)
    finally:
        os.chdir(previous)


class FakeFirstInstance:
    """Holds the session lock and listens on the socket the way a running
    shell does, recording the frames later starts send."""

    def __init__(self, desktop, listen=True, answer=True):
        self.lock = open(lock_path(desktop), "a+")
        fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        self.frames = []
        self.server = None
        if not listen:
            return
        if os.path.exists(socket_path(desktop)):
            os.unlink(socket_path(desktop))
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(socket_path(desktop))
        self.server.listen(8)
        self.answer = answer
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                peer, _ = self.server.accept()
            except OSError:
                return
            data = b""
            while len(data) < 12 or len(data) < 12 + struct.unpack("<I", data[8:12])[0]:
                chunk = peer.recv(65536)
                if not chunk:
                    break
                data += chunk
            self.frames.append(data)
            if self.answer:
                peer.sendall(b"\x06")
                peer.close()
            else:
                self.held = peer

    def messages(self):
        decoded = []
        for frame in self.frames:
            kind, length = struct.unpack("<QI", frame[:12])
            pieces = frame[12:12 + length].split(b"\0")
            decoded.append((kind, pieces[0].decode(), [p.decode() for p in pieces[1:]]))
        return decoded

    def close(self):
        if self.server:
            self.server.close()
        self.lock.close()


def test_a_later_start_sends_its_directory_then_its_arguments_program_path_first(desktop, launch, profile, tmp_path):
    fake = FakeFirstInstance(desktop)
    try:
        workdir = tmp_path / "répertoire de travail"
        workdir.mkdir()
        args = ("--flag", "deux mots", "https://127.0.0.1/x?a=1|b", "")
        later = launch_in(launch, workdir, args)
        assert_ended_quietly(desktop, later)
        wait_until(lambda: fake.frames, 10, what="a frame")
        assert fake.messages() == [(1543, str(workdir), [BINARY, *args])]
    finally:
        fake.close()


def test_a_later_start_gives_up_when_the_running_shell_cannot_be_reached(desktop, launch):
    fake = FakeFirstInstance(desktop, listen=False)
    try:
        if os.path.exists(socket_path(desktop)):
            os.unlink(socket_path(desktop))
        later = launch()
        assert_ended_quietly(desktop, later)
    finally:
        fake.close()


def test_a_later_start_waits_a_bounded_time_for_a_shell_that_never_answers(desktop, launch):
    fake = FakeFirstInstance(desktop, answer=False)
    try:
        later = launch()
        assert_ended_quietly(desktop, later, timeout=60)
        assert len(fake.frames) == 1
    finally:
        fake.close()


def test_the_guard_works_without_a_session_bus(home, launch, desktop, tmp_path):
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={tmp_path}/no-bus-here"}
    home.page("/", PAGE)
    first = launch(env=no_bus)
    window = first.window()
    home.wait_report("loaded")
    desktop.xdotool("windowminimize", window.id)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in desktop.net_wm_state(window), 15, what="minimised")
    later = launch(env=no_bus)
    assert_ended_quietly(desktop, later)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.net_wm_state(window), 15, what="restored")


class StartupMessages:
    """Startup-notification messages (the freedesktop startup-notification
    protocol) broadcast on the root window, collected as texts."""

    def __init__(self, desktop):
        self.x = xdisplay.Display(desktop.display_name)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.x.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.x.intern_atom("_NET_STARTUP_INFO")
        self.x.sync()
        self.texts = []
        self._partial = {}

    def poll(self):
        while self.x.pending_events():
            event = self.x.next_event()
            if event.type != X.ClientMessage or event.client_type not in (self.begin, self.more):
                continue
            data = bytes(event.data[1])
            if event.client_type == self.begin:
                self._partial[event.window.id] = b""
            text = self._partial.get(event.window.id, b"") + data
            if b"\0" in text:
                self.texts.append(text.split(b"\0")[0].decode(errors="replace"))
                self._partial.pop(event.window.id, None)
            else:
                self._partial[event.window.id] = text
        return self.texts

    def close(self):
        self.x.close()


@pytest.mark.parametrize("variable", ["DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"])
def test_a_later_start_hands_its_activation_token_to_the_running_shell(home, launch, desktop, variable):
    first, window = start_first(home, launch)
    messages = StartupMessages(desktop)
    try:
        token = f"orvane-later-start-{variable.lower()}-{os.getpid()}"
        second = launch(env={variable: token})
        assert_ended_quietly(desktop, second)
        # The running shell presents its window with the later start's token,
        # which ends that start's startup notification: the window manager
        # learns which user action the window answers.
        wait_until(lambda: any(f'ID="{token}"' in text or f"ID={token}" in text for text in messages.poll()),
                   15, what="the token from the running shell")
        assert [text for text in messages.poll() if text.startswith("remove:")], messages.texts
    finally:
        messages.close()
    assert first.process.poll() is None


def test_a_token_that_is_not_one_is_not_passed_on(home, launch, desktop):
    first, window = start_first(home, launch)
    messages = StartupMessages(desktop)
    try:
        second = launch(env={"DESKTOP_STARTUP_ID": "two words\nand a line"})
        assert_ended_quietly(desktop, second)
        time.sleep(1)
        assert [text for text in messages.poll() if "two" in text] == []
    finally:
        messages.close()
    assert first.process.poll() is None
