"""Packages that may be read but not written: the module's own reader of the
format against the library, and reading as a user who may not write."""
import glob
import json
import os
import struct

import pytest

import vypak
from support import (REPO, SAVE_STAGES, complement, decode_hex, needs_root, package_bytes,
                     run_as_nobody, unfinished_save)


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


OLD_FIELDS = [(b"k", 1, b"old"), (b"gone", 0, b"x")]
NEW_FIELDS = [(b"k", 1, b"a longer new value"), (b"added", 0, b"yy"), (b"z", 1, b"zz")]
OLD = {"gone": b"x", "k": "old"}
NEW = {"added": b"yy", "k": "a longer new value", "z": "zz"}
DAMAGED = 9
# (stage, fault of the trailer or copy, what a reader sees)
UNFINISHED_SAVES = [(stage, None, OLD) for stage in SAVE_STAGES] + [
    # A torn trailer is no trailer: the package is read in place as it is.
    ("copy made", "crc", OLD),
    ("field area half written", "crc", DAMAGED),
    ("field area written", "crc", {"added": b"yy", "k": "a longer new value"}),
    ("header written", "crc", NEW),
] + [("header written", fault, NEW)
     for fault in ("magic", "raw size", "length", "copy header")] + [
    # A trailer that fits, with a copy that does not read whole.
    ("header written", "copy fields", DAMAGED),
]


@pytest.mark.parametrize("stage,fault,seen", UNFINISHED_SAVES,
                         ids=["%s, %s" % (stage, fault or "whole") for stage, fault, _ in
                              UNFINISHED_SAVES])
def test_a_save_that_did_not_finish_is_read_through_its_copy(tmp_path, stage, fault, seen):
    data = unfinished_save(b"set aside", OLD_FIELDS, NEW_FIELDS, stage, fault)
    path = tmp_path / "p.vypak"
    path.write_bytes(data)
    try:
        with vypak.open(path, readonly=True) as item:
            fields = dict(item)
            assert item.raw_bytes() == b"set aside"
    except vypak.InvalidPackageError:
        fields = DAMAGED
    assert fields == seen
    library = outcome(path, False, tmp_path / "restored-by-library")
    assert outcome(path, True, tmp_path / "restored-by-reader") == library
    assert path.read_bytes() == data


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
