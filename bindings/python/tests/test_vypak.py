"""Tests of the vypak module over the real shared library (VYPAK_LIBRARY)."""
import os
import shutil
import subprocess
import sys

import pytest

import vypak

MODULE = vypak.__file__


def complement(data):
    return bytes(255 - b for b in data)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "source.bin"
    path.write_bytes(b"set aside\x00\x01\xfe\xff" * 3)
    return path


@pytest.fixture
def package(tmp_path, source):
    """A saved package with a text, a bytes and a type-2 field."""
    path = tmp_path / "sample.vypak"
    with vypak.create(source, path) as item:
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


def test_names_iterate_in_byte_order_and_long_names_are_cut(tmp_path, source):
    long_name = "n" * 70
    with vypak.create(source, tmp_path / "p.vypak") as item:
        for name in ["b", "é", "B", "ab", "a", long_name]:
            item[name] = name
        assert list(item) == ["B", "a", "ab", "b", "n" * 64, "é"]
        assert item[long_name] == long_name and item["n" * 64] == long_name
        assert long_name in item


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
    with vypak.create_from_bytes(data, path) as item:
        assert item.raw_bytes() == original
    assert bytes(data) == original
    assert path.read_bytes()[16:] == complement(original)


def test_is_package(tmp_path, source, package):
    assert vypak.is_package(package) is True
    assert vypak.is_package(source) is False
    assert vypak.is_package_header(complement(package.read_bytes()[:16])) is True
    assert vypak.is_package_header(package.read_bytes()) is False
    with pytest.raises(vypak.OpenError):
        vypak.is_package(tmp_path / "missing")


def _open_item(package):
    return vypak.open(package)


ERROR_CASES = [
    # (id, call(tmp_path, source, package), exception, what the message names)
    ("open missing", lambda t, s, p: vypak.open(t / "missing"), vypak.OpenError, "missing"),
    ("open non-package", lambda t, s, p: vypak.open(s), vypak.InvalidPackageError, "source.bin"),
    ("create from missing source", lambda t, s, p: vypak.create(t / "none", t / "new.vypak"),
     vypak.FileError, ("new.vypak' with source '", "/none'")),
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
    ("restore onto the package", lambda t, s, p: _open_item(p).restore(p),
     vypak.InvalidArgumentError, ("sample.vypak' with destination '", "sample.vypak'")),
]


@pytest.mark.parametrize("call,error,named", [c[1:] for c in ERROR_CASES],
                         ids=[c[0] for c in ERROR_CASES])
def test_failures_raise_their_status_class(tmp_path, source, package, call, error, named):
    with pytest.raises(error) as caught:
        call(tmp_path, source, package)
    assert isinstance(caught.value, vypak.VyPakError)
    assert caught.value.status == error.status
    assert error.status_name in str(caught.value)
    for fragment in (named,) if isinstance(named, str) else named:
        assert fragment in str(caught.value)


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
    for folder in (alone, beside, elsewhere):
        folder.mkdir()
    shutil.copy(MODULE, alone)
    shutil.copy(MODULE, beside)
    shutil.copy(library, beside / "libvypak.so.0")
    shutil.copy(library, elsewhere / "libvypak.so.0")
    cases = [
        (alone, {"VYPAK_LIBRARY": library}, library),
        (beside, {}, str(beside / "libvypak.so.0")),
        (beside, {"VYPAK_LIBRARY": str(elsewhere / "libvypak.so.0")}, str(elsewhere / "libvypak.so.0")),
        (alone, {"LD_LIBRARY_PATH": str(elsewhere)}, "libvypak.so.0"),
    ]
    for folder, env, expected in cases:
        run = _load_in_subprocess(str(folder), env, tmp_path)
        assert run.returncode == 0, run.stderr
        assert run.stdout.strip() == expected, (folder, env)
    # A variable naming no library fails instead of falling back.
    run = _load_in_subprocess(str(beside), {"VYPAK_LIBRARY": str(tmp_path / "none.so")}, tmp_path)
    assert run.returncode != 0 and "VYPAK_LIBRARY" in run.stderr
