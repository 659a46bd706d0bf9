"""Toasts of orvane.exe under Wine, shown on the stand-in toast service: the
documents the shell builds for a page's notify calls, the identity they are
shown under, the page messages a toast's events give, and a service that
fails, misbehaves or is missing."""

import json
import os
import re
import shutil
import tempfile

import pytest

from conftest import build_path, identifier
from page import Page

NOTIFICATION = "plugin:notification|"
POWERSHELL = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe"
CHANNEL = 4242


def toast(title, body="", audio='<audio silent="true"/>', actions="", template="ToastGeneric"):
    """The toast document the service must receive, as it writes it."""
    def text(number, content):
        return f'<text id="{number}">{content}</text>' if content else f'<text id="{number}"/>'
    return (f'<toast duration="short"><visual><binding template="{template}">'
            f'{text(1, title)}{text(2, "")}{text(3, body)}</binding></visual>{audio}{actions}</toast>')


def answer_of(response):
    return response.header("Corvid-Response"), json.loads(response.body)


def notify(shell, **options):
    assert answer_of(shell.call(NOTIFICATION + "notify", json.dumps({"options": options}))) == ("ok", None)


def listen(shell, channel=CHANNEL):
    """A page listener for the user's responses: from now on, deliveries wait
    for them."""
    args = {"event": "actionPerformed", "handler": f"__CHANNEL__:{channel}"}
    assert answer_of(shell.call(NOTIFICATION + "register_listener", json.dumps(args))) == ("ok", None)


def started(launch, toasts, **launch_options):
    env = dict(toasts.environment(), **launch_options.pop("env", {}))
    shell = launch(env=env, **launch_options).ready()
    shell.load()
    return shell


def by_title(shown):
    """Shown toasts by the text of their title element."""
    found = {}
    for record in shown:
        title = re.search(r'<text id="1">(.*?)</text>|<text id="1"/>', record["xml"])
        found[title.group(1) or ""] = record
    return found


def page_script(script):
    """A script the shell ran in the page, without the test around it that
    keeps it to the shell's own pages."""
    head, _, rest = script.partition("\n")
    if head.startswith("{ const here =") and rest.endswith("\n} }\n"):
        return rest[:-len("\n} }\n")]
    return script


def page_messages(shell, channel=CHANNEL):
    """The messages sent so far on the page channel, in order."""
    prefix = f"window.__CORVID_INTERNALS__.runCallback({channel}, "
    messages = []
    for call in shell.engine.calls("ExecuteScript"):
        script = page_script(call["script"])
        if script.startswith(prefix) and script.endswith(");"):
            messages.append(json.loads(script[len(prefix):-2])["message"])
    return messages


def wait_messages(shell, count, channel=CHANNEL):
    prefix = f"window.__CORVID_INTERNALS__.runCallback({channel}, "
    shell.engine.wait(lambda r: r.get("method") == "ExecuteScript" and page_script(r["script"]).startswith(prefix)
                      and len(page_messages(shell, channel)) >= count, timeout=60, what=f"{count} page messages")
    return page_messages(shell, channel)


@pytest.fixture(scope="module", autouse=True)
def windows_10(wine):
    """The toasts of the systems the shell is made for. (Wine reports an
    older version by default, and other tests keep to it: its window
    handling differs with the version.)"""
    wine.set_windows_version("orvane.exe", "win10")
    yield
    wine.set_windows_version("orvane.exe", None)


SOUNDS = [
    # (sound option, audio element; None for no option at all)
    (None, '<audio silent="true"/>'),
    ("Default", ""),
    ("default", '<audio silent="true"/>'),
    ("", '<audio silent="true"/>'),
    ("IM", '<audio src="ms-winsoundevent:Notification.IM"/>'),
    ("Mail", '<audio src="ms-winsoundevent:Notification.Mail"/>'),
    ("Reminder", '<audio src="ms-winsoundevent:Notification.Reminder"/>'),
    ("SMS", '<audio src="ms-winsoundevent:Notification.SMS"/>'),
    ("Alarm", '<audio src="ms-winsoundevent:Notification.Looping.Alarm"/>'),
    ("Alarm3", '<audio src="ms-winsoundevent:Notification.Looping.Alarm3"/>'),
    ("Alarm10", '<audio src="ms-winsoundevent:Notification.Looping.Alarm10"/>'),
    ("Alarm1", '<audio silent="true"/>'),
    ("Alarm11", '<audio silent="true"/>'),
    ("Call", '<audio src="ms-winsoundevent:Notification.Looping.Call"/>'),
    ("Call2", '<audio src="ms-winsoundevent:Notification.Looping.Call2"/>'),
    ("Call10", '<audio src="ms-winsoundevent:Notification.Looping.Call10"/>'),
    ("SMS ", '<audio silent="true"/>'),
]


