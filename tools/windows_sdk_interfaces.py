#!/usr/bin/env python3
"""Writes tests/data/windows_sdk/interfaces.json from the Windows SDK's own headers.

Run by hand; neither the build nor the tests need the SDK:

    tools/windows_sdk_interfaces.py [--sdk-version V] [--packages DIR] [--output FILE]

The shell declares a few Windows interfaces itself (notify/toast_interfaces_win.hpp),
because MinGW's headers lack them. This reads, from the NuGet package
Microsoft.Windows.SDK.CPP, each of those interfaces' IID and the order of its
methods (every vtable slot, the inherited IUnknown and IInspectable ones
included, with each method's result and the kind of each parameter), the values of the
enumerations the shell declares, the fields of the structures it declares
(framework/win/mingw/EventToken.h) and the names of the classes it activates.
unit_notify_win and unit_framework_win hold the hand-written declarations
against the file.

The package (about 800 MB unpacked) is restored with dotnet into
--packages (default /tmp/windows-sdk-check), outside the repository, unless it
is there already. Needs python3 and, to restore, dotnet.
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

PACKAGE = "Microsoft.Windows.SDK.CPP"
DEFAULT_VERSION = "10.0.26100.9457"

# (key in the data, header under Include/<version>/, name of the C-style
# interface, whose vtable struct is "<name>Vtbl").
INTERFACES = [
    ("IInspectable", "winrt/inspectable.h", "IInspectable"),
    ("IActivationFactory", "winrt/activation.h", "IActivationFactory"),
    ("IAgileObject", "um/objidlbase.h", "IAgileObject"),
    ("Windows.Data.Xml.Dom.IXmlNode", "winrt/windows.data.xml.dom.h", "__x_ABI_CWindows_CData_CXml_CDom_CIXmlNode"),
    ("Windows.Data.Xml.Dom.IXmlElement", "winrt/windows.data.xml.dom.h", "__x_ABI_CWindows_CData_CXml_CDom_CIXmlElement"),
    ("Windows.Data.Xml.Dom.IXmlCharacterData", "winrt/windows.data.xml.dom.h",
     "__x_ABI_CWindows_CData_CXml_CDom_CIXmlCharacterData"),
    ("Windows.Data.Xml.Dom.IXmlText", "winrt/windows.data.xml.dom.h", "__x_ABI_CWindows_CData_CXml_CDom_CIXmlText"),
    ("Windows.Data.Xml.Dom.IXmlDocument", "winrt/windows.data.xml.dom.h",
     "__x_ABI_CWindows_CData_CXml_CDom_CIXmlDocument"),
    ("Windows.Data.Xml.Dom.IXmlNodeSerializer", "winrt/windows.data.xml.dom.h",
     "__x_ABI_CWindows_CData_CXml_CDom_CIXmlNodeSerializer"),
    ("Windows.UI.Notifications.IToastNotification", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastNotification"),
    ("Windows.UI.Notifications.IToastNotificationFactory", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastNotificationFactory"),
    ("Windows.UI.Notifications.IToastNotificationManagerStatics", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastNotificationManagerStatics"),
    ("Windows.UI.Notifications.IToastNotifier", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastNotifier"),
    ("Windows.UI.Notifications.IToastActivatedEventArgs", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastActivatedEventArgs"),
    ("Windows.UI.Notifications.IToastDismissedEventArgs", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CIToastDismissedEventArgs"),
    ("Windows.Foundation.TypedEventHandler<Windows.UI.Notifications.ToastNotification, Object>",
     "winrt/windows.ui.notifications.h",
     "__FITypedEventHandler_2_Windows__CUI__CNotifications__CToastNotification_IInspectable"),
    ("Windows.Foundation.TypedEventHandler<Windows.UI.Notifications.ToastNotification, "
     "Windows.UI.Notifications.ToastDismissedEventArgs>",
     "winrt/windows.ui.notifications.h",
     "__FITypedEventHandler_2_Windows__CUI__CNotifications__CToastNotification_"
     "Windows__CUI__CNotifications__CToastDismissedEventArgs"),
]

# (key, header, name of the C enumeration).
ENUMS = [
    ("Windows.Data.Xml.Dom.NodeType", "winrt/windows.data.xml.dom.h", "__x_ABI_CWindows_CData_CXml_CDom_CNodeType"),
    ("Windows.UI.Notifications.ToastDismissalReason", "winrt/windows.ui.notifications.h",
     "__x_ABI_CWindows_CUI_CNotifications_CToastDismissalReason"),
]

# (key, header): structures the shell declares by hand
# (framework/win/mingw/EventToken.h, which MinGW lacks).
STRUCTS = [
    ("EventRegistrationToken", "winrt/EventToken.h"),
]

# (header, activatable class).
CLASSES = [
    ("winrt/windows.data.xml.dom.h", "Windows.Data.Xml.Dom.XmlDocument"),
    ("winrt/windows.ui.notifications.h", "Windows.UI.Notifications.ToastNotification"),
    ("winrt/windows.ui.notifications.h", "Windows.UI.Notifications.ToastNotificationManager"),
]


def fail(message):
    sys.exit(f"windows_sdk_interfaces: {message}")


def restore(version, packages):
    root = packages / PACKAGE.lower() / version
    if (root / "c" / "Include").is_dir():
        return root
    with tempfile.TemporaryDirectory() as folder:
        major = subprocess.run(["dotnet", "--version"], check=True, capture_output=True, text=True).stdout
        project = pathlib.Path(folder) / "restore.csproj"
        project.write_text(
            '<Project Sdk="Microsoft.NET.Sdk">\n'
            f"  <PropertyGroup><TargetFramework>net{major.split('.')[0]}.0</TargetFramework></PropertyGroup>\n"
            f'  <ItemGroup><PackageReference Include="{PACKAGE}" Version="{version}" /></ItemGroup>\n'
            "</Project>\n")
        env = dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1",
                   DOTNET_SKIP_FIRST_TIME_EXPERIENCE="1")
        subprocess.run(["dotnet", "restore", str(project), "--packages", str(packages)], check=True, env=env)
    if not (root / "c" / "Include").is_dir():
        fail(f"{root} holds no headers after the restore")
    return root


def strip_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def matching_paren(text, start):
    """Index just past the parenthesis that closes the one at text[start]."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i + 1
    fail("unbalanced parentheses")


