"""Downloads of orvane.exe with the stand-in engine: the shell, not the
engine, decides each one. Only a main-frame navigation of the home page
that the user started may become a download; it goes to the user's
download folder under a name of the shell's choosing."""

import pytest

from conftest import HOME

FILE = HOME + "files/report.pdf"


@pytest.mark.parametrize("document, navigation, uri, suggested, saved_as", [
    # The home page, a link the user followed.
    (HOME, {"user_initiated": True}, FILE, "C:\\engine\\report.pdf", "report.pdf"),
    (HOME, {"user_initiated": True}, FILE, "C:\\engine\\..\\", "téléchargement"),
    # No user gesture, no navigation at all (a frame's), another address.
    (HOME, {"user_initiated": False}, FILE, "C:\\engine\\report.pdf", None),
    (HOME, None, FILE, "C:\\engine\\report.pdf", None),
    (HOME, {"user_initiated": True, "uri": HOME + "files/other.pdf"}, FILE, "C:\\engine\\report.pdf", None),
    # A document of another origin kept in the window.
    ("http://127.0.0.1:8080/", {"user_initiated": True}, FILE, "C:\\engine\\report.pdf", None),
    (HOME, None, None, "C:\\engine\\report.pdf", None),
])
def test_downloads_are_decided_by_the_shell(launch, document, navigation, uri, suggested, saved_as):
    shell = launch().ready()
    assert shell.load(document)["cancel"] is False
    if navigation is not None:
        navigation = dict(navigation)
        assert shell.engine.navigation_starting(navigation.pop("uri", uri), **navigation)["cancel"] is False
    reply = shell.engine.command("download_starting", uri=uri, result_file_path=suggested)
    if saved_as is None:
        assert reply["cancel"] is True
    else:
        assert reply["cancel"] is False and reply["handled"] is True
        assert reply["result_file_path"].lower().endswith("\\downloads\\" + saved_as)
        assert shell.engine.command("download_state", state=2)["handlers"] == 1
    assert shell.engine.faults() == []
    assert shell.close() == 0