def test_each_sound_gives_its_audio_element_in_an_exact_document(launch, toasts):
    shell = started(launch, toasts)
    for number, (sound, _) in enumerate(SOUNDS):
        options = {"title": f"sound {number}", "body": "Corps"}
        if sound is not None:
            options["sound"] = sound
        notify(shell, **options)
    shown = by_title(toasts.wait_shown(len(SOUNDS)))
    for number, (sound, audio) in enumerate(SOUNDS):
        assert shown[f"sound {number}"]["xml"] == toast(f"sound {number}", "Corps", audio), sound
    assert len(toasts.shown()) == len(SOUNDS)
    assert shell.engine.faults() == []
    assert shell.close() == 0


@pytest.mark.parametrize("options, title, body", [
    ({"title": "", "body": ""}, "", ""),
    ({}, "Orvane", ""),
    ({"body": "seul"}, "Orvane", "seul"),
    ({"title": "R\u00e9union \u00e0 9 h \U0001F600", "body": "Salle \u00ab B \u00bb"},
     "R\u00e9union \u00e0 9 h \U0001F600", "Salle \u00ab B \u00bb"),
    # Page text is element text, never markup.
    ({"title": '</text><launch a="b">&amp;', "body": "<![CDATA[x]]>\ttab\nline"},
     '&lt;/text&gt;&lt;launch a="b"&gt;&amp;amp;', "&lt;![CDATA[x]]&gt;&#9;tab&#10;line"),
])
def test_titles_and_bodies_are_element_text(launch, toasts, options, title, body):
    shell = started(launch, toasts)
    notify(shell, **options)
    [record] = toasts.wait_shown(1)
    assert record["xml"] == toast(title, body)
    assert shell.close() == 0


def test_before_windows_7_the_template_is_the_older_one(launch, wine, toasts):
    wine.set_windows_version("orvane.exe", "vista")
    try:
        shell = started(launch, toasts)
        notify(shell, title="ancien", body="syst\u00e8me")
        [record] = toasts.wait_shown(1)
        assert record["xml"] == toast("ancien", "syst\u00e8me", template="ToastText04")
        assert shell.close() == 0
    finally:
        wine.set_windows_version("orvane.exe", "win10")


@pytest.mark.parametrize("folder, expected", [
    # Run from a build folder (ours, or one under target\): the development
    # identity; from anywhere else, the application identifier.
    (None, "powershell"),
    ("Programs/Orvane", "identifier"),
    ("project/target/release", "powershell"),
    ("project/target/debug", "powershell"),
    ("project/target/release/more", "identifier"),
])
def test_the_identity_follows_the_executables_folder(launch, toasts, folder, expected):
    program = None
    copy = None
    if folder:
        copy = tempfile.mkdtemp(prefix="orvane-copy-")
        target = os.path.join(copy, *folder.split("/"))
        os.makedirs(target)
        for name in ("orvane.exe", "WebView2Loader.dll"):
            shutil.copy(build_path(name), target)
        program = os.path.join(target, "orvane.exe")
    try:
        shell = started(launch, toasts, program=program)
        notify(shell, title="identity")
        [record] = toasts.wait_shown(1)
        assert record["identity"] == (POWERSHELL if expected == "powershell" else identifier())
        assert shell.close() == 0
    finally:
        if copy:
            shutil.rmtree(copy, ignore_errors=True)


def register_two_actions(shell):
    types = [{"id": "reply", "actions": [{"id": "yes", "title": "Oui <vraiment>"}, {"id": "no", "title": "Non"}]},
             {"id": "empty", "actions": []}]
    assert answer_of(shell.call(NOTIFICATION + "register_action_types", json.dumps({"types": types}))) == ("ok", None)


def test_a_listening_page_gets_the_buttons_of_its_action_type_in_order(launch, toasts):
    shell = started(launch, toasts)
    register_two_actions(shell)
    # Without a listener the delivery is detached: no buttons.
    notify(shell, title="detached", actionTypeId="reply")
    toasts.wait_shown(1)
    listen(shell)
    notify(shell, title="buttons", actionTypeId="reply")
    notify(shell, title="unknown type", actionTypeId="nope")
    notify(shell, title="no actions", actionTypeId="empty")
    shown = by_title(toasts.wait_shown(4))
    assert shown["detached"]["xml"] == toast("detached")
    assert shown["buttons"]["xml"] == toast("buttons", actions=(
        '<actions><action content="Oui &lt;vraiment&gt;" arguments="yes"/>'
        '<action content="Non" arguments="no"/></actions>'))
    assert shown["unknown type"]["xml"] == toast("unknown type")
    assert shown["no actions"]["xml"] == toast("no actions")
    assert shell.close() == 0


