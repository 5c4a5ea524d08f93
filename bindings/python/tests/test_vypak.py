"""Tests of the vypak module over the real shared library (VYPAK_LIBRARY)."""
import os
import re
import shutil
import subprocess
import sys

import pytest

import vypak
from support import REPO, complement, decode_hex, package_bytes

PACKAGE_DIR = os.path.dirname(vypak.__file__)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "source.bin"
    path.write_bytes(b"set aside\x00\x01\xfe\xff" * 3)
    return path


@pytest.fixture
def package(tmp_path, source):
    """A saved package with a text, a bytes and a type-2 field."""
    path = tmp_path / "sample.vypak"
    with vypak.create(source, path, origin=False) as item:
        item["origin"] = "host-17"
        item["digest"] = b"\xde\xad\x00\xef"
        item.set("detections", (3).to_bytes(4, "little"), 2)
        item.save()
    return path


def test_fields_and_file_round_trip(tmp_path, source, package):
    with vypak.open(package) as item:
        assert dict(item) == {"detections": b"\x03\x00\x00\x00", "digest": b"\xde\xad\x00\xef",
                              "origin": "host-17"}
        assert list(item.keys()) == ["detections", "digest", "origin"]
        assert item.field_info() == [("detections", 2, 4), ("digest", 0, 4), ("origin", 1, 8)]
        assert [info.length for info in item.field_info()] == [4, 4, 7]
        assert item.query("origin", vypak.TYPE_TEXT) == b"host-17"
        assert "origin" in item and "other" not in item and len(item) == 3
        assert item.raw_bytes() == source.read_bytes()
        item.restore(tmp_path / "restored")
    assert (tmp_path / "restored").read_bytes() == source.read_bytes()
    assert package.read_bytes()[16:16 + 39] == complement(source.read_bytes())


def test_changes_are_kept_only_when_saved(package):
    with vypak.open(package) as item:
        item["origin"] = b"now bytes"
        item["unsaved"] = "x"
    with vypak.open(package) as item:
        assert item["origin"] == "host-17" and "unsaved" not in item
        item["origin"] = b"now bytes"
        item.save()
    with vypak.open(package) as item:
        assert item["origin"] == b"now bytes"
        assert item.field_info()[2] == ("origin", vypak.TYPE_BYTES, 9)


def test_names_iterate_in_byte_order(tmp_path, source):
    with vypak.create(source, tmp_path / "p.vypak", origin=False) as item:
        for name in ["b", "é", "B", "ab", "a", "n" * 64]:
            item[name] = name
        assert list(item) == ["B", "a", "ab", "b", "n" * 64, "é"]
        assert item["n" * 64] == "n" * 64 and "n" * 64 in item


@pytest.mark.parametrize("name", ["", b"", "n" * 65, "é" * 33, b"\xff" * 65],
                         ids=["empty", "empty bytes", "65 bytes", "66 bytes of UTF-8", "65 raw bytes"])
def test_names_of_no_or_too_many_bytes_are_refused(tmp_path, source, name):
    with vypak.create(source, tmp_path / "p.vypak", origin=False) as item:
        item["n" * 64] = "kept"
        with pytest.raises(ValueError, match="field name"):
            item[name] = "x"
        with pytest.raises(ValueError, match="field name"):
            item.set(name, b"x", 2)
        with pytest.raises(ValueError, match="field name"):
            item[name]
        assert name not in item
        assert dict(item) == {"n" * 64: "kept"}


def test_empty_values_come_back_empty(tmp_path):
    # The golden package's field z holds an empty value; t is an empty text.
    golden = tmp_path / "golden.vypak"
    golden.write_bytes(decode_hex(os.path.join(REPO, "tests", "fixtures", "name64_empty_value.hex")))
    text = tmp_path / "text.vypak"
    text.write_bytes(package_bytes(b"r", [(b"t", vypak.TYPE_TEXT, b""), (b"u", 5, b"")]))
    long_name = "Nabcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_"
    for readonly in (False, True):
        with vypak.open(golden, readonly=readonly) as item:
            assert item["z"] == b"" and item.query("z", vypak.TYPE_BYTES) == b""
            assert dict(item) == {long_name: b"\x01\x02", "z": b""}
        with vypak.open(text, readonly=readonly) as item:
            assert dict(item) == {"t": "", "u": b""}
            assert item.field_info() == [("t", vypak.TYPE_TEXT, 1), ("u", 5, 0)]


