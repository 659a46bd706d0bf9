"""The Debian package: built by CPack from the build under test, installed
with apt-get into a private root (overlays over /usr, /etc and /var that only
this test session sees), started from its menu entry, upgraded in place over
an older version, and removed without leaving anything outside the profile."""

import os
import re
import shlex
import subprocess

import pytest

from conftest import BINARY, identifier, wait_until

PACKAGE = "orvane"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Package-manager bookkeeping the overlays may keep after a removal: logs, and
# dpkg's own backup of its previous state.
BOOKKEEPING = re.compile(r"^/var/log/|^/var/lib/dpkg/[^/]+-old$|^/var/cache/debconf/[^/]+-old$")

STATE_PAGE = """
<script>
const seen = {cookie: document.cookie, stored: localStorage.getItem('kept')};
document.cookie = 'session=kept-cookie; Max-Age=86400; Secure; Path=/';
localStorage.setItem('kept', 'kept-value');
report('state', seen);
</script>
"""


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{argv} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}"
    return result.stdout


# --------------------------------------------------------------------------
# Packages built from the build under test

class Packages:
    def __init__(self, folder):
        build = os.path.dirname(BINARY)
        self.folder = folder
        self.current = self._make(build, "current")
        self.version = self.field(self.current, "Version")
        # The same build as an older version ("~" sorts before anything).
        self.older = self._make(build, "older", f"{self.version}~older")

    def _make(self, build, name, version=None):
        out = os.path.join(self.folder, name)
        argv = ["cpack", "-G", "DEB", "-B", out]
        if version:
            argv += ["-D", f"CPACK_PACKAGE_VERSION={version}"]
        run(argv, cwd=build)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        return os.path.join(out, debs[0])

    @staticmethod
    def field(deb, name):
        return run(["dpkg-deb", "-f", deb, name]).strip()


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return Packages(str(tmp_path_factory.mktemp("packages")))


# --------------------------------------------------------------------------
# A private root: what apt-get and dpkg write stays in tmpfs overlays

class PrivateRoot:
    ROOTS = ("/usr", "/etc", "/var")

    def __init__(self, base):
        self.base = base
        self.mounts = []
        os.makedirs(base)
        self._mount(["-t", "tmpfs", "-o", "mode=0755", "tmpfs", base], base)
        for root in self.ROOTS:
            upper, work = self.upper(root), os.path.join(base, root.strip("/") + "-work")
            os.makedirs(upper)
            os.makedirs(work)
            self._mount(["-t", "overlay", "overlay", "-o", f"lowerdir={root},upperdir={upper},workdir={work}", root],
                        root)
        # The overlay hides the test CA bundle bound over the system bundle.
        bundle = os.path.join(os.environ["ORVANE_E2E_WORK"], "bundle.crt")
        self._mount(["--bind", bundle, "/etc/ssl/certs/ca-certificates.crt"], "/etc/ssl/certs/ca-certificates.crt")

    def _mount(self, args, target):
        run(["mount", *args])
        self.mounts.append(target)

    def upper(self, root):
        return os.path.join(self.base, root.strip("/") + "-upper")

    def close(self):
        for target in reversed(self.mounts):
            subprocess.run(["umount", "--lazy", target], capture_output=True)
        os.rmdir(self.base)

    def apt(self, *args, cwd=None):
        env = {"PATH": SYSTEM_PATH, "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
        return run(["apt-get", "-y", "-q", "--no-install-recommends", *args], env=env, cwd=cwd)

    def install(self, deb):
        # As a user would: apt-get install ./orvane_….deb from the package's folder.
        return self.apt("install", "./" + os.path.basename(deb), cwd=os.path.dirname(deb))

    def status(self):
        result = subprocess.run(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}|${Version}", PACKAGE],
                                capture_output=True, text=True)
        return result.stdout.strip() if result.returncode == 0 else ""

    def traces(self, ident):
        """Files and folders the overlays gained that name the program or the
        identifier, or whose bytes mention the identifier (caches, databases)."""
        needles = (ident.encode(), f"Package: {PACKAGE}\n".encode())
        found = []
        for root in self.ROOTS:
            upper = self.upper(root)
            for folder, dirs, files in os.walk(upper):
                for name in dirs + files:
                    full = os.path.join(folder, name)
                    path = root + full[len(upper):]
                    if BOOKKEEPING.search(path):
                        continue
                    if re.search(rf"{re.escape(ident)}|(^|[/_.-]){PACKAGE}([/_.-]|$)", path):
                        found.append(path)
                    elif name in files and os.path.isfile(full) and not os.path.islink(full):
                        with open(full, "rb") as data:
                            content = data.read()
                        if any(needle in content for needle in needles):
                            found.append(path + " (mentions it)")
        return found


@pytest.fixture
def private_root(tmp_path):
    root = PrivateRoot(str(tmp_path / "root"))
    yield root
    root.close()


# --------------------------------------------------------------------------
# The menu entry

def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as source:
        lines = source.read().splitlines()
    assert lines[0] == "[Desktop Entry]", lines[0]
    for line in lines[1:]:
        if line.startswith("["):
            break
        if line and not line.startswith("#"):
            key, _, value = line.partition("=")
            entry[key.strip()] = value.strip()
    return entry