def test_activation_gives_the_button_id_or_tap_and_dismissal_gives_nothing(launch, toasts):
    shell = started(launch, toasts)
    register_two_actions(shell)
    listen(shell)
    titles = ["button", "body", "no arguments object", "dismissed", "timed out", "last"]
    for title in titles:
        notify(shell, id=len(title), title=title, actionTypeId="reply", extra={"k": [1]})
    shown = by_title(toasts.wait_shown(len(titles)))
    index = {title: shown[title]["index"] for title in titles}
    assert toasts.activate(index["button"], "yes") == 1
    assert toasts.activate(index["body"], "") == 1
    assert toasts.activate_without_arguments_object(index["no arguments object"]) == 1
    assert toasts.dismiss(index["dismissed"], 0) == 1   # user cancelled
    assert toasts.dismiss(index["timed out"], 2) == 1
    assert toasts.activate(index["last"], "no") == 1
    messages = wait_messages(shell, 4)
    by_notification = {m["notification"]["title"]: m for m in messages}
    assert sorted(by_notification) == ["body", "button", "last", "no arguments object"]
    assert len(messages) == 4
    button = by_notification["button"]
    assert list(button) == ["actionId", "inputValue", "notification"]
    assert (button["actionId"], button["inputValue"]) == ("yes", None)
    assert by_notification["body"]["actionId"] == "tap"
    assert by_notification["no arguments object"]["actionId"] == "tap"
    assert by_notification["last"]["actionId"] == "no"
    record = button["notification"]
    assert (record["id"], record["extra"], record["actionTypeId"], record["sound"]) == (6, {"k": [1]}, "reply", None)
    assert list(record) == sorted(record) and len(record) == 23
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_only_the_first_response_of_a_toast_counts(launch, toasts):
    shell = started(launch, toasts)
    listen(shell)
    for title in ("twice", "then dismissed", "dismissed first", "sentinel"):
        notify(shell, title=title)
    shown = by_title(toasts.wait_shown(4))
    index = {title: record["index"] for title, record in shown.items()}
    toasts.activate(index["twice"], "one")
    toasts.activate(index["twice"], "two")
    toasts.activate(index["then dismissed"], "")
    toasts.dismiss(index["then dismissed"], 1)
    toasts.dismiss(index["dismissed first"], 0)
    toasts.activate(index["dismissed first"], "late")
    # Raised last: once its message is in, every response before it has
    # been handled.
    toasts.activate(index["sentinel"], "end")
    messages = wait_messages(shell, 3)
    assert sorted((m["notification"]["title"], m["actionId"]) for m in messages) == [
        ("sentinel", "end"), ("then dismissed", "tap"), ("twice", "one")]
    assert shell.close() == 0


def test_a_toast_that_never_answers_or_is_let_go_holds_nothing_at_exit(launch, toasts):
    shell = started(launch, toasts)
    listen(shell)
    for title in ("never", "let go", "sentinel"):
        notify(shell, title=title)
    shown = by_title(toasts.wait_shown(3))
    assert toasts.drop(shown["let go"]["index"]) == 1
    toasts.activate(shown["sentinel"]["index"], "end")
    assert [(m["notification"]["title"], m["actionId"]) for m in wait_messages(shell, 1)] == [("sentinel", "end")]
    # "never" still waits for an answer: closing the window ends the process
    # all the same.
    assert shell.close() == 0


FAILING_STEPS = ["XmlDocument", "CreateElement", "SetAttribute", "CreateTextNode", "AppendChild", "ToastNotification",
                 "CreateToastNotification", "add_Activated", "add_Dismissed", "ToastNotificationManager",
                 "CreateToastNotifierWithId", "Show"]


def test_a_service_failing_at_any_step_shows_nothing_and_the_shell_goes_on(launch, toasts):
    shell = started(launch, toasts)
    listen(shell)
    notify(shell, title="first")
    [first] = toasts.wait_shown(1)
    for step in FAILING_STEPS:
        assert toasts.fail_at(step) == 1
        # The page's answer comes before the toast is built, failure or not:
        # the step must have failed before the next one is set to.
        notify(shell, title=step)
        toasts.wait_failed(step)
    assert toasts.failed() == FAILING_STEPS
    assert toasts.fail_at("") == 1
    notify(shell, title="after")
    shown = toasts.wait_shown(2)
    assert [record["xml"] for record in shown] == [toast("first"), toast("after")]
    toasts.activate(shown[1]["index"], "")
    assert [(m["notification"]["title"], m["actionId"]) for m in wait_messages(shell, 1)] == [("after", "tap")]
    assert toasts.shown() == shown
    assert shell.engine.faults() == []
    assert shell.close() == 0


