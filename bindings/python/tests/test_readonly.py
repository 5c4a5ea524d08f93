"""Packages that may be read but not written: the module's own reader of the
format against the library, and reading as a user who may not write."""
import errno
import glob
import json
import os
import struct
import sys

import pytest

import vypak
from support import (MARK, REPO, TRAILER_FAULTS, complement, cut_save, decode_hex, forged_tail,
                     header, needs_root, package_bytes, run_as_nobody, run_in_child)


def golden_inputs():
    """(name, bytes) of every stored fixture and fuzz seed."""
    inputs = []
    for path in sorted(glob.glob(os.path.join(REPO, "tests", "fixtures", "*.hex")) +
                       glob.glob(os.path.join(REPO, "tests", "cli", "fixtures", "*"))):
        data = decode_hex(path) if path.endswith(".hex") else open(path, "rb").read()
        inputs.append((os.path.relpath(path, REPO), data))
    for path in sorted(glob.glob(os.path.join(REPO, "fuzz", "corpus", "*", "*"))):
        with open(path, "rb") as f:
            inputs.append((os.path.relpath(path, REPO), f.read()))
    return inputs


GOLDEN = golden_inputs()


def damaged_inputs():
    """Each golden package cut at every length, and with its header's raw
    size and field count changed."""
    inputs = []
    for name, data in GOLDEN:
        if not name.startswith("tests/") or len(data) <= 16:
            continue
        inputs += [("%s cut to %d" % (name, n), data[:n]) for n in range(len(data))]
        raw_size, count = struct.unpack("<II", complement(data[8:16]))
        for what, new in [("raw size + 1", (raw_size + 1, count)),
                          ("raw size - 1", (max(raw_size - 1, 0), count)),
                          ("count + 1", (raw_size, count + 1)),
                          ("count 0", (raw_size, 0))]:
            inputs.append(("%s with %s" % (name, what),
                           data[:8] + complement(struct.pack("<II", *new)) + data[16:]))
    return inputs


def outcome(path, readonly, restored):
    """What opening a package gives: its status, or its fields with their
    values, and the outcome of reading and restoring its raw file."""
    try:
        item = vypak.open(path, readonly=readonly)
    except vypak.VyPakError as e:
        return {"open": e.status}
    with item:
        fields = [(tuple(info), item.query(info.name, info.type)) for info in item.field_info()]
        try:
            raw = item.raw_bytes()
        except vypak.VyPakError as e:
            raw = e.status
        try:
            item.restore(restored, overwrite=True)
            restore = restored.read_bytes()
        except vypak.VyPakError as e:
            restore = e.status
    return {"fields": fields, "raw": raw, "restore": restore}


@pytest.mark.parametrize("name,data", GOLDEN + damaged_inputs(),
                         ids=[name for name, _ in GOLDEN + damaged_inputs()])
def test_the_reader_agrees_with_the_library(tmp_path, name, data):
    path = tmp_path / "input"
    path.write_bytes(data)
    library = outcome(path, False, tmp_path / "restored-by-library")
    reader = outcome(path, True, tmp_path / "restored-by-reader")
    assert reader == library
    assert path.read_bytes() == data


DAMAGED = 9


def read_only_view(path):
    """The fields a read-only item reads, as a dict, or DAMAGED."""
    try:
        with vypak.open(path, readonly=True) as item:
            return dict(item)
    except vypak.InvalidPackageError:
        return DAMAGED


def with_version_word(data, version):
    return data[:4] + complement(struct.pack("<I", version)) + data[8:]


def assert_the_library_agrees(tmp_path, path):
    library = outcome(path, False, tmp_path / "restored-by-library")
    assert outcome(path, True, tmp_path / "restored-by-reader") == library


# Saves that write over part of the old field area from the "k" entry on,
# to a longer area and to a shorter one, which leaves old bytes in place
# past its end.
SAVES = {
    "longer": ([(b"a", 1, b"kept"), (b"k", 1, b"old")],
               [(b"a", 1, b"kept"), (b"k", 1, b"a longer new value"), (b"z", 1, b"zz")]),
    "shorter": ([(b"a", 1, b"kept"), (b"k", 1, b"a longer old value"), (b"z", 1, b"zz")],
                [(b"a", 1, b"kept"), (b"k", 1, b"new")]),
}
OLD, NEW = "old", "new"
# The same bytes read as if the header said version 1: the copy is ignored.
IN_PLACE = "in place"
SEEN_AT = {"copy made": OLD, "header marked": OLD, "field area half written": OLD,
           "field area written": OLD, "header written": NEW, "file cut": NEW}
