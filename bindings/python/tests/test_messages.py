"""What the errors say: the cause, in the words the vypak tool's messages
give for the same state of a file (`vypak info`, `vypak set`)."""
import pytest

import vypak
from support import package_bytes

RAW = bytes(range(256)) * 20  # 5120 bytes
WHOLE = package_bytes(RAW, [(b"a", 1, b"first"), (b"origin", 1, b"mail-gateway")])
RECORDS = 16 + len(RAW)  # where the field area starts

# (id, stored bytes, the reason every open gives)
FILES = [
    ("a plain file", b"set aside for review, but never packaged", "not a package"),
    ("a header alone", WHOLE[:16], "not a package"),
    ("cut in its raw file", WHOLE[:2000], "damaged: the raw file area holds 1984 of 5120 bytes"),
    ("cut before a record", WHOLE[:RECORDS + 78],
     "damaged: the header announces 2 fields, but the file ends after 1, at offset %d"
     % (RECORDS + 78)),
    ("cut in a record", WHOLE[:RECORDS + 78 + 30],
     "damaged: the record of field entry 2 of 2 (offset %d) holds 30 of 73 bytes"
     % (RECORDS + 78)),
    ("cut in a value", WHOLE[:-4],
     'damaged: the value of field entry 2 of 2, "origin" (offset %d), holds 8 of 12 bytes'
     % (RECORDS + 78 + 73)),
    ("a name with a newline, cut in its value",
     package_bytes(b"x", [(b"line\nbreak\xff", 1, b"value")])[:-1],
     'damaged: the value of field entry 1 of 1, "line\\nbreak\\xff" (offset 90), holds 4 of 5 '
     'bytes'),
]


@pytest.mark.parametrize("readonly", [True, False], ids=["read-only", "writable"])
@pytest.mark.parametrize("name,data,reason", FILES, ids=[f[0] for f in FILES])
def test_an_open_names_what_is_wrong(tmp_path, name, data, reason, readonly):
    path = tmp_path / "p.vypak"
    path.write_bytes(data)
    with pytest.raises(vypak.InvalidPackageError) as caught:
        vypak.open(path, readonly=readonly)
    assert caught.value.reason == reason
    assert str(caught.value).endswith("for '%s': %s" % (path, reason))


def test_a_raw_file_cut_short_without_fields_is_named_where_it_fails(tmp_path):
    # The library opens such a package (the header counts no field), but
    # refuses to save it and to restore its raw file.
    path = tmp_path / "p.vypak"
    path.write_bytes(package_bytes(RAW, [])[:1000])
    reason = "damaged: the raw file area holds 984 of 5120 bytes"
    with vypak.open(path) as item:
        item["note"] = "kept"
        with pytest.raises(vypak.InvalidPackageError, match="VyPakSaveItem .*: " + reason):
            item.save()
    for readonly in (False, True):
        with vypak.open(path, readonly=readonly) as item:
            with pytest.raises(vypak.InvalidPackageError) as caught:
                item.restore(tmp_path / "restored")
            assert caught.value.reason == reason


EMPTY_VALUES = [
    ("an empty text", lambda item: item.__setitem__("note", ""), "note"),
    ("empty bytes", lambda item: item.__setitem__("thumb", b""), "thumb"),
    ("set with a type", lambda item: item.set("n\tx", bytearray(), 7), "n\\tx"),
]


@pytest.mark.parametrize("name,change,shown", EMPTY_VALUES, ids=[c[0] for c in EMPTY_VALUES])
def test_an_empty_value_is_refused_as_the_tool_refuses_it(tmp_path, name, change, shown):
    path = tmp_path / "p.vypak"
    path.write_bytes(WHOLE)
    with vypak.open(path) as item:
        with pytest.raises(vypak.InvalidArgumentError) as caught:
            change(item)
        assert caught.value.reason == (
            'the value for "%s" is empty; values hold at least one byte' % shown)
        assert list(item) == ["a", "origin"]
    assert path.read_bytes() == WHOLE