def test_without_a_toast_service_notify_still_answers_null(launch, no_toast_service):
    shell = launch().ready()
    shell.load()
    listen(shell)
    for options in ({"title": "waiting"}, {"title": "again", "sound": "Default"}):
        notify(shell, **options)
    assert answer_of(shell.call(NOTIFICATION + "is_permission_granted")) == ("ok", True)
    assert page_messages(shell) == []
    assert shell.close() == 0


# The page's own scripts, as orvane.exe injected them (run by node, see
# page.py): the replaced notification constructor and the module.

PAGE_NOTIFICATIONS = """
new Notification('Bonjour', {body: 'Corps', sound: 'Mail'});
Notification('sans new');
new Notification();
new Notification('', {body: ''});
window.__CORVID__.notification.sendNotification({title: 'module', body: 'par objet', sound: 'Alarm3'});
window.__CORVID__.notification.sendNotification('texte seul');
report('sent');
"""


@pytest.fixture
def page(launch, toasts):
    """orvane.exe on the stand-in toast service, with its page run by node."""
    shell = started(launch, toasts)
    running = Page(shell)
    yield running
    running.close()
    assert shell.close() == 0


def test_the_pages_constructor_and_module_show_exactly_their_toasts(page, toasts):
    page.run(PAGE_NOTIFICATIONS)
    page.wait_report("sent")
    shown = by_title(toasts.wait_shown(6))
    assert {title: record["xml"] for title, record in shown.items()} == {
        "Bonjour": toast("Bonjour", "Corps", '<audio src="ms-winsoundevent:Notification.Mail"/>'),
        "sans new": toast("sans new"),
        "Orvane": toast("Orvane"),
        "": toast(""),
        "module": toast("module", "par objet", '<audio src="ms-winsoundevent:Notification.Looping.Alarm3"/>'),
        "texte seul": toast("texte seul"),
    }
    assert page.errors() == []


PAGE_ACTIONS = """
(async () => {
  const notification = window.__CORVID__.notification;
  await notification.registerActionTypes([{id: 'reply', actions: [{id: 'yes', title: 'Oui'}, {id: 'no', title: 'Non'}]}]);
  await notification.onAction((message) => report('action', message));
  new Notification('question', {body: 'Alors ?', actionTypeId: 'reply', id: 7});
  new Notification('corps seul', {id: 8});
  report('ready');
})().catch((error) => report('failed', String(error)));
"""


def test_a_page_listening_with_the_module_gets_the_users_answers(page, toasts):
    page.run(PAGE_ACTIONS)
    page.wait_report("ready")
    shown = by_title(toasts.wait_shown(2))
    assert shown["question"]["xml"] == toast("question", "Alors ?", actions=(
        '<actions><action content="Oui" arguments="yes"/><action content="Non" arguments="no"/></actions>'))
    toasts.activate(shown["question"]["index"], "no")
    [answer] = page.wait_report("action")
    assert (answer["actionId"], answer["inputValue"]) == ("no", None)
    assert (answer["notification"]["id"], answer["notification"]["title"]) == (7, "question")
    toasts.dismiss(shown["corps seul"]["index"], 0)
    toasts.activate(shown["question"]["index"], "yes")   # only the first answer counts
    toasts.activate(shown["corps seul"]["index"], "")    # dismissed already
    # Raised last, answered: the dismissal and the late answers sent nothing.
    page.run("new Notification('dernier', {id: 9}); report('sent last');")
    page.wait_report("sent last")
    last = by_title(toasts.wait_shown(3))["dernier"]
    toasts.activate(last["index"], "")
    answers = page.wait_report("action", 2)
    assert [(a["actionId"], a["notification"]["id"]) for a in answers] == [("no", 7), ("tap", 9)]
    assert page.reports("failed") == [] and page.errors() == []


def test_a_finished_download_is_told_by_a_toast_shown_from_a_worker(launch, toasts):
    # The toast's calls and pause never hold the window's thread inside the
    # engine's download event.
    shell = started(launch, toasts)
    file = "https://127.0.0.1/files/report.pdf"
    assert shell.engine.navigation_starting(file, user_initiated=True)["cancel"] is False
    assert shell.engine.command("download_starting", uri=file, result_file_path="C:\\engine\\report.pdf")["cancel"] is False
    assert shell.engine.command("download_state", state=2)["handlers"] == 1
    [record] = toasts.wait_shown(1)
    assert "report.pdf" in record["xml"]
    assert record["thread"] == "orvane-worker"
    assert shell.close() == 0