# (save, stage, fault of the trailer or copy, what a reader sees)
CUT_SAVES = [(save, stage, None, seen) for save in SAVES for stage, seen in SEEN_AT.items()] + [
    (save, "field area written", fault, IN_PLACE) for save in SAVES for fault in TRAILER_FAULTS
] + [
    # The trailer holds, but the committed area would run into the copy.
    (save, "field area written", "value past the copy", DAMAGED) for save in SAVES
]


def as_values(fields):
    return {name.decode(): value.decode() if type_ == 1 else value
            for name, type_, value in fields}


@pytest.mark.parametrize("save,stage,fault,seen", CUT_SAVES,
                         ids=["%s, %s, %s" % (save, stage, fault or "whole")
                              for save, stage, fault, _ in CUT_SAVES])
def test_a_save_cut_short_is_read_through_its_copy_only_when_its_trailer_holds(
        tmp_path, save, stage, fault, seen):
    old, new = SAVES[save]
    data = cut_save(b"set aside", old, new, stage, fault)
    path = tmp_path / "p.vypak"
    path.write_bytes(data)
    fields = read_only_view(path)
    if seen == IN_PLACE:
        unmarked = tmp_path / "unmarked.vypak"
        unmarked.write_bytes(with_version_word(data, 1))
        assert fields == read_only_view(unmarked) != as_values(old)
    else:
        assert fields == {OLD: as_values(old), NEW: as_values(new)}.get(seen, seen)
    assert_the_library_agrees(tmp_path, path)
    assert path.read_bytes() == data


def fail_reading(what, real, size):
    def read(f, offset, *rest):
        if what == "copy" or offset == size - 48:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
        return real(f, offset, *rest)
    return read


@pytest.mark.parametrize("what,name", [("trailer", "_read_at"), ("copy", "_copy_crc")])
def test_a_read_that_fails_while_the_trailer_is_looked_at_is_no_reason_to_read_in_place(
        tmp_path, monkeypatch, what, name):
    old, new = SAVES["longer"]
    data = cut_save(b"set aside", old, new, "field area written")
    path = tmp_path / "p.vypak"
    path.write_bytes(data)
    monkeypatch.setattr(vypak._reader, name,
                        fail_reading(what, getattr(vypak._reader, name), len(data)))
    assert read_only_view(path) == DAMAGED


IN_PLACE_FIELDS = [(b"first", 0, b"in place"), (b"second", 1, b"text")]
# (where the forged trailer and copy lie, the mark the trailer holds)
FORGERIES = [(where, mark) for where in ("value", "stale tail") for mark in (1, MARK)]


@pytest.mark.parametrize("where,mark", FORGERIES,
                         ids=["%s, mark %#x" % forgery for forgery in FORGERIES])
def test_no_stored_byte_makes_a_version_1_package_read_a_copy(tmp_path, where, mark):
    data = forged_tail(b"set aside", IN_PLACE_FIELDS, where, mark)
    path = tmp_path / "p.vypak"
    path.write_bytes(data)
    fields = read_only_view(path)
    assert fields["first"] == b"in place" and fields["second"] == "text"
    assert_the_library_agrees(tmp_path, path)
    if where == "stale tail" and mark != 1:
        # The forgery is whole: behind a header that holds its mark, it is taken.
        path.write_bytes(with_version_word(data, mark))
        assert read_only_view(path) == {"first": b"forged!!", "second": "text"}
        assert_the_library_agrees(tmp_path, path)


# Version words: 1, and any with the mark bit set, are packages.
VERSION_WORDS = [(1, True), (0x80000000, True), (MARK, True), (0xFFFFFFFF, True),
                 (0, False), (2, False), (0x7FFFFFFF, False), (0x40000001, False)]


@pytest.mark.parametrize("version,recognised", VERSION_WORDS,
                         ids=["%#x" % version for version, _ in VERSION_WORDS])
def test_a_marked_header_is_recognised(tmp_path, version, recognised):
    path = tmp_path / "p.vypak"
    path.write_bytes(package_bytes(b"set aside", IN_PLACE_FIELDS, version=version))
    assert vypak.is_package(path) is recognised
    assert vypak.is_package_header(complement(path.read_bytes()[:8])) is recognised
    fields = read_only_view(path)
    assert fields == (as_values(IN_PLACE_FIELDS) if recognised else DAMAGED)
    assert_the_library_agrees(tmp_path, path)


