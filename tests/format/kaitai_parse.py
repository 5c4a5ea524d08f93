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

import kaitaistruct

sys.path.insert(0, sys.argv[1])
from vypak import Vypak  # noqa: E402  (the generated module, found above)

DAMAGE = (EOFError, kaitaistruct.KaitaiStructError)


def view(path):
    out = {"file": path, "header": None, "recognized": False, "fields": None, "raw": None}
    try:
        with open(path, "rb") as f:
            parsed = Vypak(kaitaistruct.KaitaiStream(io.BytesIO(f.read())))
        out["header"] = {"rawSize": parsed.header.raw_size, "fieldCount": parsed.header.field_count}
        out["recognized"] = parsed.is_recognized
    except DAMAGE:
        return out
    try:
        fields = parsed.fields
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
