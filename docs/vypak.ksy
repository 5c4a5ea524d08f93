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
  complemented back, hold the magic and version 1 (see `is_recognized`).  A
  file of 16 bytes parses here but is not a package to the library.

  The raw file and the field area are instances: listing the fields does not
  read the raw file, and nothing after the last entry is read (a package may
  carry stale bytes there, which are not part of it).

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
      it does not, the package is damaged: `raw_file` and `fields` are then
      absent (null) rather than read, so that a size no stream can hold is
      reported as damage by every target language alike.
  is_recognized:
    value: _io.size > 16
    doc: |
      Whether the library recognises the file as a package: the magic and
      version are checked by the header, and the file must be longer than
      the header alone.
  raw_file:
    pos: 16
    size: header.raw_size
    process: xor(0xff)
    if: raw_file_fits
    doc: The packaged file's bytes, complemented back to their own form.
  fields:
    pos: 16 + header.raw_size
    type: field
    if: raw_file_fits
    repeat: expr
    repeat-expr: header.field_count
    doc: The field entries in stored order (name order when the library wrote them).
types:
  header:
    seq:
      - id: magic
        contents: IFYV
        doc: The 32-bit value 0x56594649, "IFYV" in file order.
      - id: version
        type: u4
        valid: 1
      - id: raw_size
        type: u4
        doc: Number of bytes of the raw file, which follows the header at once.
      - id: field_count
        type: u4
        doc: Number of field entries after the raw file.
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
