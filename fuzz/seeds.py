#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into OUT/<target>/.

Seeds come from two places: cases of the unit tests, written out below in
each target's input form, and the public conformance data the unit tests
carry in tests/data (URL and URL Pattern test entries).

    fuzz/seeds.py SOURCE_DIR OUT_DIR
"""
import hashlib
import json
import os
import struct
import sys

source, out = sys.argv[1], sys.argv[2]
seeds = {}


def add(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    seeds.setdefault(target, []).append(data)


def read_json(name):
    path = os.path.join(source, "tests", "data", "wpt", name)
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8", "surrogatepass"))


# --- strict JSON reader ---------------------------------------------------
for text in [
    '{"a":1,"b":[1,2,{"c":null}]}', '{"a":1,"a":2}', '{"a":{"b":1,"b":1}}', '[{"a":1},{"a":2}]',
    '{"a":1} x', '{"z":0,"a":{"b":1,"b":2}}', '{"a":[1,{"b":{"c":1,"c":2}}]}', '{"a":{"b":1,}',
    '"\\ud800"', '"\\ud83d\\ude00"', '1e400', '-0', '18446744073709551616', '[' * 130 + ']' * 130,
    '{"\\u0000":true,"k\\"":false}', '"\xff"', '  \t\n null  ',
]:
    add("json", text)

# --- notification records ------------------------------------------------
for text in [
    '{"id": 1, "title": "t", "body": "b", "schedule": {"at": {"date": "2024-02-29T23:59:60.123Z", '
    '"repeating": true, "allowWhileIdle": false}}, "attachments": [{"id": "1", "url": "https://example.com/a.png"}], '
    '"extra": {"k": [1, {"z": null}]}, "inboxLines": ["a", "b"], "sound": "default", "when": 5}',
    '{"title": null, "body": null, "sound": null, "schedule": null, "when": null}',
    '{"schedule": {"interval": {"year": 2024, "hour": 3, "allowWhileIdle": true}}}',
    '{"schedule": {"every": {"interval": "twoWeeks", "count": 2}}}',
    '{"id": 2147483648}', '{"id": -2147483649}', '{"id": 1.0}', '{"when": 9223372036854775808}',
    '{"attachments": [{"id": "a", "url": "relative/path"}]}', '{"schedule": {}}',
    '[{"id": "t", "actions": [{"id": "a", "title": "A", "input": true, "inputButtonTitle": "Go"}]}]',
    '[{"id": 3}, [4]]', '{"date": "+275760-09-13T00:00:00.000Z"}', '{"date": "2024-13-01T00:00:00Z"}',
]:
    add("notification_record", text)

# --- label glob ------------------------------------------------------------
for text in ["main\nmain\nmain2", "win-*\nwin-1\nwin-\nwi", "[a-c]?\nb1\nd1", "[!a]*\nbcd\nabc",
             "\\*\n*\nx", "[abc", "[\\]]\n]", "\xc3\xa9*\n\xc3\xa9t\xc3\xa9", "[\xc3\xa9-\xc3\xbf]\n\xc3\xb0"]:
    add("glob", text)

# --- content sniffing ----------------------------------------------------------
for text in ["index.html\n<!doctype html>\r\n<html>", "a.svg\n<svg/>", "x.js\n \t\r\n\x0c<HTML lang=fr>",
             "doc.pdf\n%PDF-1.7", "page\n<?xml version=\"1.0\"?>", "a.png\n\x89PNG\r\n\x1a\n",
             "a.gif\nGIF89a", "a.webp\nRIFF\0\0\0\0WEBPVP", "a.mp4\n\0\0\0\x18ftypmp42", "a.txt\n\xef\xbb\xbfhi",
             "a.woff2\nwOF2", "a.ico\n\0\0\1\0", "noext\n<!-- x -->", "a.css\n<br>"]:
    add("mime_sniff", text.encode("latin-1"))

# --- local content ---------------------------------------------------------------
for page, address in [
    ("https://app.orvane.fr/", "corvid://localhost/"), ("https://app.orvane.fr/", "corvid://localhost/about"),
    ("corvid://localhost/", "corvid://localhost/docs/"), ("data:text/html,x", "http://corvid.localhost/a%20b/%2541.js"),
    ("http://corvid.localhost/", "https://corvid.localhost/index.html?x#y"), ("not an address", "corvid://localhost/%2e%2e/%2e%2e/etc/passwd"),
    ("https://127.0.0.1:8443/", "corvid://localhost//damaged"), ("", "corvid://localhost/image.png"),
]:
    add("local_content", page + "\n" + address)

# --- page calls -------------------------------------------------------------------
good_headers = ("Origin: https://app.orvane.fr\nCorvid-Callback: 1\nCorvid-Error: 4294967295\n"
                "Corvid-Invoke-Key: key\nContent-Type: application/json\n")
for text in [
    "POST ipc://localhost/plugin%3Anotification%7Cnotify\n" + good_headers + '\n{"options":{"title":"hi"}}',
    "POST ipc://localhost/greet\n" + good_headers.replace("application/json", "application/octet-stream") + "\n\x00\x01\xff",
    "OPTIONS ipc://localhost/x\nOrigin: https://a\n\n",
    "GET ipc://localhost/x\n\n",
    "POST ipc://localhost/x\n" + good_headers + "Corvid-Callback: 2\n\n{}",
    "POST ipc://localhost/x\n" + good_headers.replace("Corvid-Callback: 1", "Corvid-Callback: 1\x00") + "\n{}",
    "POST ipc://localhost/x\n" + good_headers + '\n{"a":1,"a":2}',
    'Mhttps://app.orvane.fr\nhttps://app.orvane.fr/\n{"cmd":"greet","callback":1,"error":2,"payload":{"name":"x"},"options":{"headers":{"Corvid-Invoke-Key":"key"}}}',
    'Mnull\nhttps://app.orvane.fr/\n{"cmd":"x","callback":4294967296,"error":2,"payload":[]}',
    'M\n\n{"cmd":1}',
]:
    add("ipc_request", text)

# --- single-instance payloads and frames ------------------------------------------------
payloads = [
    (1543, b"/home/u\0/usr/bin/orvane\0--flag\0a b"), (1542, b"/home/u|/usr/bin/orvane|x\0ignored"),
    (1543, b""), (1543, b"/\0"), (1542, b"|||"), (1543, b"\xff\xfe\0\xc3"), (7, b"/tmp\0x"),
]
for kind, payload in payloads:
    add("single_instance_payload", struct.pack("<Q", kind) + payload)
    frame = struct.pack("<QI", kind, len(payload)) + payload
    for piece in (0, 3, 255):
        add("single_instance_frame", bytes([piece]) + frame)
add("single_instance_frame", b"\x00" + struct.pack("<QI", 1543, 2 * 1024 * 1024 + 1))
add("single_instance_frame", b"\x05" + struct.pack("<QI", 1543, 10) + b"short")

# --- URL patterns: the unit tests' remote-origin cases and the conformance data ----------------------
for text in ["\vhttps://app.orvane.fr\nhttps://app.orvane.fr/a?b#c",
             "\vhttps://*.orvane.fr/\nhttps://beta.orvane.fr/\nhttps://orvane.fr/",
             "\vhttp://127.0.0.1:*\nhttp://127.0.0.1:8080/x",
             "https://example.com/:id(\\d+)\nhttps://example.com/12\nhttps://example.com/ab",
             "\t/FOO/*\thttps://example.com\n/foo/bar\thttps://example.com"]:
    add("url_pattern", text)


def input_line(value):
    if isinstance(value, str):
        return value
    if isinstance(value, dict):
        return json.dumps(value, ensure_ascii=False)
    return None


for entry in read_json("urlpatterntestdata.json"):
    if not isinstance(entry, dict):
        continue
    pattern = entry.get("pattern", [])
    if not pattern:
        continue
    first = input_line(pattern[0])
    if first is None:
        continue
    if len(pattern) > 1 and isinstance(pattern[1], str) and isinstance(pattern[0], str):
        first += "\t" + pattern[1]
    if any(isinstance(p, dict) and p.get("ignoreCase") for p in pattern[1:]):
        first = "\t" + first
    lines = [first]
    for value in entry.get("inputs", []):
        line = input_line(value)
        if line is not None:
            lines.append(line)
        elif isinstance(value, list) and value and all(isinstance(v, str) for v in value):
            lines.append("\t".join(value[:2]))
    if not any("\n" in line for line in lines):
        add("url_pattern", "\n".join(lines))

for entry in read_json("urltestdata.json"):
    if isinstance(entry, dict) and "\n" not in entry["input"]:
        add("local_content", "https://app.orvane.fr/\n" + entry["input"])
        if entry.get("base") and "\n" not in entry["base"]:
            add("url_pattern", "*://*:*/*\n" + entry["input"] + "\t" + entry["base"])

for target, items in seeds.items():
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    for data in items:
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
