"""Writes packages whose header holds a save's mark, built from bytes by the
rules of docs/format.md, for the format tools leg: marks at the edges of
recognition, and saves cut short with their copy and trailer, whole or
spoilt in one way each.  The library decides what each one is; the leg
checks that file(1), YARA and the Kaitai parsers agree with it.

usage: python3 marked_packages.py GOLDEN_EXAMPLE94 OUT_DIR
"""
import os
import struct
import sys
import zlib

HEADER = struct.Struct("<4sIII")
TRAILER = struct.Struct("<QQQIIII")  # the 40 bytes the trailer's check covers
RAW = b"abc"
MARK = 0x8D2A4C17


def stored(plain):
    return bytes(255 - b for b in plain)


def header(version, count, raw_size=len(RAW)):
    return stored(HEADER.pack(b"IFYV", version, raw_size, count))


def area(fields):
    """The stored field area of (name, type, value) entries, in the given order."""
    return stored(b"".join(name.ljust(65, b"\0") + struct.pack("<Ii", len(value), kind) + value
                           for name, kind, value in fields))


def trailer(copy_offset, copy, copy_from, count, mark, raw_size=len(RAW), spoil_check=False):
    head = TRAILER.pack(copy_offset, len(copy), copy_from, raw_size, count, mark, zlib.crc32(copy))
    check = zlib.crc32(head) ^ (1 if spoil_check else 0)
    return stored(head + struct.pack("<I", check) + b"VYRB")


def cut_short(old, new, written=None, spoil=lambda t: t):
    """A package whose committed fields are `old`, as a save of `new` leaves
    it after its first flush: copy and trailer at the end, the marked header
    with the old count, and `written` bytes of the new area in place (all of
    them by default).  `spoil` takes the trailer's arguments and may change
    them."""
    old_area, new_area = area(old), area(new)
    d = next(i for i, (a, b) in enumerate(zip(old_area, new_area)) if a != b)
    copy_from, copy_end = d, min(len(old_area), len(new_area))
    base = 16 + len(RAW)
    copy_offset = base + max(len(old_area), len(new_area))
    in_place = bytearray(old_area.ljust(copy_offset - base, b"\0"))
    fresh = new_area[d:] if written is None else new_area[d:d + written]
    in_place[d:d + len(fresh)] = fresh
    t = spoil(dict(copy_offset=copy_offset, copy=old_area[copy_from:copy_end], copy_from=copy_from,
                   count=len(old), mark=MARK))
    return header(MARK, len(old)) + stored(RAW) + bytes(in_place) + t["copy"] + trailer(**t)


def with_version(package, version):
    return package[:4] + stored(struct.pack("<I", version)) + package[8:]


golden, out = sys.argv[1], sys.argv[2]
example94 = open(golden, "rb").read()
hi = [(b"t", 1, b"hi")]
# The builder's own package of one field is the golden one, byte for byte.
assert header(1, 1) + stored(RAW) + area(hi) == example94, "the builder disagrees with example94"
two = [(b"a", 7, b"first value"), (b"t", 1, b"hi")]

hey = [(b"t", 1, b"hey")]
grown = cut_short(hi, hey)  # docs/format.md's worked example


def spoilt(**changes):
    return cut_short(hi, hey, spoil=lambda t: {**t, **changes})


cases = {
    # Recognition: the mark is bit 31 of the version word, stored byte 7 at
    # most 7F; the words just outside are no package, and 16 bytes never are.
    "marked-lowest": with_version(example94, 0x80000000),
    "marked-highest": with_version(example94, 0xFFFFFFFF),
    "marked-no-trailer": with_version(example94, MARK),
    "not-version-7fffffff": with_version(example94, 0x7FFFFFFF),
    "not-version-0": with_version(example94, 0),
    "not-marked-header-only": with_version(example94, MARK)[:16],
    # Saves cut short whose trailer holds: the committed fields are the old
    # ones, read through the copy.  A value changed in its last byte (the
    # copy then starts right at the end of the bytes it stands for), one
    # that grows, one that shrinks (the old bytes behind it stay in place),
    # a field dropped, and a save cut inside its writes in place.
    "cut-short-same-length": cut_short(hi, [(b"t", 1, b"ho")]),
    "cut-short-grows": grown,
    "cut-short-shrinks": cut_short(hi, [(b"t", 1, b"")]),
    "cut-short-drops": cut_short(two, [(b"a", 7, b"other")]),
    "cut-short-midway": cut_short(two, [(b"a", 7, b"first VALUE!"), (b"t", 1, b"ho")], written=4),
    # The grown save with a trailer that does not hold, in one way each: the
    # committed state is in place, new bytes and all, with the header's
    # count.  And the same file under a version-1 header, which never looks
    # at the trailer.
    "cut-short-other-mark": spoilt(mark=MARK ^ 2),
    "cut-short-bad-check": spoilt(spoil_check=True),
    "cut-short-other-count": spoilt(count=2),
    "cut-short-other-raw-size": spoilt(raw_size=4),
    "cut-short-copy-overlaps": spoilt(copy_from=65 + 4),
    "cut-short-bad-copy": grown[:-49] + bytes([grown[-49] ^ 1]) + grown[-48:],
    "cut-short-trailer-inside": grown + stored(b"\0"),
    "cut-short-version-1": with_version(grown, 1),
    # A copy that holds but makes the committed value run past the copy's
    # start: damaged, though the file holds the bytes.
    "cut-short-past-copy": cut_short(hi, [(b"t", 1, b"")], spoil=lambda t: {
        **t, "copy": stored(struct.pack("<Ii", 40, 1))}),
}
for name, data in cases.items():
    with open(os.path.join(out, name + ".vypak"), "wb") as f:
        f.write(data)
