"""Forged copies through every reader.

A value's bytes may take the shape of a save's copy and its 48-byte trailer
(format/rollback.h), whole and for a plausible mark, and may come to end the
file.  A header of version 1 never sends a reader there: the library (through
its driver), `vypak info --json`, `verify --json`, `list --json` and `get`
all give the true fields.  Each case is read a second time with the forged
mark put in the header's version word, which no value can reach: every
reader then takes the forged copy alike, which shows that the forgery is
whole and that the first reading passed it over for the right reason.

The bytes are built here from the layout alone, not with the library's
encoders.

usage: forgery_test.py LIBRARY_DRIVER [EMULATOR...] TOOL
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HEADER = struct.Struct("<4sIII")
TRAILER = struct.Struct("<QQQIIII")  # the 40 bytes the trailer's check covers
RECORD = 73
MARK = 0x9E3779B9  # bit 31 set: a save's mark


def stored(plain):
    return bytes(255 - b for b in plain)


def header(version, raw_size, count):
    return stored(HEADER.pack(b"IFYV", version, raw_size, count))


def entry(name, kind, value):
    return name.ljust(65, b"\0") + struct.pack("<Ii", len(value), kind) + value


def package(raw, fields, version=1):
    """Stored bytes of a package of `fields`, (name, type, value) in file order."""
    area = b"".join(entry(*f) for f in fields)
    return header(version, len(raw), len(fields)) + stored(raw) + stored(area)


def forged(file_size, copy_from, copy_plain, raw_size, count, mark=MARK):
    """The plain bytes of a value that, stored, are a copy standing for
    `copy_plain` at field-area offset `copy_from` and the trailer that
    describes it, for a file of `file_size` bytes that ends with them."""
    copy = stored(copy_plain)
    copy_offset = file_size - len(copy) - 48
    head = TRAILER.pack(copy_offset, len(copy), copy_from, raw_size, count, mark, zlib.crc32(copy))
    return copy_plain + head + struct.pack("<I", zlib.crc32(head)) + b"VYRB"


def value_offset(fields, index):
    """Where the value of entry `index` starts in the field area."""
    return sum(RECORD + len(v) for _, _, v in fields[:index]) + RECORD


def marked(data, mark=MARK):
    return data[:4] + stored(struct.pack("<I", mark)) + data[8:]


driver = os.path.realpath(sys.argv[1])
tool = sys.argv[2:]
tool[-1] = os.path.realpath(tool[-1])
emulator = tool[:-1]
failures = []


def run(argv):
    return subprocess.run(argv, capture_output=True, check=False)


DAMAGED = "damaged"  # what a reader gives for a package it finds damaged


def from_json(doc):
    if "problem" in doc:
        return DAMAGED if doc["problem"].startswith("damaged") else doc["problem"]
    fields = []
    for f in doc["fields"]:
        name = bytes.fromhex(f["nameHex"]) if "nameHex" in f else f["name"].encode()
        value = f["text"].encode() if "text" in f else bytes.fromhex(f["hex"])
        fields.append((name, f["type"], value))
    return fields


def failed(r):
    err = r.stderr.decode().strip()
    return DAMAGED if ": damaged: " in err else "exit %d: %s" % (r.returncode, err)


def read_library(path):
    out = run(emulator + [driver, "read", path]).stdout.decode()
    if "\nstatus " in out:
        status = out.split("\nstatus ")[1].split()[0]
        return DAMAGED if status == "9" else "library status " + status
    fields = []
    for line in out.splitlines():
        if line.startswith("field "):
            _, name, kind, value = (line.split(" ") + [""])[:4]
            value = bytes.fromhex(value)
            if kind == "1":  # a text comes with the zero that ends it
                value = value[:-1]
            fields.append((bytes.fromhex(name), int(kind), value))
    return fields


def read_info(path):
    r = run(tool + ["info", "--json", path])
    return from_json(json.loads(r.stdout)) if r.returncode == 0 else failed(r)


def read_listed(path, command):
    # A damaged package is listed with its problem; verify says "ok" or why not.
    r = run(tool + [command, "--json", path])
    if not r.stdout:
        return failed(r)
    doc = json.loads(r.stdout)
    if command == "verify" and doc["result"] != "ok":
        return DAMAGED if doc["result"] == "damaged" else doc["problem"]
    return from_json(doc)


def read_get(path, names):
    fields = []
    for name, kind in names:
        r = run(tool + ["get", path, name.decode()])
        if r.returncode != 0:
            return failed(r)
        fields.append((name, kind, r.stdout))
    return fields


def check(case, path, expected, names=None):
    """Every reader of `path` gives `expected`: its fields, or DAMAGED.
    `get` asks for each of `names` (those of `expected` by default)."""
    if expected != DAMAGED:
        expected = sorted(expected)
        names = [(n, k) for n, k, _ in expected]
    readers = {
        "the library": read_library(path),
        "info --json": read_info(path),
        "list --json": read_listed(path, "list"),
        "verify --json": read_listed(path, "verify"),
        "get": read_get(path, names),
    }
    for reader, got in readers.items():
        if got != expected:
            failures.append("%s, %s: %r, expected %r" % (case, reader, got, expected))


def tool_ok(*args):
    r = run(tool + list(args))
    if r.returncode != 0:
        failures.append("vypak %s: %s" % (" ".join(args), r.stderr.decode().strip()))


def driver_ok(*args):
    r = run(emulator + [driver] + list(args))
    if r.returncode != 0:
        failures.append("library %s: %s" % (" ".join(args), r.stderr.decode().strip()))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


RAW = b"MZ\x90\x00 set-aside bytes\n"
RELEASED = b"released!!!"  # as long as "quarantined", so that it fits its place


def last_value_forged(path):
    """A package whose last value in name order, a type-3 value with NUL
    bytes, is a copy of "released!!!" standing for the value of "state", and
    its trailer, which ends the file."""
    fields = [(b"origin", 1, b"mail-gateway"), (b"state", 1, b"quarantined"),
              (b"zz.subject", 3, b"\0" * 59)]
    size = len(package(RAW, fields))
    value = forged(size, value_offset(fields, 1), RELEASED, len(RAW), len(fields))
    fields[2] = (b"zz.subject", 3, value)
    write(path, package(RAW, fields))
    # The copy would lie inside the field area it stands for, which then
    # runs past the copy's start.
    return fields, DAMAGED


def created_over_forged_tail(path):
    """VyPakCreateFile over an older, longer package whose tail is a copy and
    trailer forged for what the new package will hold once `vypak set`
    gives it a field "state", then that set."""
    source = path + ".source"
    new_raw = b"the new raw file"
    write(source, new_raw)
    old_fields = [(b"note", 1, b"older package"), (b"zz", 3, b"\0" * (400 + 59))]
    size = len(package(b"o" * 3000, old_fields))
    tail = forged(size, RECORD, RELEASED, len(new_raw), 1)
    old_fields[1] = (b"zz", 3, b"\0" * 400 + tail)
    write(path, package(b"o" * 3000, old_fields))
    check("the older package", path, old_fields)
    driver_ok("create", source, path)
    check("created over it", path, [])
    tool_ok("set", path, "state", "--text", "quarantined")
    fields = [(b"state", 1, b"quarantined")]
    return fields, released(fields)


def shortened_over_nested_copies(path):
    """A last value holding forged copies and trailers one after another,
    whose start the save copies before it writes over it, replaced by a
    shorter one with `vypak set`: the file keeps its length, and its tail,
    what is left of the old value, is the outermost forgery."""
    fields = [(b"origin", 1, b"mail-gateway"), (b"state", 1, b"quarantined"),
              (b"zz.subject", 3, b"")]
    start = len(package(RAW, fields))  # where the last value's stored bytes start
    value = b""
    for mark in (MARK ^ 0x100, MARK ^ 0x200, MARK ^ 0x400):  # each valid where it ends
        value += forged(start + len(value) + 59, value_offset(fields, 1), RELEASED, len(RAW), 3,
                        mark)
    value += b"\0" * 200
    value += forged(start + len(value) + 59, value_offset(fields, 1), RELEASED, len(RAW), 3)
    fields[2] = (b"zz.subject", 3, value)
    write(path, package(RAW, fields))
    check("before the set", path, fields)
    shorter = bytes(range(120))
    tool_ok("set", path, "zz.subject", "--hex", shorter.hex())
    if len(read(path)) != len(package(RAW, fields)):
        failures.append("the shortened package changed its length")
    fields = fields[:2] + [(b"zz.subject", 3, shorter)]
    return fields, released(fields)


def released(fields):
    return [(n, k, RELEASED if n == b"state" else v) for n, k, v in fields]


with tempfile.TemporaryDirectory() as work:
    os.chdir(work)
    cases = [("a forged last value", last_value_forged),
             ("a package created over a forged tail", created_over_forged_tail),
             ("a value shortened over nested forged copies", shortened_over_nested_copies)]
    for name, build in cases:
        path = name.replace(" ", "-") + ".vypak"
        true_fields, forged_view = build(path)
        check(name, path, true_fields)
        data = read(path)
        write("marked-" + path, marked(data))
        check(name + ", under the forged mark", "marked-" + path, forged_view,
              [(n, k) for n, k, _ in true_fields])
        write("other-mark-" + path, marked(data, MARK ^ 1))
        check(name + ", under another mark", "other-mark-" + path, true_fields)
        # The trailer's own check spoilt (its bytes 40 to 43): no trailer, so
        # what lies in place, as under version 1.
        spoilt = bytearray(data)
        spoilt[-8] ^= 1
        write("spoilt-in-place-" + path, bytes(spoilt))
        write("spoilt-check-" + path, marked(bytes(spoilt)))
        check(name + ", under the forged mark, the trailer's check spoilt", "spoilt-check-" + path,
              read_library("spoilt-in-place-" + path))

for failure in failures:
    print("FAIL " + failure)
print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