def split_parameters(parameters):
    """Top-level parameters of a C parameter list."""
    depth, current, result = 0, "", []
    for c in parameters:
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "," and depth == 0:
            result.append(current)
            current = ""
            continue
        current += c
    result.append(current)
    return [p.strip() for p in result if p.strip()]


# Source annotations (SAL, RPC) that say nothing of a parameter's type.
ANNOTATION = re.compile(r"\b(?:__RPC__\w*|_COM_Outptr\w*|_In\w*|_Out\w*|_Inout\w*|_Ret\w*|_Deref\w*)\b(?:\s*\([^()]*\))?")

# Windows Runtime enumerations are 32-bit integers on the ABI.
INT32 = {"INT32", "int", "long"}


def type_kind(parameter):
    """A parameter's type, with interface pointers and enumerations told
    apart from the rest only by kind: "interface*", "int32", "HSTRING*"..."""
    text = ANNOTATION.sub(" ", parameter)
    text = re.sub(r"\bconst\b", " ", text)
    stars = text.count("*")
    words = re.findall(r"\w+", text)
    if len(words) > 1:
        words = words[:-1]   # the parameter's name
    if words[0] == "enum":
        return "int32" + "*" * stars
    base = words[-1]
    if base.startswith(("__x_ABI_", "__F")) or base in ("IInspectable", "IUnknown"):
        return "interface" + "*" * stars
    if base in INT32:
        base = "int32"
    return base + "*" * stars


def vtable(text, name):
    match = re.search(r"typedef\s+struct\s+" + re.escape(name) + r"Vtbl\s*\{(.*?)\}\s*" + re.escape(name) + r"Vtbl\s*;",
                      text, flags=re.S)
    if not match:
        fail(f"no vtable for {name}")
    body = match.group(1)
    methods = []
    for method in re.finditer(r"\(\s*STDMETHODCALLTYPE\s*\*\s*(\w+)\s*\)\s*\(", body):
        start = method.end() - 1
        parameters = split_parameters(body[start + 1:matching_paren(body, start) - 1])[1:]   # This left out
        result = re.search(r"(\w+)\s*\(\s*$", body[:method.start() + 1])
        methods.append([method.group(1), result.group(1), [type_kind(p) for p in parameters]])
    if not methods:
        fail(f"empty vtable for {name}")
    return methods


