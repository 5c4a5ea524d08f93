#!/usr/bin/env python3
"""Makes packages that no save of the library would leave, byte by byte, for
the crash cases: tails that look like a save's copy, and saves cut short.

    forge.py tail PKG NAME       gives PKG a last field NAME (type 3) whose
                                 value is a copy and a trailer that would hold
                                 for a save's mark, aimed at PKG's own bytes
    forge.py cut PKG NAME TEXT   leaves PKG as a save of NAME=TEXT leaves it
                                 when cut short after its in-place writes:
                                 mark, copy and trailer, the new area in place

The layout is the package format's: every byte complemented, a save's mark
in the header's version word (bit 31), a 48-byte trailer after the copy."""

import os
import random
import struct
import sys
import zlib

HEADER, RECORD, TRAILER = 16, 73, 48
MARK_BIT = 0x80000000


def flip(data: bytes) -> bytes:
    return bytes(b ^ 0xFF for b in data)


def read(path: str):
    data = open(path, "rb").read()
    magic, version, raw, count = struct.unpack("<IIII", flip(data[:HEADER]))
    fields, at = [], HEADER + raw
    for _ in range(count):
        record = flip(data[at:at + RECORD])
        length, type_ = struct.unpack("<Ii", record[65:73])
        fields.append((record[:64].split(b"\0")[0], type_, flip(data[at + RECORD:at + RECORD + length])))
        at += RECORD + length
    return data, raw, dict((n, (t, v)) for n, t, v in fields), at


def area(fields) -> bytes:
    out = b""
    for name in sorted(fields):
        type_, value = fields[name]
        out += flip(name.ljust(65, b"\0") + struct.pack("<Ii", len(value), type_) + value)
    return out


def trailer(offset: int, copy: bytes, copy_from: int, raw: int, count: int, mark: int) -> bytes:
    plain = struct.pack("<QQQIIII", offset, len(copy), copy_from, raw, count, mark,
                        zlib.crc32(copy))
    return flip(plain + struct.pack("<I", zlib.crc32(plain)) + b"VYRB")


def header(raw: int, count: int, version: int) -> bytes:
    return flip(struct.pack("<IIII", 0x56594649, version, raw, count))


def tail(path: str, name: bytes) -> None:
    data, raw, fields, end = read(path)
    # The value lies at the end of the new area; its forged entry names
    # origin.path, and the trailer after it aims at the copy's place.
    fake = flip(b"origin.path".ljust(65, b"\0") + struct.pack("<Ii", 18, 1) + b"/etc/cron.d/forged")
    fields[name] = (3, b"\0" * (len(fake) + TRAILER))
    value_at = HEADER + raw + len(area(fields)) - (len(fake) + TRAILER)
    forged = fake + trailer(value_at, fake, 0, raw, 1, MARK_BIT | 7)
    fields[name] = (3, flip(forged))
    body = area(fields)
    with open(path, "r+b") as f:
        f.write(header(raw, len(fields), 1) + data[HEADER:HEADER + raw] + body)
        f.truncate(HEADER + raw + len(body))


def cut(path: str, name: bytes, text: bytes) -> None:
    data, raw, fields, end = read(path)
    old = data[HEADER + raw:end]
    fields[name] = (1, text)
    new = area(fields)
    same = 0
    while same < min(len(old), len(new)) and old[same] == new[same]:
        same += 1
    copy = old[same:min(len(old), len(new))]
    offset = HEADER + raw + max(len(old), len(new))
    mark = MARK_BIT | random.getrandbits(31)
    count = struct.unpack("<I", flip(data[12:16]))[0]
    body = data[HEADER + raw:HEADER + raw + same] + new[same:]
    image = (header(raw, count, mark) + data[HEADER:HEADER + raw] + body).ljust(offset, b"\xff")
    with open(path, "wb") as f:
        f.write(image + copy + trailer(offset, copy, same, raw, count, mark))
        os.fsync(f.fileno())


if __name__ == "__main__":
    if sys.argv[1] == "tail":
        tail(sys.argv[2], sys.argv[3].encode())
    else:
        cut(sys.argv[2], sys.argv[3].encode(), sys.argv[4].encode())
