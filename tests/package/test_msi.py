"""The Windows installer (MSI, made by cmake/OrvaneMsi.cmake with wixl),
installed and removed silently by Wine's msiexec in a private Wine prefix: the
files, the Start-menu shortcut and the toast identity in the registry are
there and exact after installing, an upgrade replaces the older version in
place, and uninstalling leaves nothing but the user's profile folder.

The program installed is ORVANE_WINDOWS_EXE (with the WebView2Loader.dll
beside it) when that is set, in a Windows build: the installed program is then
also started from its Start-menu shortcut against the stand-in WebView2 engine
and the stand-in toast service of that build, on a private X display.
Otherwise it is a small test-only stand-in program built here, which only
writes down which version it is and where it runs.
Run: /usr/bin/python3 -m pytest tests/package/test_msi.py (needs a build
folder in ORVANE_BUILD for the product values)."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid
import warnings

import pytest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "win", "e2e"))
from stand_in import Engine, windows_path  # noqa: E402

BUILD = os.environ.get("ORVANE_BUILD", os.path.join(SOURCE, "build", "test"))
WINDOWS_EXE = os.environ.get("ORVANE_WINDOWS_EXE")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
AUMID_KEY = (uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3"), 5)  # System.AppUserModel.ID


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{argv} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}"
    return result.stdout


def product():
    """Name, version, publisher, description and identifier of the build
    under test."""
    with open(os.path.join(BUILD, "generated", "orvane", "build_config.hpp")) as header:
        text = header.read()
    value = lambda name: re.search(rf'{name} = "([^"]*)"', text).group(1)
    return {"name": value("product_name"), "version": value("version"), "publisher": value("publisher"),
            "description": value("package_description"), "identifier": value("identifier")}


def msi_command(product, exe, dll, output, version=None, source=SOURCE):
    """The command that makes an installer (cmake/OrvaneMsi.cmake)."""
    return ["cmake", f"-DORVANE_EXE={exe}", f"-DORVANE_WEBVIEW2_LOADER={dll}", f"-DORVANE_SOURCE_DIR={source}",
            f"-DORVANE_OUTPUT={output}", f"-DORVANE_PRODUCT_NAME={product['name']}",
            f"-DORVANE_VERSION={version or product['version']}", f"-DORVANE_PUBLISHER={product['publisher']}",
            f"-DORVANE_DESCRIPTION={product['description']}", f"-DORVANE_IDENTIFIER={product['identifier']}",
            "-P", os.path.join(SOURCE, "cmake", "OrvaneMsi.cmake")]


def older(version):
    numbers = [int(n) for n in version.split(".")]
    for i in range(len(numbers)):
        if numbers[i]:
            numbers[i] -= 1
            break
    return ".".join(map(str, numbers))


# --------------------------------------------------------------------------
# Installers

STUB = r"""
#include <stdio.h>
#include <windows.h>
/* Appends its version and working folder to the file ORVANE_STAND_IN_LOG names. */
int main(void)
{
    char log[MAX_PATH], folder[MAX_PATH];
    if (GetEnvironmentVariableA("ORVANE_STAND_IN_LOG", log, MAX_PATH) && GetCurrentDirectoryA(MAX_PATH, folder)) {
        FILE* out = fopen(log, "a");
        if (out) {
            fprintf(out, "%s|%s\n", "VERSION", folder);
            fclose(out);
        }
    }
    return 0;
}
"""


class Installers:
    def __init__(self, folder):
        self.folder = folder
        self.product = product()
        real = WINDOWS_EXE
        if real:
            # The installer users get: the build's own msi target.
            run(["cmake", "--build", BUILD, "--target", "msi"])
            self.current = self.described(os.path.join(BUILD, "packages", f"orvane-{self.product['version']}.msi"),
                                          self.product["version"], real,
                                          os.path.join(os.path.dirname(real), "WebView2Loader.dll"))
            self.older = self.make("older", older(self.product["version"]), real,
                                   os.path.join(os.path.dirname(real), "WebView2Loader.dll"))
            self.rebuilt = self.make("rebuilt", self.product["version"], real,
                                     os.path.join(os.path.dirname(real), "WebView2Loader.dll"))
            self.stand_in = False
        else:
            self.current = self.make("current", self.product["version"], *self.stub("current"))
            self.older = self.make("older", older(self.product["version"]), *self.stub("older"))
            self.rebuilt = self.make("rebuilt", self.product["version"], self.current["exe"], self.current["dll"])
            self.stand_in = True

    def stub(self, name):
        """A test-only stand-in for orvane.exe and its loader DLL."""
        folder = os.path.join(self.folder, f"stub-{name}")
        os.makedirs(folder)
        source = os.path.join(folder, "stub.c")
        with open(source, "w") as out:
            out.write(STUB.replace("VERSION", name))
        exe = os.path.join(folder, "orvane.exe")
        run(["x86_64-w64-mingw32-gcc", "-O1", "-o", exe, source])
        dll = os.path.join(folder, "WebView2Loader.dll")
        with open(dll, "wb") as out:
            out.write(b"MZ test-only stand-in " + name.encode())
        return exe, dll

    def make(self, name, version, exe, dll):
        output = os.path.join(self.folder, f"orvane-{name}.msi")
        run(msi_command(self.product, exe, dll, output, version))
        return self.described(output, version, exe, dll)

    @staticmethod
    def described(msi, version, exe, dll):
        properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
        assert properties["ProductVersion"] == version
        return {"msi": msi, "version": version, "exe": exe, "dll": dll, "code": properties["ProductCode"]}


@pytest.fixture(scope="module")
def installers(tmp_path_factory):
    return Installers(str(tmp_path_factory.mktemp("msi")))


def table(msi, name):
    """Rows of an MSI table as dictionaries (msiinfo export, which writes
    the streams of binary columns into its working folder: a scratch one)."""
    with tempfile.TemporaryDirectory() as scratch:
        lines = run(["msiinfo", "export", os.path.abspath(msi), name], cwd=scratch).splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


# --------------------------------------------------------------------------
# A private Wine prefix

class Wine:
    def __init__(self, display=None):
        self.root = tempfile.mkdtemp(prefix="orvane-msi-")
        self.prefix = os.path.join(self.root, "prefix")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": self.home, "WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
            # No Mono or Gecko set-up, and no menu entries written for the
            # Linux desktop from the prefix's Start menu.
            "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe=d",
        }
        if display:
            self.env["DISPLAY"] = display
        # What Wine printed when a program of the prefix crashed, with the
        # command that was running.
        self.crashes = []
        self.wine("wineboot", "-i")
        users = os.path.join(self.prefix, "drive_c", "users")
        self.user = next(u for u in os.listdir(users) if u != "Public")
        self.user_dir = os.path.join(users, self.user)
        self.settle()

    def settle(self, most=10):
        """Runs empty sessions until two in a row change no file and no
        registry key. Wine's services set up its devices at the first start;
        on a busy machine the first session can end before they are done, and
        the next sessions finish the work: that must happen before a test
        takes what the prefix holds as its starting point."""
        state, quiet = self.state(), 0
        for _ in range(most):
            self.wine("cmd", "/c", "exit")
            now = self.state()
            quiet, state = (quiet + 1 if now == state else 0), now
            if quiet == 2:
                return
        raise AssertionError(f"the Wine prefix still changes after {most} empty sessions")

    def state(self):
        return self.tree(), set(self.registry()), set(self.registry("system"))

    def wine(self, *args, check=True, env=None):
        result = subprocess.run([WINE, *args], env=dict(self.env, **(env or {})), capture_output=True, text=True,
                                timeout=300)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120)
        self.crashes += [f"wine {' '.join(args)}: {line}" for line in result.stderr.splitlines()
                         if line.startswith("wine: Unhandled")]
        if check:
            assert result.returncode == 0, f"wine {args} failed ({result.returncode}):\n{result.stderr[-2000:]}"
        return result.returncode

    def msiexec(self, *args, check=True):
        return self.wine("msiexec", *args, "/qn", check=check)

    def products(self):
        """Packed product codes of the products installed for the user."""
        return sorted(k.rsplit("\\", 1)[1] for k in self.registry()
                      if re.fullmatch(r"Software\\Microsoft\\Installer\\Products\\[0-9A-F]{32}", k))

    def register_toast_service(self, dll):
        """Makes the stand-in toast service the one the prefix's Windows
        Runtime activates (Wine has none of its own)."""
        lines = ["Windows Registry Editor Version 5.00", ""]
        for name in ("Windows.Data.Xml.Dom.XmlDocument", "Windows.UI.Notifications.ToastNotification",
                     "Windows.UI.Notifications.ToastNotificationManager"):
            lines += [f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\{name}]",
                      '"DllPath"="%s"' % windows_path(dll).replace("\\", "\\\\"), '"ActivationType"=dword:00000000', ""]
        reg = os.path.join(self.root, "toast-service.reg")
        with open(reg, "w", encoding="utf-8") as out:
            out.write("\r\n".join(lines))
        self.wine("regedit", "/S", windows_path(reg))

    def unix(self, windows_path):
        """The file of a C: path of this prefix."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def local_app_data(self, *parts):
        return os.path.join(self.user_dir, "AppData", "Local", *parts)

    def start_menu(self, *parts):
        return os.path.join(self.user_dir, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                            *parts)

    def registry(self, hive="user"):
        """Keys of a registry file of the prefix: {key: {value name: value}}."""
        keys, current = {}, None
        with open(os.path.join(self.prefix, f"{hive}.reg"), encoding="utf-8", errors="replace") as reg:
            for line in reg:
                line = line.rstrip("\n")
                header = re.match(r"^\[(.*)\] \d+$", line)
                if header:
                    current = keys.setdefault(header.group(1).replace("\\\\", "\\"), {})
                elif current is not None and line.startswith('"'):
                    found = re.match(r'^"((?:[^"\\]|\\.)*)"=(.*)$', line)
                    if found:
                        current[unescape(found.group(1))] = decode_value(found.group(2))
                elif current is not None and line.startswith("@="):
                    current[""] = decode_value(line[2:])
        return keys

    def registry_text(self, hive="user"):
        """A registry file of the prefix, in lower case."""
        with open(os.path.join(self.prefix, f"{hive}.reg"), encoding="utf-8", errors="replace") as reg:
            return reg.read().lower()

    def tree(self):
        """Every path under drive_c, for before/after comparisons."""
        drive = os.path.join(self.prefix, "drive_c")
        found = set()
        for folder, dirs, files in os.walk(drive):
            for name in dirs + files:
                found.add(os.path.relpath(os.path.join(folder, name), drive))
        return found

    def close(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


def packed_guid(guid):
    """A GUID as Windows Installer writes it in registry key names."""
    hexes = guid.strip("{}").replace("-", "").upper()
    return hexes[7::-1] + hexes[11:7:-1] + hexes[15:11:-1] + "".join(
        hexes[i + 1] + hexes[i] for i in range(16, 32, 2))


def unescape(text):
    return re.sub(r"\\(.)", r"\1", text)


def decode_value(raw):
    if raw.startswith('"') and raw.endswith('"'):
        return unescape(raw[1:-1])
    return raw


@pytest.fixture(scope="module")
def xdisplay():
    """A private Xvfb for the programs of a Windows build; its number is
    chosen by the server (-displayfd)."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    yield f":{number}"
    server.terminate()
    server.wait(timeout=10)


@pytest.fixture(scope="module")
def wine(request):
    if WINDOWS_EXE:
        prefix = Wine(request.getfixturevalue("xdisplay"))
        prefix.register_toast_service(os.path.join(BUILD, "tests", "orvane_toast_standin.dll"))
    else:
        prefix = Wine()
    yield prefix
    prefix.close()


# --------------------------------------------------------------------------
# Shell links (the .lnk format of the Windows shell)

def read_shell_link(path):
    """Target path, working folder and property store of a .lnk file."""
    with open(path, "rb") as link:
        data = link.read()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "not a shell link"
    flags = struct.unpack_from("<I", data, 20)[0]
    unicode = flags & 0x80
    at = 0x4C
    if flags & 0x01:  # target ID list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x02:  # link info
        size, _, info_flags, _, base_offset = struct.unpack_from("<5I", data, at)
        if info_flags & 0x01:
            end = data.index(b"\0", at + base_offset)
            target = data[at + base_offset:end].decode("mbcs" if os.name == "nt" else "latin-1")
        at += size
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if unicode else 1
            raw = data[at:at + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += count * width
    properties = {}
    while at + 4 <= len(data):
        size = struct.unpack_from("<I", data, at)[0]
        if size < 4:
            break
        signature = struct.unpack_from("<I", data, at + 4)[0]
        if signature == 0xA0000009:  # property store
            properties.update(read_property_store(data[at + 8:at + size]))
        at += size
    return {"target": target, **strings, "properties": properties}


def read_property_store(data):
    values, at = {}, 0
    while at + 4 <= len(data):
        storage_size = struct.unpack_from("<I", data, at)[0]
        if storage_size == 0:
            break
        fmtid = uuid.UUID(bytes_le=data[at + 8:at + 24])
        value_at = at + 24
        while value_at + 4 <= at + storage_size:
            value_size = struct.unpack_from("<I", data, value_at)[0]
            if value_size == 0:
                break
            pid = struct.unpack_from("<I", data, value_at + 4)[0]
            kind = struct.unpack_from("<H", data, value_at + 9)[0]
            if kind == 0x1F:  # VT_LPWSTR
                count = struct.unpack_from("<I", data, value_at + 13)[0]
                text = data[value_at + 17:value_at + 17 + count * 2].decode("utf-16-le").rstrip("\0")
                values[(fmtid, pid)] = text
            value_at += value_size
        at += storage_size
    return values


# --------------------------------------------------------------------------

def test_installer_record_is_per_user_and_carries_the_package_record(installers):
    p = installers.product
    msi = installers.current["msi"]
    properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    assert properties["ProductName"] == p["name"]
    assert properties["ProductVersion"] == p["version"]
    assert properties["Manufacturer"] == p["publisher"]
    # The installed programs list shows the package's description.
    assert properties["ARPCOMMENTS"] == p["description"]
    assert "ALLUSERS" not in properties
    # The installed programs list shows the application's icon.
    assert properties["ARPPRODUCTICON"] == "orvane.ico"
    assert [row["Name"] for row in table(msi, "Icon")] == ["orvane.ico"]
    summary = run(["msiinfo", "suminfo", msi])
    assert "Template: x64;1033" in summary
    # Word count: compressed (2) and needs no elevation (8).
    assert re.search(r"^Source: 10 ", summary, re.M), summary
    assert f"Subject: {p['name']} {p['version']}" in summary and f"Author: {p['publisher']}" in summary
    assert f"Comments: {p['description']}\n" in summary
    # The shortcut, and the application user model id it carries.
    [shortcut] = table(msi, "Shortcut")
    assert (shortcut["Directory_"], shortcut["Name"], shortcut["Target"], shortcut["WkDir"]) == (
        "ProgramMenuFolder", p["name"], "[INSTALLDIR]orvane.exe", "INSTALLDIR")
    assert table(msi, "MsiShortcutProperty") == [{
        "MsiShortcutProperty": "AppUserModelId", "Shortcut_": shortcut["Shortcut"],
        "PropertyKey": "System.AppUserModel.ID", "PropVariantValue": p["identifier"]}]
    # Every registry value is the current user's.
    assert {row["Root"] for row in table(msi, "Registry")} == {"1"}
    # Installing a version replaces an older one or a rebuild of the same
    # (VersionMaxInclusive, 512); a newer one installed refuses it.
    upgrade = {row["ActionProperty"]: row for row in table(msi, "Upgrade")}
    assert upgrade["WIX_UPGRADE_DETECTED"]["VersionMax"] == p["version"], upgrade
    assert int(upgrade["WIX_UPGRADE_DETECTED"]["Attributes"]) & 512, upgrade


@pytest.mark.parametrize("missing", ["program", "engine loader", "icon"])
def test_installer_missing_a_piece_is_not_built(installers, tmp_path, missing):
    p = installers.product
    exe, dll, source = installers.current["exe"], installers.current["dll"], SOURCE
    if missing == "program":
        exe = str(tmp_path / "none.exe")
    elif missing == "engine loader":
        dll = str(tmp_path / "none.dll")
    else:
        # A source tree whose icon is gone.
        source = str(tmp_path / "source")
        os.makedirs(os.path.join(source, "config", "windows"))
        shutil.copy(os.path.join(SOURCE, "config", "windows", "orvane.wxs"), os.path.join(source, "config", "windows"))
    result = subprocess.run(msi_command(p, exe, dll, tmp_path / "orvane.msi", source=source),
                            capture_output=True, text=True)
    named = {"program": "none.exe", "engine loader": "none.dll", "icon": "icon.svg"}[missing]
    assert result.returncode != 0 and f"{named} does not exist" in " ".join(result.stderr.split()), result.stderr
    assert not os.path.exists(tmp_path / "orvane.msi")


def test_silent_install_upgrade_and_uninstall_under_wine(installers, wine):
    p = installers.product
    ident = p["identifier"]
    profile = wine.local_app_data(ident)
    os.makedirs(os.path.join(profile, "EBWebView"))
    with open(os.path.join(profile, "EBWebView", "Cookies"), "w") as out:
        out.write("the user's session")
    tree_before, user_before, machine_before = wine.tree(), wine.registry(), wine.registry("system")
    text_before = {hive: wine.registry_text(hive) for hive in ("user", "system")}
    codes = set()
    for msi in (installers.older["msi"], installers.current["msi"], installers.rebuilt["msi"]):
        properties = {row["Property"]: row["Value"] for row in table(msi, "Property")}
        for code in (properties["ProductCode"], properties["UpgradeCode"]):
            codes |= {code.strip("{}"), packed_guid(code)}

    # The older version first, then the current one over it.
    wine.msiexec("/i", "Z:" + installers.older["msi"].replace("/", "\\"))
    installed = wine.local_app_data("Programs", p["name"])
    with open(os.path.join(installed, "orvane.exe"), "rb") as exe, open(installers.older["exe"], "rb") as src:
        assert exe.read() == src.read()
    wine.msiexec("/i", "Z:" + installers.current["msi"].replace("/", "\\"))

    # Files: the program and its loader, exactly as built, and the icon.
    assert sorted(os.listdir(installed)) == ["WebView2Loader.dll", "orvane.exe", "orvane.png"]
    for name, source in (("orvane.exe", installers.current["exe"]), ("WebView2Loader.dll", installers.current["dll"])):
        with open(os.path.join(installed, name), "rb") as copy, open(source, "rb") as original:
            assert copy.read() == original.read(), name
    installed_windows = f"C:\\users\\{wine.user}\\AppData\\Local\\Programs\\{p['name']}"

    # The Start-menu shortcut starts the installed program.
    assert os.listdir(wine.start_menu()) and os.path.isfile(wine.start_menu(f"{p['name']}.lnk"))
    link = read_shell_link(wine.start_menu(f"{p['name']}.lnk"))
    assert link["target"].lower() == f"{installed_windows}\\orvane.exe".lower(), link
    assert link["working"].rstrip("\\").lower() == installed_windows.lower(), link
    if installers.stand_in:
        # Opened as the Start menu opens it, the shortcut runs the current
        # version in the installation folder.
        log = os.path.join(wine.root, "stand-in.log")
        shortcut = f"C:\\users\\{wine.user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\{p['name']}.lnk"
        wine.wine("start", "/wait", shortcut, env={"ORVANE_STAND_IN_LOG": "Z:" + log.replace("/", "\\")})
        with open(log) as ran:
            assert [line.rstrip("\\\n").lower() for line in ran] == [f"current|{installed_windows}".lower()]

    # The toast identity, and nothing else of ours, in the user's registry.
    user = wine.registry()
    assert user[f"Software\\Classes\\AppUserModelId\\{ident}"] == {
        "DisplayName": p["name"], "IconUri": f"{installed_windows}\\orvane.png"}
    assert os.path.isfile(wine.unix(user[f"Software\\Classes\\AppUserModelId\\{ident}"]["IconUri"]))
    assert user[f"Software\\{p['publisher']}\\{p['name']}"]["Program"] == f"{installed_windows}\\orvane.exe"
    # Windows Installer keeps the programs list icon for the product.
    cached = os.path.join(wine.user_dir, "AppData", "Roaming", "Microsoft", "Installer")
    assert [os.listdir(os.path.join(cached, code)) for code in os.listdir(cached)] == [["orvane.ico"]]
    # One product installed: the upgrade removed the older one.
    products = [k for k in user if re.fullmatch(r"Software\\Microsoft\\Installer\\Products\\[0-9A-F]{32}", k)]
    assert len(products) == 1 and user[products[0]]["ProductName"] == p["name"], products
    assert wine.products() == [packed_guid(installers.current["code"])]
    # While installed, the traces looked for below are there to be found.
    text = wine.registry_text()
    assert ident in text and products[0].rsplit("\\", 1)[1].lower() in {c.lower() for c in codes}

    # The older installer over the newer version is refused and changes
    # nothing; an installer rebuilt at the same version (a product code of
    # its own) replaces the installed one instead of sitting beside it.
    assert wine.msiexec("/i", windows_path(installers.older["msi"]), check=False) != 0
    assert wine.products() == [packed_guid(installers.current["code"])]
    wine.msiexec("/i", windows_path(installers.rebuilt["msi"]))
    assert wine.products() == [packed_guid(installers.rebuilt["code"])]
    assert sorted(os.listdir(installed)) == ["WebView2Loader.dll", "orvane.exe", "orvane.png"]

    wine.msiexec("/x", windows_path(installers.rebuilt["msi"]))
    # Nothing is left: the same files and registry keys as before, and the
    # profile folder as the user had it.
    tree_after = wine.tree()
    assert tree_before - tree_after == set()
    # Windows Installer's own cache folders (the machine's, and the user's
    # for the programs list icon) may stay, empty.
    caches = {"windows/Installer", f"users/{wine.user}/AppData/Roaming/Microsoft/Installer"}
    assert tree_after - tree_before <= caches, tree_after - tree_before
    for folder in tree_after - tree_before:
        assert not os.listdir(os.path.join(wine.prefix, "drive_c", folder)), folder
    # Wine's debugger, started when any program of the prefix crashes, makes
    # a key for its settings: that is Wine's, not the installer's. Whatever
    # crashed, every step above ended as it should (a crash of msiexec or of
    # the installed program fails its own step), so the crash is reported
    # and the comparison leaves the key out.
    if "Software\\Wine\\WineDbg" in set(wine.registry()) - set(user_before):
        warnings.warn("a program of the Wine prefix crashed during the test: "
                      + ("; ".join(wine.crashes) or "one whose output the test does not see"))
    # Windows Installer's own bookkeeping keys may stay, empty; nothing in
    # either hive names the product, its maker, its identity or its codes
    # more often than before (the test's own set-up may name its files).
    for hive, before in (("user", user_before), ("system", machine_before)):
        after = wine.registry(hive)
        added = set(after) - set(before) - {"Software\\Wine\\WineDbg"}
        assert all("\\Installer\\" in key and after[key] == {} for key in added), added
        if hive == "user":
            assert set(before) - set(after) == set()
        text = wine.registry_text(hive)
        for trace in (ident, p["name"], p["publisher"], *codes):
            assert text.count(trace.lower()) == text_before[hive].count(trace.lower()), (hive, trace)
    with open(os.path.join(profile, "EBWebView", "Cookies")) as kept:
        assert kept.read() == "the user's session"


@pytest.mark.xfail(strict=True, reason="Wine's msiexec does not apply the MsiShortcutProperty table; "
                   "Windows Installer 5 writes System.AppUserModel.ID into the shortcut")
def test_installed_shortcut_carries_the_application_user_model_id(installers, wine):
    wine.msiexec("/i", "Z:" + installers.current["msi"].replace("/", "\\"))
    try:
        link = read_shell_link(wine.start_menu(f"{installers.product['name']}.lnk"))
        assert link["properties"].get(AUMID_KEY) == installers.product["identifier"]
    finally:
        wine.msiexec("/x", "Z:" + installers.current["msi"].replace("/", "\\"))


# --------------------------------------------------------------------------
# The installed program of a Windows build, started as the user starts it

HOME = "https://127.0.0.1/"  # the home address of a test build
DEVELOPMENT_IDENTITY = "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe"


def wait_for_lines(path, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8") as shown:
                lines = [line for line in shown.read().split("\n") if line]
            if lines:
                return lines
        time.sleep(0.2)
    raise AssertionError(f"nothing in {path} after {timeout} s")


def start_and_toast(wine, target, folder):
    """Starts `target` (a program or a shortcut) as the shell opens it,
    against a stand-in engine; lets the home page ask for a notification and
    closes the window. Returns the profile folder the program gave the engine
    and the toasts the toast service showed, as (identity, document) pairs."""
    os.makedirs(folder)
    engine = Engine(os.path.join(BUILD, "stand_in_runtime"))
    env = dict(wine.env, **engine.environment(), TOAST_STANDIN_DIR=windows_path(folder))
    process = subprocess.Popen([WINE, "start", "/wait", target], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        engine.wait_call("Navigate", 120)
        profile = engine.wait_event("environment_requested")["user_data_folder"]
        key = next(json.loads(found.group(1)) for found in (
            re.search(r'const INVOKE_KEY = ("(?:[^"\\]|\\.)*")', r["script"])
            for r in engine.calls("AddScriptToExecuteOnDocumentCreated")) if found)
        assert not engine.navigation_starting(HOME)["cancel"]
        engine.command("commit", uri=HOME)
        engine.command("navigation_completed", success=True, source=HOME)
        answer = engine.request(
            "http://ipc.localhost/" + urllib.parse.quote("plugin:notification|notify", safe=""), method="POST",
            headers=[("Origin", HOME.rstrip("/")), ("Content-Type", "application/json"), ("Corvid-Callback", "1"),
                     ("Corvid-Error", "2"), ("Corvid-Invoke-Key", key)],
            body=json.dumps({"options": {"title": "Orvane installé", "body": "Bonjour"}}))
        assert (answer.header("Corvid-Response"), answer.body) == ("ok", b"null"), answer
        shown = [line.split("\t", 3) for line in wait_for_lines(os.path.join(folder, "shown.txt"))]
        engine.command("close_parent")
        assert process.wait(60) == 0
        # Every program of the prefix has ended before the next step.
        subprocess.run([WINESERVER, "-w"], env=wine.env, timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        engine.close()
    return profile, [(identity, document) for _, identity, _, document in shown]


@pytest.mark.skipif(not WINDOWS_EXE, reason="needs the cross-built orvane.exe of a Windows build")
def test_installed_program_toasts_under_the_identifier_and_keeps_its_profile_through_upgrade(installers, wine):
    p = installers.product
    ident = p["identifier"]
    profile = wine.local_app_data(ident)
    profile_windows = f"C:\\users\\{wine.user}\\AppData\\Local\\{ident}"
    work = tempfile.mkdtemp(dir=wine.root)

    # The same program run from a development build folder shows its toasts
    # under the development identity: the installed one must not.
    development = os.path.join(work, "build", "dev")
    os.makedirs(development)
    for name in ("orvane.exe", "WebView2Loader.dll"):
        shutil.copy(os.path.join(os.path.dirname(WINDOWS_EXE), name), development)
    _, shown = start_and_toast(wine, windows_path(os.path.join(development, "orvane.exe")), os.path.join(work, "dev"))
    assert [identity for identity, _ in shown] == [DEVELOPMENT_IDENTITY]

    # The user's profile, as an older version left it.
    wine.msiexec("/i", windows_path(installers.older["msi"]))
    os.makedirs(os.path.join(profile, "EBWebView"), exist_ok=True)
    with open(os.path.join(profile, "EBWebView", "Local State"), "w") as out:
        out.write("signed in")
    wine.msiexec("/i", windows_path(installers.current["msi"]))

    shortcut = f"C:\\users\\{wine.user}\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\{p['name']}.lnk"
    used, shown = start_and_toast(wine, shortcut, os.path.join(work, "installed"))
    assert used.lower() == profile_windows.lower()
    [(identity, document)] = shown
    assert identity == ident and "<text id=\"1\">Orvane installé</text>" in document, document
    # The identity the toast went out under is the one the installer
    # registered, with the name and icon Windows shows beside it.
    registered = wine.registry()[f"Software\\Classes\\AppUserModelId\\{identity}"]
    assert registered["DisplayName"] == p["name"] and os.path.isfile(wine.unix(registered["IconUri"]))

    wine.msiexec("/x", windows_path(installers.current["msi"]))
    installed = wine.local_app_data("Programs", p["name"])
    assert not os.path.exists(installed), os.listdir(installed)
    with open(os.path.join(profile, "EBWebView", "Local State")) as kept:
        assert kept.read() == "signed in"
