"""The package's numbers of the format are the library's: each is compared
with its definition in the library's headers, read from the sources."""
import ast
import os
import re
import struct

import pytest

from support import REPO
from vypak import _format

HEADERS = {name: os.path.join(REPO, "src", "format", name) for name in ("layout.h", "rollback.h")}

# (header, C++ name, the package's value)
CONSTANTS = [
    ("layout.h", "kPackageMagic", _format.MAGIC),
    ("layout.h", "kPackageVersion", _format.VERSION),
    ("layout.h", "kSaveMarkBit", _format.SAVE_MARK_BIT),
    ("layout.h", "kHeaderSize", _format.HEADER_SIZE),
    ("layout.h", "kHeaderIdentSize", _format.HEADER_IDENT_SIZE),
    ("layout.h", "kRecordSize", _format.RECORD_SIZE),
    ("layout.h", "kNameCapacity", _format.NAME_CAPACITY),
    ("layout.h", "kNameAreaSize", _format.NAME_AREA_SIZE),
    ("layout.h", "kTextType", _format.TEXT_TYPE),
    ("layout.h", "kMaxPath", _format.PATH_CAPACITY),
    ("rollback.h", "kTrailerSize", _format.TRAILER_SIZE),
    ("rollback.h", "kTrailerMagic", _format.TRAILER_MAGIC),
    ("rollback.h", "kSaveLockOffset", _format.SAVE_LOCK_OFFSET),
    ("rollback.h", "kSessionLockOffset", _format.SESSION_LOCK_OFFSET),
    ("rollback.h", "kSaveGateOffset", _format.SAVE_GATE_OFFSET),
]


def header_text(name):
    path = HEADERS[name]
    if not os.path.exists(path):
        pytest.skip("the library's sources are not beside the package (%s)" % path)
    with open(path, encoding="utf-8") as f:
        return f.read()


def definitions(text):
    """The initialisers of a header's ``constexpr`` constants, by name."""
    return dict(re.findall(r"constexpr\s+[\w:]+\s+(k\w+)(?:\[\d*\])?\s*=\s*([^;]+);", text))


def value_of(name, defined):
    """The value of a C++ constant: integers (with their suffixes), integer
    casts (``uint64_t{1}``), character arrays, other constants of the same
    header, and + - * << | between them."""
    text = re.sub(r"\b(?:u?int(?:8|16|32|64)_t|size_t)\s*\{([^{}]*)\}", r"(\1)", defined[name])
    text = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b", r"\1", text).strip()
    if text.startswith("{"):
        return bytes(ord(ast.literal_eval(c)) if c.startswith("'") else int(c, 0)
                     for c in (p.strip() for p in text[1:-1].split(",")))
    allowed = (ast.Expression, ast.BinOp, ast.Constant, ast.Name, ast.Load, ast.Add, ast.Sub,
               ast.Mult, ast.LShift, ast.BitOr)
    tree = ast.parse(text, mode="eval")
    names = {}
    for node in ast.walk(tree):
        assert isinstance(node, allowed), "cannot read %s = %s" % (name, defined[name])
        if isinstance(node, ast.Name):
            assert node.id in defined, "%s is not a constant of the header" % node.id
            names[node.id] = value_of(node.id, defined)
    return eval(compile(tree, name, "eval"), {"__builtins__": {}}, names)


@pytest.mark.parametrize("header,name,value", CONSTANTS, ids=[c[1] for c in CONSTANTS])
def test_each_number_of_the_format_is_the_librarys(header, name, value):
    defined = definitions(header_text(header))
    assert name in defined, "%s defines no %s" % (header, name)
    assert value_of(name, defined) == value


def test_the_trailer_layout_is_the_one_the_library_describes():
    # rollback.h describes the trailer as lines "offset size field".
    rows = re.findall(r"^//\s+(\d+)\s+(\d+)\s+(\S+)", header_text("rollback.h"), re.M)
    described = [(int(offset), int(size)) for offset, size, _ in rows]
    offset, layout = 0, []
    for code in re.findall(r"\d*[A-Za-z]", _format.TRAILER.format.lstrip("<")):
        size = struct.calcsize("<" + code)
        layout.append((offset, size))
        offset += size
    assert layout == described
    assert offset == _format.TRAILER_SIZE
    assert described[-1][0] == _format.TRAILER_CHECKED_SIZE + 4  # the check, then the magic
