meta:
  id: vypak
  title: VyPak package
  file-extension: vypak
  license: MIT
  endian: le
doc: |
  A package holds one set-aside file (the raw file) and any number of named,
  typed fields about it: a 16-byte header, the raw file's bytes, then the
  field entries.  Every byte is stored bitwise complemented (each byte b as
  255 - b), so each part is read through `xor(0xff)`.  docs/format.md
  describes the format in full.

  A file is a package when it is longer than 16 bytes and its first 8 bytes,
  complemented back, hold the magic and a version word of 1 or a save's
  mark (see `is_recognized`).  A file of 16 bytes parses here but is not a
  package to the library.

  The raw file and the field area are instances: listing the fields does not
  read the raw file, and nothing after the last entry is read (a package may
  carry stale bytes there, which are not part of it).

  A header whose version word has bit 31 set holds a save's mark: that save
  is under way or was cut short (`save_under_way`), and the header keeps the
  committed state's field count.  The committed field area then lies in
  place, except for the bytes that a copy at the file's end stands for,
  when the trailer there holds.  This description reads the trailer and
  the copy and checks all of the trailer but its two CRC-32s
  (`copy_may_hold`); `fields` is given only when the committed state is in
  place for certain.
  Otherwise the reader checks `trailer.check` over `trailer.checked` and
  `trailer.copy_crc` over `copy`: when both match, the committed field area
  is the stored bytes from 16 + raw size up to `trailer.copy_offset`, with
  `copy` put at `trailer.copy_from` in it, and its entries parse as `field`
  from a stream of those bytes; when either fails, `fields_in_place` are the
  committed fields.

  Readers: when two entries have the same name, the later one is the field;
  the library counts it once.  A field count larger than the entries present
  makes the parse fail for lack of data, and a value length past the end of
  the file fails validation, as the library refuses such a package as
  damaged.
seq:
  - id: header
    size: 16
    process: xor(0xff)
    type: header
