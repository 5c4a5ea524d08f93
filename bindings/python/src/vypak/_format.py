"""The bytes of a package: every number of the format that the package
uses, in one place.  The library's own definitions are in
``src/format/layout.h`` and ``src/format/rollback.h`` of the sources, which
the tests compare with these.

Every byte of a package is stored complemented (b -> 255 - b); the layouts
below are of the plain form, little-endian, with no padding."""

from __future__ import annotations

import struct

# The header: magic, version word, raw size, field count.
MAGIC = 0x56594649  # "IFYV" in file order
VERSION = 1
# A version word with this bit set is a save's mark: that save is under way
# or was cut short, and only its trailer may say where the committed state
# lies.  The other 31 bits are the save's random id.
SAVE_MARK_BIT = 0x80000000
HEADER = struct.Struct("<IIII")
HEADER_SIZE = HEADER.size  # 16
# Recognition looks at magic and version word only.
HEADER_IDENT_SIZE = 8

# A field record: 64 name bytes and one ignored byte, the value's length
# (u32) and the field's type (s32); the value follows at once.
NAME_CAPACITY = 64
NAME_AREA_SIZE = 65
RECORD_LENGTH_TYPE = struct.Struct("<Ii")
RECORD_SIZE = NAME_AREA_SIZE + RECORD_LENGTH_TYPE.size  # 73
TEXT_TYPE = 1
# Lengths, sizes and counts are 32-bit.
U32_LIMIT = 1 << 32

# The trailer of a save's copy, which ends the file while the save runs:
# copyOffset, copyLength, copyFrom (u64), rawSize, fieldCount, mark,
# CRC-32 of the copy's stored bytes, CRC-32 of the trailer's first 40 bytes
# (u32), magic.
TRAILER = struct.Struct("<QQQIIIII4s")
TRAILER_SIZE = TRAILER.size  # 48
TRAILER_CHECKED_SIZE = 40
TRAILER_MAGIC = b"VYRB"

# The lock bytes, far past any package's end: the SAVE byte (held
# exclusively while a save writes, shared while a reader reads) and the
# SESSION byte (held from reading a package until its save has ended), and
# the GATE byte (held by a save while it waits for readers; a reader passes
# through it first, so that reads one after another never keep a save out).
SAVE_LOCK_OFFSET = 1 << 62
SESSION_LOCK_OFFSET = SAVE_LOCK_OFFSET + 1
SAVE_GATE_OFFSET = SAVE_LOCK_OFFSET + 2

# The library keeps package paths in a field of this many bytes, its zero
# included: it takes paths of at most PATH_CAPACITY - 1 bytes.
PATH_CAPACITY = 260

# bytes.translate table of the complement.
COMPLEMENT = bytes(range(255, -1, -1))