def test_an_empty_raw_file_comes_back_empty(tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    package = tmp_path / "e.vypak"
    with vypak.create(empty, package) as item:
        assert item.raw_bytes() == b""
        item["why"] = "empty on purpose"
        item.save()
    for readonly in (False, True):
        with vypak.open(package, readonly=readonly) as item:
            assert item.raw_bytes() == b""
            item.restore(tmp_path / ("restored-%s" % readonly))
        assert (tmp_path / ("restored-%s" % readonly)).read_bytes() == b""


def test_the_version_is_the_projects():
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        version = re.search(r"project\(vypak VERSION ([0-9.]+)", f.read()).group(1)
    assert vypak.__version__ == version


def test_text_fields_are_utf8_and_undecodable_text_round_trips(tmp_path, source):
    with vypak.create(source, tmp_path / "p.vypak") as item:
        item["city"] = "Zürich"
        assert item.query("city", vypak.TYPE_TEXT) == "Zürich".encode("utf-8")
        item.set("legacy", b"caf\xe9", vypak.TYPE_TEXT)  # not UTF-8
        text = item["legacy"]
        assert isinstance(text, str)
        item["legacy"] = text
        assert item.query("legacy", vypak.TYPE_TEXT) == b"caf\xe9"


@pytest.mark.parametrize("kind", [bytes, bytearray, lambda b: memoryview(bytearray(b))])
def test_create_from_bytes_leaves_the_callers_data_as_it_was(tmp_path, kind):
    original = b"in memory\x00\xff"
    data = kind(original)
    path = tmp_path / "memory.vypak"
    with vypak.create_from_bytes(data, path, origin=False) as item:
        assert item.raw_bytes() == original
    assert bytes(data) == original
    assert path.read_bytes()[16:] == complement(original)


def test_is_package(tmp_path, source, package):
    assert vypak.is_package(package) is True
    assert vypak.is_package_header(complement(package.read_bytes()[:16])) is True
    assert vypak.is_package_header(package.read_bytes()) is False
    os.symlink(tmp_path / "gone", tmp_path / "dangling")
    (tmp_path / "folder").mkdir()
    for unreadable in [source, tmp_path / "missing", tmp_path / "dangling", tmp_path / "folder",
                       tmp_path / ("p" * 300), "nul\0in path", tmp_path / "source.bin" / "x"]:
        assert vypak.is_package(unreadable) is False, unreadable


def _open_item(package):
    return vypak.open(package)


ERROR_CASES = [
    # (id, call(tmp_path, source, package), exception, what the message names)
    ("open missing", lambda t, s, p: vypak.open(t / "missing"), vypak.OpenError,
     ("package '%s/missing'", "No such file")),
    ("open missing read-only", lambda t, s, p: vypak.open(t / "missing", readonly=True),
     vypak.OpenError, ("package '%s/missing'", "No such file")),
    ("open a folder", lambda t, s, p: vypak.open(t), vypak.InvalidPackageError, "for '%s'"),
    ("open non-package", lambda t, s, p: vypak.open(s), vypak.InvalidPackageError, "source.bin"),
    ("create from missing source", lambda t, s, p: vypak.create(t / "none", t / "new.vypak"),
     vypak.FileError, ("for '%s/new.vypak': the source '%s/none' cannot be opened", "No such")),
    ("create into a missing folder", lambda t, s, p: vypak.create(s, t / "no" / "new.vypak"),
     vypak.FileError, "the package '%s/no/new.vypak' cannot be created"),
    ("create from a folder", lambda t, s, p: vypak.create(t, t / "new.vypak"),
     vypak.FileError, "the source '%s' cannot be opened for reading: Is a directory"),
    ("package path too long", lambda t, s, p: vypak.create(s, t / ("x" * 300)),
     vypak.InvalidArgumentError, "xxxx"),
    ("create onto its source", lambda t, s, p: vypak.create(s, s), vypak.InvalidArgumentError,
     "source.bin"),
    ("empty data", lambda t, s, p: vypak.create_from_bytes(b"", t / "e.vypak"),
     vypak.InvalidArgumentError, "e.vypak"),
    ("missing field", lambda t, s, p: _open_item(p)["nothing"], vypak.NoSuchFieldError,
     "sample.vypak"),
    ("wrong type", lambda t, s, p: _open_item(p).query("origin", vypak.TYPE_BYTES),
     vypak.TypeMismatchError, "sample.vypak"),
    ("empty value", lambda t, s, p: _open_item(p).set("x", b"", 0), vypak.InvalidArgumentError,
     "sample.vypak"),
    ("restore onto the package", lambda t, s, p: _open_item(p).restore(p, overwrite=True),
     vypak.InvalidArgumentError, "sample.vypak': the destination is the package itself"),
    ("restore into a missing folder", lambda t, s, p: _open_item(p).restore(t / "no" / "r"),
     vypak.FileError, "the destination '%s/no/r' cannot be created in its folder"),
]

# What each failure also is, of the built-in exceptions.
ALSO = {"open missing": FileNotFoundError, "open missing read-only": FileNotFoundError,
        "create from missing source": FileNotFoundError,
        "create into a missing folder": FileNotFoundError,
        "restore into a missing folder": FileNotFoundError,
        "create from a folder": IsADirectoryError}


@pytest.mark.parametrize("case,call,error,named", [(c[0],) + c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_failures_raise_their_status_class(tmp_path, source, package, case, call, error, named):
    with pytest.raises(error) as caught:
        call(tmp_path, source, package)
    assert isinstance(caught.value, vypak.VyPakError)
    assert caught.value.status == error.status
    assert error.status_name in str(caught.value)
    for fragment in (named,) if isinstance(named, str) else named:
        assert fragment.replace("%s", str(tmp_path)) in str(caught.value)
    also = ALSO.get(case)
    assert isinstance(caught.value, also or vypak.VyPakError)
    if also is not None:
        assert caught.value.filename is not None and caught.value.errno is not None


def test_every_status_has_its_own_class():
    classes = {vypak.exception_for(status).__class__ for status in range(1, 11)}
    assert len(classes) == 10
    for status in range(1, 11):
        error = vypak.exception_for(status, "VyPakSaveItem", "/data/p.vypak")
        assert isinstance(error, vypak.VyPakError) and error.status == status
        assert str(error).startswith("%s (%d) from VyPakSaveItem for '/data/p.vypak'"
                                     % (error.status_name, status))
    assert type(vypak.exception_for(99)) is vypak.VyPakError
    assert isinstance(vypak.exception_for(8), KeyError)


def test_scan_yields_the_packages_of_a_folder(tmp_path, source, package):
    (tmp_path / "sub" / "deeper").mkdir(parents=True)
    (tmp_path / "empty").mkdir()
    for path in [tmp_path / "sub" / "b.vypak", tmp_path / "sub" / "deeper" / "c.vypak",
                 tmp_path / ".p.vypak.vypak-tmp-0a1B2c"]:
        shutil.copy(package, path)
    (tmp_path / "sub" / "plain.txt").write_bytes(b"not a package at all")
    os.symlink(tmp_path / "sub", tmp_path / "link-to-sub")
    os.symlink(tmp_path / "gone", tmp_path / "dangling")
    deep = [package, tmp_path / "sub" / "b.vypak", tmp_path / "sub" / "deeper" / "c.vypak"]
    # The paths come back of the type of the folder given.
    for folder, kind in [(tmp_path, type(tmp_path)), (str(tmp_path), str)]:
        found = list(vypak.scan(folder))
        assert found == [kind(package)] and type(found[0]) is kind
        found = list(vypak.scan(folder, recursive=True))
        assert found == [kind(path) for path in deep] and {type(p) for p in found} == {kind}
    with pytest.raises(FileNotFoundError):
        list(vypak.scan(tmp_path / "missing"))


def test_items_are_released_by_with_and_close(package):
    with pytest.raises(RuntimeError):
        with vypak.open(package) as item:
            raise RuntimeError("leaving the block")
    assert item.closed
    with pytest.raises(ValueError, match="released"):
        item["origin"]
    item.close()  # a second release does nothing
    other = vypak.open(package)
    assert not other.closed and other["origin"] == "host-17"
    other.close()
    assert other.closed


def _load_in_subprocess(module_dir, env_changes, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("VYPAK_LIBRARY", "LD_LIBRARY_PATH")}
    env.update(env_changes)
    code = "import vypak; print(vypak._library()._name)"
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=dict(env, PYTHONPATH=module_dir),
                          capture_output=True, text=True)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="library file names of Linux")
def test_library_is_found_by_variable_then_beside_then_on_the_search_path(tmp_path):
    library = os.path.realpath(vypak._library()._name)
    alone, beside, elsewhere = tmp_path / "alone", tmp_path / "beside", tmp_path / "lib"
    for folder in (alone / "vypak", beside / "vypak", elsewhere):
        folder.mkdir(parents=True)
    # The package's Python files, with and without the library bundled.
    for name in os.listdir(PACKAGE_DIR):
        if name.endswith(".py"):
            shutil.copy(os.path.join(PACKAGE_DIR, name), alone / "vypak")
            shutil.copy(os.path.join(PACKAGE_DIR, name), beside / "vypak")
    bundled = beside / "vypak" / "libvypak.so.1"
    shutil.copy(library, bundled)
    shutil.copy(library, elsewhere / "libvypak.so.1")
    cases = [
        (alone, {"VYPAK_LIBRARY": library}, library),
        (beside, {}, str(bundled)),
        (beside, {"VYPAK_LIBRARY": str(elsewhere / "libvypak.so.1")}, str(elsewhere / "libvypak.so.1")),
        (alone, {"LD_LIBRARY_PATH": str(elsewhere)}, "libvypak.so.1"),
    ]
    for folder, env, expected in cases:
        run = _load_in_subprocess(str(folder), env, tmp_path)
        assert run.returncode == 0, run.stderr
        assert run.stdout.strip() == expected, (folder, env)
    # The development link alone is not loaded: it may name another major
    # version, whose functions the module's signatures do not describe.
    only_link = tmp_path / "devlink"
    only_link.mkdir()
    shutil.copy(library, only_link / "libvypak.so")
    run = _load_in_subprocess(str(alone), {"LD_LIBRARY_PATH": str(only_link)}, tmp_path)
    assert run.stdout.strip() != "libvypak.so", run.stdout
    # A variable naming no library fails instead of falling back.
    run = _load_in_subprocess(str(beside), {"VYPAK_LIBRARY": str(tmp_path / "none.so")}, tmp_path)
    assert run.returncode != 0 and "VYPAK_LIBRARY" in run.stderr