def exec_argv(exec_line):
    """The command of an Exec line: quoted arguments as the desktop entry
    format has them, without field codes (the menu passes no file here)."""
    return [word for word in shlex.split(exec_line) if not re.fullmatch(r"%[fFuUdDnNickvm]", word)]


def processes_mapping(fragment):
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/maps") as maps:
                if fragment in maps.read():
                    pids.append(int(pid))
        except OSError:
            continue
    return pids


def icon_size(path):
    with open(path, "rb") as png:
        header = png.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


# --------------------------------------------------------------------------

def test_package_holds_the_installation_and_depends_on_the_libraries_it_links(packages):
    ident = identifier()
    files = {line.split()[-1].lstrip(".") for line in run(["dpkg-deb", "-c", packages.current]).splitlines()
             if not line.startswith("d")}
    expected = {"/usr/bin/orvane", "/usr/lib/orvane/web-process-extensions/liborvane-navigation-guard.so",
                f"/usr/share/applications/{ident}.desktop", f"/usr/share/metainfo/{ident}.metainfo.xml",
                f"/usr/share/icons/hicolor/scalable/apps/{ident}.svg"}
    expected |= {f"/usr/share/icons/hicolor/{n}x{n}/apps/{ident}.png" for n in (16, 24, 32, 48, 64, 128, 256)}
    assert files == expected
    assert Packages.field(packages.current, "Package") == PACKAGE
    assert Packages.field(packages.older, "Version") == packages.version + "~older"
    # Computed from the shared libraries of the program and its extension.
    depends = {d.split()[0] for d in Packages.field(packages.current, "Depends").split(", ")}
    assert {"libc6", "libstdc++6", "libgtk-4-1", "libwebkitgtk-6.0-4", "libnotify4"} <= depends, depends
    # Installed programs are stripped.
    work = os.path.join(packages.folder, "unpacked")
    run(["dpkg-deb", "-x", packages.current, work])
    assert "not stripped" not in run(["file", os.path.join(work, "usr/bin/orvane")])


def test_installed_package_starts_from_its_menu_entry_and_removal_leaves_only_the_profile(
        home, packages, private_root, launch, desktop, profile):
    ident = identifier()
    home.page("/", STATE_PAGE)
    private_root.install(packages.current)
    assert private_root.status() == f"ii |{packages.version}"
    installed = private_root.traces(ident)
    assert "/usr/bin/orvane" in installed and "/var/lib/dpkg/status (mentions it)" in installed, installed

    entry = desktop_entry(f"/usr/share/applications/{ident}.desktop")
    argv = exec_argv(entry["Exec"])
    assert argv == ["/usr/bin/orvane"]
    assert (entry["Icon"], entry["StartupWMClass"]) == (ident, ident)
    for size in (16, 48, 256):
        assert icon_size(f"/usr/share/icons/hicolor/{size}x{size}/apps/{entry['Icon']}.png") == (size, size)
    # The desktop's icon cache, rebuilt by the icon theme's trigger, knows it.
    with open("/usr/share/icons/hicolor/icon-theme.cache", "rb") as cache:
        assert ident.encode() in cache.read()

    shell = launch(program=argv)
    assert home.wait_report("state") == {"cookie": "", "stored": None}
    window = shell.window()
    # The window is the entry's: the desktop matches it by its class.
    assert entry["StartupWMClass"] in window.get_wm_class()
    # The installed engine extension (not one of a build folder) guards the
    # web process.
    mapped = wait_until(lambda: processes_mapping("/usr/lib/orvane/web-process-extensions/liborvane-navigation-guard.so"),
                        20, what="the installed navigation guard in a web process")
    assert shell.pid not in mapped
    assert processes_mapping(os.path.dirname(BINARY) + "/web-process-extensions/") == []
    shell.close()
    assert shell.wait() == 0

    private_root.apt("remove", PACKAGE)
    assert private_root.status() == ""
    assert not os.path.exists("/usr/bin/orvane")
    assert private_root.traces(ident) == []
    # The user's profile is the user's: removal leaves it as it was.
    assert os.listdir(os.path.join(profile.data, ident))


def test_installing_over_an_older_version_upgrades_in_place_and_keeps_the_profile(
        home, packages, private_root, launch, profile):
    ident = identifier()
    program = ["/usr/bin/orvane"]
    private_root.install(packages.older)
    assert private_root.status() == f"ii |{packages.version}~older"

    home.page("/", STATE_PAGE)
    first = launch(program=program)
    assert home.wait_report("state") == {"cookie": "", "stored": None}
    first.close()
    assert first.wait() == 0

    private_root.install(packages.current)
    assert private_root.status() == f"ii |{packages.version}"
    home.reset()
    home.page("/", STATE_PAGE)
    second = launch(program=program)
    assert home.wait_report("state") == {"cookie": "session=kept-cookie", "stored": "kept-value"}
    second.close()
    assert second.wait() == 0

    private_root.apt("purge", PACKAGE)
    assert private_root.status() == ""
    assert private_root.traces(ident) == []
    assert os.listdir(os.path.join(profile.data, ident))