instances:
  raw_file_fits:
    value: header.raw_size <= _io.size - 16
    doc: |
      Whether the file holds the whole raw file the header announces.  When
      it does not, the package is damaged: `raw_file`, `fields` and
      `fields_in_place` are then absent (null) rather than read, so that a
      size no stream can hold is reported as damage by every target
      language alike.
  is_recognized:
    value: _io.size > 16
    doc: |
      Whether the library recognises the file as a package: the magic and
      version (1 or a save's mark) are checked by the header, and the file
      must be longer than the header alone.
  save_under_way:
    value: header.version >= 0x80000000
    doc: |
      Whether the header holds a save's mark (bit 31 of the version word;
      the other 31 bits are the save's random id) instead of version 1: a
      save is under way, or was cut short.  The header's field count is the
      committed state's all the same.
  has_trailer_room:
    value: save_under_way and raw_file_fits and _io.size - 16 - header.raw_size >= 48
    doc: Whether the file holds 48 bytes past the raw file, for a trailer.
  trailer:
    pos: _io.size - 48
    size: 48
    process: xor(0xff)
    type: trailer
    if: has_trailer_room
    doc: |
      The file's last 48 bytes, complemented back, read as the trailer of
      the save whose mark the header holds.  It counts only when
      `copy_may_hold` and its two CRC-32s match.
  copy_may_hold:
    value: >-
      has_trailer_room
      and trailer.magic == 0x42525956
      and trailer.raw_size == header.raw_size
      and trailer.field_count == header.field_count
      and trailer.mark == header.version
      and trailer.copy_offset <= _io.size - 48
      and trailer.copy_length == _io.size - 48 - trailer.copy_offset
      and trailer.copy_offset >= 16 + header.raw_size
      and trailer.copy_from <= trailer.copy_offset - 16 - header.raw_size
      and trailer.copy_length <= trailer.copy_offset - 16 - header.raw_size - trailer.copy_from
    doc: |
      Whether the trailer holds in all but its CRC-32s: its magic, the raw
      size, field count and mark of the header, a copy that ends where the
      trailer starts and lies past the committed bytes it stands for.  Each
      comparison is made so that it cannot overflow.
  copy:
    pos: trailer.copy_offset
    size: trailer.copy_length
    if: copy_may_hold
    doc: |
      The copy's bytes, as stored (the copy's CRC-32 is of these bytes):
      what the save found in the committed field area from
      `trailer.copy_from` on, before it wrote over them.
  raw_file:
    pos: 16
    size: header.raw_size
    process: xor(0xff)
    if: raw_file_fits
    doc: The packaged file's bytes, complemented back to their own form.
  fields:
    pos: 16 + header.raw_size
    type: field
    if: raw_file_fits and not copy_may_hold
    repeat: expr
    repeat-expr: header.field_count
    doc: |
      The field entries of the committed state in stored order (name order
      when the library wrote them), when that state is in place for certain:
      version 1, or a mark with no trailer that may hold.  Absent otherwise
      (see the description's text on a save under way).
  fields_in_place:
    pos: 16 + header.raw_size
    type: field
    if: raw_file_fits
    repeat: expr
    repeat-expr: header.field_count
    doc: |
      The field entries as they lie in place, whatever the header holds:
      the committed fields unless a trailer holds, CRC-32s included.
types:
  header:
    seq:
      - id: magic
        contents: IFYV
        doc: The 32-bit value 0x56594649, "IFYV" in file order.
      - id: version
        type: u4
        valid:
          expr: _ == 1 or _ >= 0x80000000
        doc: |
          1, or a save's mark: bit 31 set, the other bits the save's random
          id.  Any other value is no package.
      - id: raw_size
        type: u4
        doc: Number of bytes of the raw file, which follows the header at once.
      - id: field_count
        type: u4
        doc: |
          Number of field entries after the raw file, in the committed
          state (also while a save's mark stands).
  trailer:
    doc: |
      The plain form of the 48 bytes that end the file while a save's mark
      stands, if that save got as far as writing them.
    seq:
      - id: copy_offset
        type: u8
        doc: Where the copy starts in the file.
      - id: copy_length
        type: u8
        doc: Number of bytes in the copy.
      - id: copy_from
        type: u8
        doc: Offset in the field area of the bytes the copy stands for.
      - id: raw_size
        type: u4
        doc: The header's raw size.
      - id: field_count
        type: u4
        doc: The committed field count, as in the marked header.
      - id: mark
        type: u4
        doc: The save's mark, as in the header's version word.
      - id: copy_crc
        type: u4
        doc: CRC-32 (the polynomial of zip and PNG) of the copy's stored bytes.
      - id: check
        type: u4
        doc: CRC-32 of `checked`, the trailer's plain bytes 0 to 39.
      - id: magic
        type: u4
        doc: 0x42525956, the bytes "VYRB" in file order.
    instances:
      checked:
        pos: 0
        size: 40
        doc: The trailer's plain bytes that `check` covers.
  field:
    seq:
      - id: record
        size: 73
        process: xor(0xff)
        type: field_record
      - id: value
        size: record.length
        process: xor(0xff)
        doc: The field's value, opaque bytes.
  field_record:
    seq:
      - id: name
        type: strz
        size: 64
        encoding: ISO-8859-1
        doc: |
          The field's name: up to the first zero of 64 bytes, or all 64 bytes
          when there is none.  Names are 8-bit characters of the writer's
          code page; ISO-8859-1 gives each byte back as the code point of the
          same number.
      - id: reserved
        size: 1
        doc: Carries nothing; writers store 0 and readers ignore it.
      - id: length
        type: u4
        valid:
          expr: _ <= _parent._io.size - _parent._io.pos
        doc: |
          Number of value bytes after the record.  A length past the end of
          the file fails validation: the package is damaged.
      - id: type
        type: s4
        doc: |
          The field's type tag, chosen by the writer.  The library gives
          meaning to 1 only: a text, whose reported size leaves room for a
          terminating zero.