OPEN_A_BIG_VALUE = """
try:
    vypak.open("big.vypak", readonly=%s)
except MemoryError as e:
    print(type(e).__name__, getattr(e, "status", None), "big.vypak" in str(e))
else:
    print("opened")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address space of Linux")
@pytest.mark.parametrize("readonly", [True, False], ids=["read-only", "library"])
def test_a_value_that_fits_the_file_but_not_memory_is_lack_of_memory(tmp_path, readonly):
    length = 1 << 30
    with open(tmp_path / "big.vypak", "wb") as f:
        f.write(complement(header(1, 1) + b"r" + b"big".ljust(65, b"\0")
                           + struct.pack("<Ii", length, 0)))
        f.truncate(16 + 1 + 73 + length)  # a hole: nothing is stored
    printed = run_in_child(OPEN_A_BIG_VALUE % readonly, tmp_path, memory_left=256 << 20)
    assert printed.split() == ["OutOfMemoryError", "3", "True"]


def test_a_read_only_item_cannot_change(tmp_path):
    package = tmp_path / "p.vypak"
    package.write_bytes(package_bytes(b"abc", [(b"t", 1, b"hi")]))
    with vypak.open(package, readonly=True) as item:
        assert item.readonly and dict(item) == {"t": "hi"}
        for change in (item.save, lambda: item.set("t", b"x", 0),
                       lambda: item.__setitem__("u", "x")):
            with pytest.raises(vypak.ReadOnlyError, match="read-only"):
                change()
        assert dict(item) == {"t": "hi"}
    assert package.read_bytes() == package_bytes(b"abc", [(b"t", 1, b"hi")])


READ_AS_NOBODY = """
import json, os
out = {}
try:
    vypak.open("p.vypak")
except vypak.AccessError as e:
    out["open"] = [isinstance(e, PermissionError), "readonly=True" in str(e), "p.vypak" in str(e)]
with vypak.open("p.vypak", readonly=True) as item:
    out["fields"] = dict(item)
    out["raw"] = item.raw_bytes().decode()
    item.restore("mine/restored")
    try:
        item.save()
    except vypak.ReadOnlyError:
        out["save"] = "refused"
out["restored"] = open("mine/restored").read()
out["is_package"] = [vypak.is_package(p) for p in ("p.vypak", "private.vypak", "mine")]
try:
    vypak.open("private.vypak", readonly=True)
except vypak.AccessError as e:
    out["private"] = [isinstance(e, PermissionError), "private.vypak" in str(e)]
try:
    vypak.create("p.vypak", "new.vypak")
except vypak.AccessError as e:
    out["create"] = [isinstance(e, PermissionError), "the package" in str(e)]
print(json.dumps(out))
"""


@needs_root
@pytest.mark.parametrize("mode", [0o644, 0o444], ids=["another user's", "read-only"])
def test_a_package_that_may_only_be_read_is_read(shared_dir, mode):
    package = os.path.join(shared_dir, "p.vypak")
    with open(package, "wb") as f:
        f.write(package_bytes(b"set aside", [(b"origin", 1, b"host-17")]))
    os.chmod(package, mode)
    private = os.path.join(shared_dir, "private.vypak")
    with open(private, "wb") as f:
        f.write(package_bytes(b"x", [(b"k", 0, b"v")]))
    os.chmod(private, 0o600)
    mine = os.path.join(shared_dir, "mine")
    os.mkdir(mine)
    os.chown(mine, 65534, 65534)

    out = json.loads(run_as_nobody(READ_AS_NOBODY, shared_dir))
    assert out == {
        "open": [True, True, True], "fields": {"origin": "host-17"}, "raw": "set aside",
        "save": "refused", "restored": "set aside", "is_package": [True, False, False],
        "private": [True, True], "create": [True, True]}
    assert sorted(os.listdir(mine)) == ["restored"]


@pytest.mark.parametrize("readonly", [False, True], ids=["library", "read-only"])
def test_a_folder_is_named_as_no_package(tmp_path, readonly):
    with pytest.raises(vypak.InvalidPackageError) as caught:
        vypak.open(tmp_path, readonly=readonly)
    error = caught.value
    assert isinstance(error, IsADirectoryError) and error.filename == tmp_path
    assert "the package '%s' is a folder" % tmp_path in str(error)


def test_a_package_path_longer_than_the_library_takes_is_read(tmp_path):
    # 300 bytes or more, in folders of at most 100 bytes each.
    folder = tmp_path
    while len(os.fsencode(str(folder / "p.vypak"))) < 300:
        folder = folder / ("f" * 100)
    folder.mkdir(parents=True)
    package = folder / "p.vypak"
    package.write_bytes(package_bytes(b"set aside", [(b"k", 1, b"v")]))
    found = list(vypak.scan(tmp_path, recursive=True))
    assert found == [package]
    with vypak.open(found[0], readonly=True) as item:
        assert dict(item) == {"k": "v"} and item.raw_bytes() == b"set aside"
        item.restore(folder / "restored")
    assert (folder / "restored").read_bytes() == b"set aside"
