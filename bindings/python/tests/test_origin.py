"""The origin fields a create records, and the typed accessors."""
import io
import os
import re
import subprocess
import sys
import time

import pytest

import vypak
from support import package_bytes

# 2026-12-25T14:45:46.123456789Z and one nanosecond before 1970.
CHRISTMAS_NS = 1798209946 * 10**9 + 123456789
TIMES = [(CHRISTMAS_NS, "2026-12-25T14:45:46.123456789Z"),
         (-1, "1969-12-31T23:59:59.999999999Z")]
STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z\Z")


def origin_of(package):
    with vypak.open(package, readonly=True) as item:
        return {name[len("origin."):]: item.text(name) for name in item
                if name.startswith("origin.")}


@pytest.fixture
def in_folder(tmp_path, monkeypatch):
    """tmp_path, the current folder, with a source file of mode 1750, owned by
    1234:5678, and links and a subfolder to name it through."""
    monkeypatch.chdir(tmp_path)
    source = tmp_path / "source.bin"
    source.write_bytes(b"set aside")
    os.chmod(source, 0o1750)
    if hasattr(os, "chown") and os.geteuid() == 0:
        os.chown(source, 1234, 5678)
    (tmp_path / "sub").mkdir()
    os.symlink("source.bin", tmp_path / "link.bin")
    return tmp_path


# (how the source is given, the path and name recorded; %s is the folder)
GIVEN = [
    ("source.bin", "%s/source.bin", "source.bin"),
    ("./source.bin", "%s/source.bin", "source.bin"),
    ("././source.bin", "%s/source.bin", "source.bin"),
    (".//source.bin", "%s/source.bin", "source.bin"),
    ("sub/../source.bin", "%s/sub/../source.bin", "source.bin"),
    ("link.bin", "%s/link.bin", "link.bin"),
    ("%s/sub/../link.bin", "%s/sub/../link.bin", "link.bin"),
    (b"./source.bin", "%s/source.bin", "source.bin"),
]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX paths, modes and owners")
@pytest.mark.parametrize("given,path,name", GIVEN, ids=[repr(g[0]) for g in GIVEN])
@pytest.mark.parametrize("mtime_ns,mtime", TIMES, ids=["2026", "before 1970"])
def test_a_file_source_records_where_it_came_from(in_folder, given, path, name, mtime_ns, mtime):
    os.utime(in_folder / "source.bin", ns=(CHRISTMAS_NS, mtime_ns))
    if isinstance(given, str):
        given = given.replace("%s", str(in_folder))
    before = time.time_ns()
    vypak.create(given, in_folder / "p.vypak").close()
    recorded = origin_of(in_folder / "p.vypak")
    packed_at = recorded.pop("packed-at")
    owner = "1234:5678" if os.geteuid() == 0 else "%d:%d" % (os.getuid(), os.getgid())
    assert recorded == {"kind": "file", "path": path % in_folder, "name": name, "mode": "1750",
                        "owner": owner, "mtime": mtime}
    assert STAMP.match(packed_at)
    # Stamps of one format compare as their times do.
    assert vypak._functions._utc_text(before) <= packed_at
    assert packed_at <= vypak._functions._utc_text(time.time_ns())


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX file names")
def test_a_path_that_is_not_utf8_is_recorded_byte_for_byte(tmp_path):
    source = os.path.join(os.fsencode(tmp_path), b"caf\xe9.bin")
    with open(source, "wb") as f:
        f.write(b"x")
    vypak.create(source, tmp_path / "p.vypak").close()
    with vypak.open(tmp_path / "p.vypak") as item:
        assert item.query("origin.path", vypak.TYPE_TEXT) == source
        assert item.query("origin.name", vypak.TYPE_TEXT) == b"caf\xe9.bin"


def stdin_package(folder, data):
    """A package made by another process from its standard input."""
    code = "import sys, vypak; vypak.create(sys.stdin.buffer, 'p.vypak').close()"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(vypak.__file__)))
    subprocess.run([sys.executable, "-c", code], input=data, cwd=folder, env=env, check=True)
    return folder / "p.vypak"


# (what is packaged, how, the raw file, the kind recorded)
SOURCES = [
    ("bytes", lambda t: vypak.create_from_bytes(b"in memory", t / "p.vypak"), b"in memory",
     "buffer"),
    ("a stream", lambda t: vypak.create(io.BytesIO(b"streamed"), t / "p.vypak"), b"streamed",
     "buffer"),
    ("an empty stream", lambda t: vypak.create(io.BytesIO(b""), t / "p.vypak"), b"", "buffer"),
    ("standard input", lambda t: stdin_package(t, b"piped in"), b"piped in", "standard input"),
    ("empty standard input", lambda t: stdin_package(t, b""), b"", "standard input"),
]