def interface_id(text, name):
    if name.startswith("__F"):
        # A parameterized interface: its C++ specialization carries the id,
        # just before the typedef of its mangled name.
        typedef = re.search(r"typedef\s+[^;]*\b" + re.escape(name) + r"_t\s*;", text)
        if not typedef:
            fail(f"no specialization for {name}")
        ids = re.findall(r'__declspec\(uuid\("([0-9A-Fa-f-]{36})"\)\)', text[:typedef.start()])
        if not ids:
            fail(f"no id for {name}")
        return ids[-1].lower()
    short = name
    if name.startswith("__x_ABI_"):
        define = re.search(r"#define\s+" + re.escape(name) + r"\s+ABI::[\w:]*::(\w+)\s", text)
        if not define:
            fail(f"no C++ name for {name}")
        short = define.group(1)
    ids = re.findall(r'MIDL_INTERFACE\("([0-9A-Fa-f-]{36})"\)\s*' + re.escape(short) + r"\s*:", text)
    if len(set(i.lower() for i in ids)) != 1:
        fail(f"{len(ids)} ids for {short}")
    return ids[0].lower()


def enumeration(text, name):
    match = re.search(r"enum\s+" + re.escape(name) + r"\s*\{(.*?)\}", text, flags=re.S)
    if not match:
        fail(f"no enumeration {name}")
    values = {}
    for entry in re.finditer(r"(\w+)\s*=\s*(-?\w+)", match.group(1)):
        member = entry.group(1)
        prefix = name.rsplit("_C", 1)[-1] + "_"
        values[member[len(prefix):] if member.startswith(prefix) else member] = int(entry.group(2), 0)
    return values


def structure(text, name):
    match = re.search(r"typedef\s+struct\s+" + re.escape(name) + r"\s*\{(.*?)\}\s*" + re.escape(name) + r"\s*;",
                      text, flags=re.S)
    if not match:
        fail(f"no structure {name}")
    return [[kind, field] for kind, field in re.findall(r"(\w+)\s+(\w+)\s*;", match.group(1))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sdk-version", default=DEFAULT_VERSION)
    parser.add_argument("--packages", type=pathlib.Path, default=pathlib.Path("/tmp/windows-sdk-check"))
    here = pathlib.Path(__file__).resolve().parent.parent
    parser.add_argument("--output", type=pathlib.Path, default=here / "tests/data/windows_sdk/interfaces.json")
    options = parser.parse_args()

    root = restore(options.sdk_version, options.packages.resolve())
    includes = [d for d in (root / "c" / "Include").iterdir() if d.is_dir()]
    if len(includes) != 1:
        fail(f"expected one include folder in {root / 'c' / 'Include'}")
    headers = {}

    def header(path):
        if path not in headers:
            headers[path] = strip_comments((includes[0] / path).read_text(encoding="utf-8-sig", errors="replace"))
        return headers[path]

    sha512 = next(root.glob("*.nupkg.sha512"), None)
    data = {
        "package": PACKAGE,
        "version": options.sdk_version,
        "nupkg_sha512": sha512.read_text().strip() if sha512 else None,
        "include": includes[0].name,
        "interfaces": {},
        "enums": {},
        "structs": {},
        "classes": [],
    }
    for key, path, name in INTERFACES:
        text = header(path)
        data["interfaces"][key] = {"header": path, "iid": interface_id(text, name), "methods": vtable(text, name)}
    for key, path, name in ENUMS:
        data["enums"][key] = enumeration(header(path), name)
    for key, path in STRUCTS:
        data["structs"][key] = {"header": path, "fields": structure(header(path), key)}
    for path, name in CLASSES:
        if f'L"{name}"' not in header(path):
            fail(f"no class {name} in {path}")
        data["classes"].append(name)

    # One method per line: the file reads as a table in a diff.
    text = json.dumps(data, indent=2)
    text = re.sub(r'\[\s*("\w+"),\s*("\w+"),\s*\[([^\]]*)\]\s*\]',
                  lambda m: "[" + m.group(1) + ", " + m.group(2) + ", [" + ", ".join(re.findall(r'"[^"]*"', m.group(3))) + "]]",
                  text)
    text = re.sub(r'\[\s*("\w+"),\s*("\w+")\s*\]', r"[\1, \2]", text)
    options.output.parent.mkdir(parents=True, exist_ok=True)
    options.output.write_text(text + "\n")
    print(f"{options.output}: {len(data['interfaces'])} interfaces from {PACKAGE} {options.sdk_version}")


if __name__ == "__main__":
    main()
