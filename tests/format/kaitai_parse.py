"""Parses files with the Python parser generated from docs/vypak.ksy, for
kaitai_check.js: one JSON line a file, with what the parser gives or null
where it reports the package damaged.  Only the runtime's own errors (end of
data, failed validation) are damage; any other exception is a fault of the
parser and ends the run with an error.

usage: python3 kaitai_parse.py PARSER_DIR FILE...
"""
import io
import json
import sys
import zlib

import kaitaistruct

sys.path.insert(0, sys.argv[1])
from vypak import Vypak  # noqa: E402  (the generated module, found above)

DAMAGE = (EOFError, kaitaistruct.KaitaiStructError)


def committed_fields(parsed, data):
    """The committed field entries, by the rule kaitai_check.js follows."""
    if not parsed.copy_may_hold:
        return parsed.fields
    t = parsed.trailer
    if zlib.crc32(t.checked) != t.check or zlib.crc32(parsed.copy) != t.copy_crc:
        return parsed.fields_in_place
    area = bytearray(data[16 + parsed.header.raw_size:t.copy_offset])
    area[t.copy_from:t.copy_from + len(parsed.copy)] = parsed.copy
    stream = kaitaistruct.KaitaiStream(io.BytesIO(bytes(area)))
    return [Vypak.Field(stream) for _ in range(parsed.header.field_count)]


def view(path):
    out = {"file": path, "header": None, "recognized": False, "fields": None, "raw": None}
    try:
        with open(path, "rb") as f:
            data = f.read()
        parsed = Vypak(kaitaistruct.KaitaiStream(io.BytesIO(data)))
        out["header"] = {"rawSize": parsed.header.raw_size, "fieldCount": parsed.header.field_count}
        out["recognized"] = parsed.is_recognized
    except DAMAGE:
        return out
    try:
        fields = committed_fields(parsed, data)
        if fields is not None:
            out["fields"] = [{"name": f.record.name.encode("latin-1").hex(), "type": f.record.type,
                              "value": f.value.hex()} for f in fields]
    except DAMAGE:
        pass
    try:
        raw = parsed.raw_file
        if raw is not None:
            out["raw"] = raw.hex()
    except DAMAGE:
        pass
    return out


for name in sys.argv[2:]:
    print(json.dumps(view(name)))