@pytest.mark.parametrize("what,make,raw,kind", SOURCES, ids=[s[0] for s in SOURCES])
def test_a_source_that_is_no_file_records_its_kind_and_time_only(tmp_path, what, make, raw,
                                                                 kind):
    made = make(tmp_path)
    if isinstance(made, vypak.Item):
        made.close()  # also a package of an empty file: its fields make it one
    recorded = origin_of(tmp_path / "p.vypak")
    assert set(recorded) == {"kind", "packed-at"}
    assert recorded["kind"] == kind and STAMP.match(recorded["packed-at"])
    with vypak.open(tmp_path / "p.vypak") as item:
        assert item.raw_bytes() == raw and item.raw_size == len(raw)


def long_folder(tmp_path):
    """A folder where a package name leaves no room for a temporary name."""
    folder = tmp_path / ("d" * (245 - len(str(tmp_path)) - 1))
    folder.mkdir()
    return folder


@pytest.mark.parametrize("where", [lambda t: t, long_folder],
                         ids=["through a temporary file", "written in place"])
@pytest.mark.parametrize("source", [b"set aside", b""], ids=["file", "empty file"])
def test_the_origin_is_in_the_package_before_any_save(tmp_path, where, source):
    (tmp_path / "source.bin").write_bytes(source)
    package = where(tmp_path) / "p.vypak"
    with vypak.create(tmp_path / "source.bin", package) as item:
        assert item.text("origin.name") == "source.bin"
    assert origin_of(package)["path"] == str(tmp_path / "source.bin")
    # Fields set afterwards take the place of those recorded.
    with vypak.create(tmp_path / "source.bin", package, overwrite=True) as item:
        item["origin.name"] = "renamed"
        item.save()
    assert origin_of(package)["name"] == "renamed"


@pytest.mark.parametrize("make", [
    lambda t: vypak.create(t / "source.bin", t / "p.vypak", origin=False),
    lambda t: vypak.create(io.BytesIO(b"streamed"), t / "p.vypak", origin=False),
    lambda t: vypak.create_from_bytes(b"in memory", t / "p.vypak", origin=False),
], ids=["file", "stream", "bytes"])
def test_origin_false_records_nothing(tmp_path, make):
    (tmp_path / "source.bin").write_bytes(b"set aside")
    with make(tmp_path) as item:
        assert len(item) == 0
        item["k"] = "v"
        item.save()
    with vypak.open(tmp_path / "p.vypak") as item:
        assert dict(item) == {"k": "v"}


def test_a_stream_must_give_bytes(tmp_path):
    with pytest.raises(TypeError, match="str, not bytes"):
        vypak.create(io.StringIO("text"), tmp_path / "p.vypak")
    assert not (tmp_path / "p.vypak").exists()


def test_a_stream_is_not_read_when_the_package_is_refused(tmp_path):
    (tmp_path / "p.vypak").write_bytes(b"earlier")
    stream = io.BytesIO(b"still to be read")
    with pytest.raises(FileExistsError):
        vypak.create(stream, tmp_path / "p.vypak")
    assert stream.read() == b"still to be read"


TYPED = package_bytes(b"raw", [(b"b", 0, b"\x00\xff"), (b"n", 2, b"\x03\x00"), (b"t", 1, b"hi")])

# (accessor, field, what it gives or raises)
ACCESSES = [
    ("text", "t", "hi"),
    ("bytes_value", "b", b"\x00\xff"),
    ("text", "b", vypak.TypeMismatchError),
    ("text", "n", vypak.TypeMismatchError),
    ("bytes_value", "t", vypak.TypeMismatchError),
    ("bytes_value", "n", vypak.TypeMismatchError),
    ("text", "missing", vypak.NoSuchFieldError),
    ("bytes_value", "missing", vypak.NoSuchFieldError),
]


@pytest.mark.parametrize("readonly", [False, True], ids=["library", "read-only"])
@pytest.mark.parametrize("accessor,name,expected", ACCESSES,
                         ids=["%s(%s)" % a[:2] for a in ACCESSES])
def test_typed_accessors_give_their_type_or_raise(tmp_path, readonly, accessor, name, expected):
    (tmp_path / "p.vypak").write_bytes(TYPED)
    with vypak.open(tmp_path / "p.vypak", readonly=readonly) as item:
        read = getattr(item, accessor)
        if isinstance(expected, type):
            with pytest.raises(expected) as caught:
                read(name)
            assert "p.vypak" in str(caught.value) and name in str(caught.value)
        else:
            assert read(name) == expected and type(read(name)) is type(expected)
        assert item.raw_size == 3
