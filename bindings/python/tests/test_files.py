"""Files that the module writes appear whole or not at all, and hold nothing
of a file that was there before."""
import ctypes
import errno
import os
import signal
import stat
import sys

import pytest

import vypak
from support import NOBODY, complement, needs_root, package_bytes, run_in_child

OLD = b"an earlier, longer file in plain text " * 9  # 342 bytes


def leftovers(folder):
    return sorted(name for name in os.listdir(folder) if ".vypak-tmp-" in name)


def make_package(tmp_path, source, overwrite=False):
    return vypak.create(source, tmp_path / "p.vypak", overwrite=overwrite, origin=False)


def make_package_from_bytes(tmp_path, source, overwrite=False):
    return vypak.create_from_bytes(source.read_bytes(), tmp_path / "p.vypak", overwrite=overwrite,
                                    origin=False)


@pytest.fixture
def source(tmp_path):
    path = tmp_path / "source.bin"
    path.write_bytes(b"set aside")
    return path


@pytest.mark.parametrize("make", [make_package, make_package_from_bytes])
def test_create_refuses_an_existing_file_unless_asked_to_overwrite(tmp_path, source, make):
    package = tmp_path / "p.vypak"
    package.write_bytes(OLD)
    with pytest.raises(FileExistsError) as caught:
        make(tmp_path, source)
    assert isinstance(caught.value, vypak.FileError)
    assert "overwrite=True" in str(caught.value) and str(package) in str(caught.value)
    assert package.read_bytes() == OLD

    with make(tmp_path, source, overwrite=True) as item:
        item["k"] = "v"
        item.save()
    stored = package.read_bytes()
    assert len(stored) == 16 + 9 + 73 + 1
    assert stored[16:25] == complement(b"set aside")
    assert b"plain text" not in stored and b"plain text" not in complement(stored)
    with vypak.open(package) as item:
        assert dict(item) == {"k": "v"} and item.raw_bytes() == b"set aside"


@pytest.mark.parametrize("make", [make_package, make_package_from_bytes])
def test_create_never_replaces_a_file_that_appears_meanwhile(tmp_path, source, make, monkeypatch):
    package = tmp_path / "p.vypak"
    real_move = vypak._functions._move_into_place

    def someone_else_writes_first(temporary, target, overwrite):
        assert vypak.is_package(temporary)  # whole before it is put in place
        package.write_bytes(OLD)
        real_move(temporary, target, overwrite)

    monkeypatch.setattr(vypak._functions, "_move_into_place", someone_else_writes_first)
    with pytest.raises(FileExistsError):
        make(tmp_path, source)
    assert package.read_bytes() == OLD
    assert leftovers(tmp_path) == []


def test_a_package_path_with_no_room_for_a_temporary_name_is_written_in_place(tmp_path, source):
    # The library takes paths of up to 259 bytes; a temporary name in this
    # 245-byte folder would be longer.
    folder = tmp_path / ("d" * (245 - len(str(tmp_path)) - 1))
    folder.mkdir()
    package = folder / "p.vypak"
    assert len(str(package)) == 253
    for overwrite in (False, True):
        with vypak.create(source, package, overwrite=overwrite, origin=False) as item:
            item["k"] = "v"
            item.save()
        with vypak.open(package) as item:
            assert dict(item) == {"k": "v"} and item.raw_bytes() == b"set aside"
            item.restore(folder / "r", overwrite=overwrite)
        assert (folder / "r").read_bytes() == b"set aside"
    with pytest.raises(FileExistsError):
        vypak.create(source, package)
    assert leftovers(folder) == []


OLD_PACKAGE = package_bytes(b"the old raw file", [(b"k", 1, b"old")])


# Each failure makes the stand-in of a function from the real one and the
# package's path.
def fail_with(error):
    def make(real, package):
        def fail(*args, **kwargs):
            raise error
        return fail
    return make


def fail_after(error):
    def make(real, package):
        def fail(*args, **kwargs):
            real(*args, **kwargs)
            raise error
        return fail
    return make


def reopen_failing(where, answer):
    """The library's open of the new package, failing ``where`` it lies
    ("temporary" before it is put in place, "in place" after): answering
    status ``answer``, or raising it."""
    def make(real, package):
        def reopen(encoded):
            if (encoded == os.fsencode(package)) == (where == "in place"):
                if isinstance(answer, int):
                    return answer, ctypes.c_void_p()
                raise answer
            return real(encoded)
        return reopen
    return make


# (what fails, the name in vypak._functions it fails in, how, the package
# the path then holds)
CREATE_FAULTS = [
    ("interrupted saving its fields", "_save_fields", fail_with(KeyboardInterrupt), "old"),
    ("disk full flushing it", "_flush_output",
     fail_with(vypak.DiskFullError(6, failed=("package", "p"))), "old"),
    ("damaged where it was written", "_reopen", reopen_failing("temporary", 9), "old"),
    ("interrupted before it is put in place", "_move_into_place",
     fail_with(KeyboardInterrupt), "old"),
    ("interrupted once it is in place", "_move_into_place", fail_after(KeyboardInterrupt),
     "new"),
    ("out of memory reopening it", "_reopen", reopen_failing("in place", 3), "new"),
    ("interrupted reopening it", "_reopen", reopen_failing("in place", KeyboardInterrupt), "new"),
]
TEMPORARIES = ["unnamed", "named", "named, longer than the library takes"]


@pytest.mark.parametrize("temporary", TEMPORARIES)
@pytest.mark.parametrize("case,name,failure,left", CREATE_FAULTS,
                         ids=[fault[0] for fault in CREATE_FAULTS])
def test_an_overwrite_that_fails_leaves_the_old_package_or_the_new_one(
        tmp_path, source, monkeypatch, temporary, case, name, failure, left):
    folder = tmp_path
    if temporary != "unnamed":
        monkeypatch.setattr(vypak._files, "_O_TMPFILE", 0)
    if temporary.endswith("library takes"):
        # A 253-byte package path, whose temporary name would be longer
        # than the 259 bytes the library takes.
        folder = tmp_path / ("d" * (245 - len(str(tmp_path)) - 1))
        folder.mkdir()
    package = folder / "p.vypak"
    package.write_bytes(OLD_PACKAGE)
    monkeypatch.setattr(vypak._functions, name,
                        failure(getattr(vypak._functions, name), package))
    with pytest.raises((vypak.VyPakError, KeyboardInterrupt)):
        vypak.create(source, package, overwrite=True)
    monkeypatch.undo()
    if left == "old":
        assert package.read_bytes() == OLD_PACKAGE
    else:
        # The new package, whole, and no lock left behind.
        with vypak.open(package, wait=0) as item:
            assert item.raw_bytes() == b"set aside" and item["origin.kind"] == "file"
    assert leftovers(folder) == []


def test_overwrite_keeps_the_old_file_when_the_source_cannot_be_read(tmp_path):
    package = tmp_path / "p.vypak"
    package.write_bytes(OLD)
    with pytest.raises(FileNotFoundError, match="the source"):
        vypak.create(tmp_path / "missing", package, overwrite=True)
    assert package.read_bytes() == OLD


def test_a_failed_create_leaves_no_package(tmp_path):
    with pytest.raises(FileNotFoundError):
        vypak.create(tmp_path / "missing", tmp_path / "p.vypak")
    with pytest.raises(vypak.InvalidArgumentError):
        vypak.create_from_bytes(b"", tmp_path / "p.vypak")
    assert os.listdir(tmp_path) == []


def close_without_saving(item):
    item.close()


def save_without_fields(item):
    item.save()


def leave_the_with_block(item):
    with item:
        pass


def set_but_not_save(item):
    item["lost"] = "never saved"
    item.close()


@pytest.mark.parametrize("end", [close_without_saving, save_without_fields, leave_the_with_block,
                                 set_but_not_save])
def test_an_empty_file_without_fields_is_refused_and_removed(tmp_path, end):
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    package = tmp_path / "e.vypak"
    item = vypak.create(empty, package, origin=False)
    assert package.stat().st_size == 16
    with pytest.raises(vypak.EmptyPackageError, match="set a field") as caught:
        end(item)
    assert isinstance(caught.value, ValueError) and str(package) in str(caught.value)
    assert not package.exists() and item.closed
    item.close()  # nothing left to do


def test_an_empty_file_with_a_field_is_kept(tmp_path):
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    package = tmp_path / "e.vypak"
    with vypak.create(empty, package, origin=False) as item:
        item["why"] = "empty on purpose"
        item.save()
    assert vypak.is_package(package)
    # An error on its way out of the block is not masked.
    with pytest.raises(RuntimeError):
        with vypak.create(empty, tmp_path / "f.vypak", origin=False):
            raise RuntimeError("leaving")
    assert not (tmp_path / "f.vypak").exists()


@pytest.fixture(params=[False, True], ids=["library", "read-only"])
def opened(request, tmp_path, source):
    package = tmp_path / "p.vypak"
    with vypak.create(source, package) as item:
        item["k"] = "v"
        item.save()
    with vypak.open(package, readonly=request.param) as item:
        yield item


def test_restore_writes_through_a_temporary_name(tmp_path, opened):
    destination = tmp_path / "restored"
    opened.restore(destination)
    assert destination.read_bytes() == b"set aside"
    assert leftovers(tmp_path) == []
    # New files get the permissions the process gives new files.
    assert destination.stat().st_mode & 0o777 == 0o666 & ~current_umask()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_restore_replaces_an_existing_file_only_when_asked(tmp_path, opened):
    destination = tmp_path / "restored"
    destination.write_bytes(OLD)
    with pytest.raises(FileExistsError) as caught:
        opened.restore(destination)
    assert isinstance(caught.value, vypak.FileError) and "overwrite=True" in str(caught.value)
    assert destination.read_bytes() == OLD
    opened.restore(destination, overwrite=True)
    assert destination.read_bytes() == b"set aside"
    assert leftovers(tmp_path) == []


def test_restore_never_replaces_a_file_that_appears_meanwhile(tmp_path, opened, monkeypatch):
    destination = tmp_path / "restored"
    real_move = vypak.item._move_into_place

    def someone_else_writes_first(temporary, target, overwrite):
        destination.write_bytes(b"someone else's")
        real_move(temporary, target, overwrite)

    monkeypatch.setattr(vypak.item, "_move_into_place", someone_else_writes_first)
    with pytest.raises(FileExistsError):
        opened.restore(destination)
    assert destination.read_bytes() == b"someone else's"
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("readonly", [False, True], ids=["library", "read-only"])
def test_a_failed_restore_leaves_nothing(tmp_path, readonly):
    # Opened whole, then cut to 500 bytes: 484 of its 1000 bytes of raw file.
    package = tmp_path / "short.vypak"
    with open_short(package, readonly) as item:
        with pytest.raises(vypak.InvalidPackageError):
            item.restore(tmp_path / "restored")
        with pytest.raises(vypak.InvalidPackageError):
            item.raw_bytes()
    assert not (tmp_path / "restored").exists()
    assert leftovers(tmp_path) == []


def open_short(package, readonly):
    """An item whose package is cut short after it was opened whole."""
    package.write_bytes(package_bytes(b"r" * 1000, [(b"k", 0, b"v")]))
    item = vypak.open(package, readonly=readonly)
    os.truncate(package, 500)
    return item


def test_a_restore_stopped_by_an_interrupt_leaves_nothing(tmp_path, opened, monkeypatch):
    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(vypak.item, "_move_into_place", interrupted)
    with pytest.raises(KeyboardInterrupt):
        opened.restore(tmp_path / "restored")
    assert not (tmp_path / "restored").exists()
    assert leftovers(tmp_path) == []


class CountingLibrary:
    """The loaded library, counting the calls of each function."""

    def __init__(self, lib):
        self._lib = lib
        self.calls = {}

    def __getattr__(self, name):
        function = getattr(self._lib, name)

        def counted(*args):
            self.calls[name] = self.calls.get(name, 0) + 1
            return function(*args)
        return counted


def test_reading_every_field_lists_the_fields_once(tmp_path, source, monkeypatch):
    package = tmp_path / "p.vypak"
    with vypak.create(source, package, origin=False) as item:
        for i in range(200):
            item["f%03d" % i] = "v%d" % i
        item.save()
    counting = CountingLibrary(vypak._library())
    monkeypatch.setattr(vypak._native, "_lib", counting)
    with vypak.open(package) as item:
        assert len(dict(item)) == 200 and len(item) == 200 and "f007" in item
        assert counting.calls["VyPakGetItemFieldInfo"] == 1
        assert counting.calls["VyPakQueryItemValue"] == 200
        # Changes keep the index current without listing again.
        item["f007"] = b"now bytes"
        item["new"] = "added"
        item["a"] = "first"
        assert list(item)[:2] == ["a", "f000"] and len(item) == 202
        assert item["f007"] == b"now bytes" and item["new"] == "added"
        assert [info.name for info in item.field_info()] == list(item)
        assert dict(item) == {**{"f%03d" % i: "v%d" % i for i in range(200)},
                              "f007": b"now bytes", "new": "added", "a": "first"}
        assert counting.calls["VyPakGetItemFieldInfo"] == 2  # the explicit field_info()


WRITE_PAST_THE_LIMIT = """
import errno
import os
import signal
import stat
import sys
for make in (lambda: vypak.create("big.bin", "p.vypak"),
             lambda: vypak.create_from_bytes(open("big.bin", "rb").read(), "q.vypak"),
             lambda: vypak.create("big.bin", "old.vypak", overwrite=True)):
    try:
        make()
    except vypak.AccessError as e:
        print(e)
for readonly in (False, True):
    item = vypak.open("small.vypak", readonly=readonly)
    try:
        item.restore("restored")
    except vypak.AccessError as e:
        print(e)
print(sorted(os.listdir(".")))
"""


def test_a_write_that_fails_leaves_no_partial_file(tmp_path):
    (tmp_path / "big.bin").write_bytes(b"b" * 200_000)
    (tmp_path / "old.vypak").write_bytes(OLD)
    with vypak.create_from_bytes(b"s" * 150_000, tmp_path / "small.vypak") as item:
        item["k"] = "v"
        item.save()
    printed = run_in_child(WRITE_PAST_THE_LIMIT, tmp_path, file_size_limit=100_000).splitlines()
    assert printed[-1] == str(["big.bin", "old.vypak", "small.vypak"])
    assert (tmp_path / "old.vypak").read_bytes() == OLD
    assert len(printed) == 6
    for line, failed in zip(printed, ["p.vypak", "q.vypak", "old.vypak", "restored", "restored"]):
        assert "VYPAK_ACCESS_ERROR (7)" in line and failed in line, line
    for line in printed[:4]:
        assert "was refused for access, or a write to it or its size failed" in line, line
    assert "the package '" in printed[0] and "the destination 'restored'" in printed[3]
    assert "the destination 'restored' cannot be written: File too large" in printed[4]


@pytest.mark.parametrize("target", ["folder", "/dev/null"])
def test_overwrite_replaces_only_files(tmp_path, source, target):
    (tmp_path / "folder").mkdir()
    path = tmp_path / target
    with pytest.raises(vypak.FileError, match="the package '%s'" % path):
        vypak.create(source, path, overwrite=True)
    assert os.path.exists(path)


def create_big(folder):
    vypak.create(folder / "big.bin", folder / "p.vypak")


def restore_big(folder):
    with vypak.open(folder / "p.vypak", readonly=True) as item:
        item.restore(folder / "restored")


def unnamed_output_of(pid, folder):
    """The size of a file that process ``pid`` has open in ``folder`` without
    a name (Linux shows it as "#inode (deleted)"), or None."""
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return None
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith(str(folder) + "/#") and target.endswith(" (deleted)"):
                return os.stat("/proc/%d/fd/%s" % (pid, fd)).st_size
        except OSError:
            pass
    return None


@pytest.mark.skipif(not hasattr(os, "O_TMPFILE"), reason="unnamed files are Linux's")
@pytest.mark.parametrize("write", [create_big, restore_big], ids=["create", "restore"])
def test_a_process_killed_while_it_writes_leaves_nothing_behind(tmp_path, write):
    source = tmp_path / "big.bin"
    with open(source, "wb") as f:
        f.truncate(256 << 20)  # read back as zeros, written out whole
    if write is restore_big:
        vypak.create(source, tmp_path / "p.vypak").close()
    before = sorted(os.listdir(tmp_path))
    pid = os.fork()
    if pid == 0:
        try:
            write(tmp_path)
        finally:
            os._exit(0)
    try:
        while not unnamed_output_of(pid, tmp_path):
            assert os.waitpid(pid, os.WNOHANG) == (0, 0), "the write ended before it was seen"
    finally:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    assert sorted(os.listdir(tmp_path)) == before


FLUSHED = ("fsync", "file")


@pytest.mark.parametrize("unnamed", [True, False], ids=["unnamed", "named"])
@pytest.mark.parametrize("overwrite", [False, True], ids=["new", "overwrite"])
@pytest.mark.parametrize("write", ["create", "create_from_bytes", "restore", "restore read-only"])
def test_outputs_are_flushed_before_they_are_put_in_place_and_their_folder_after(
        tmp_path, source, monkeypatch, unnamed, overwrite, write):
    destination = tmp_path / ("restored" if write.startswith("restore") else "p.vypak")
    if write.startswith("restore"):
        make_package(tmp_path, source).close()
        item = vypak.open(tmp_path / "p.vypak", readonly=write.endswith("read-only"))
    if overwrite:
        destination.write_bytes(OLD)
    if not unnamed:
        monkeypatch.setattr(vypak._files, "_O_TMPFILE", 0)
    events = []
    for name in ("fsync", "link", "rename", "replace"):
        def record(*args, real=getattr(os, name), name=name, **kwargs):
            if name == "fsync":
                kind = "folder" if stat.S_ISDIR(os.fstat(args[0]).st_mode) else "file"
                events.append((name, kind))
            elif os.path.basename(os.fsdecode(args[1])) == destination.name:
                events.append(("in place", name))
            return real(*args, **kwargs)
        monkeypatch.setattr(os, name, record)
    if write == "create":
        vypak.create(source, destination, overwrite=overwrite).close()
    elif write == "create_from_bytes":
        vypak.create_from_bytes(b"set aside", destination, overwrite=overwrite).close()
    else:
        with item:
            item.restore(destination, overwrite=overwrite)
    monkeypatch.undo()
    placed = [n for n, event in enumerate(events) if event[0] == "in place"]
    assert len(placed) == 1, events
    assert FLUSHED in events[:placed[0]] and ("fsync", "folder") in events[placed[0]:], events
    assert leftovers(tmp_path) == []
    data = destination.read_bytes()
    assert (data == b"set aside") if write.startswith("restore") else vypak.is_package(destination)


@pytest.mark.parametrize("code", [errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL],
                         ids=["EOPNOTSUPP", "EISDIR", "EINVAL"])
def test_a_folder_without_unnamed_files_gets_a_named_temporary(tmp_path, source, monkeypatch,
                                                               code):
    real_open = os.open
    named = []

    def no_unnamed(path, flags, *args, **kwargs):
        if flags & getattr(os, "O_TMPFILE", 0) == getattr(os, "O_TMPFILE", -1):
            raise OSError(code, os.strerror(code), path)
        if ".vypak-tmp-" in os.fsdecode(path):
            named.append(path)
        return real_open(path, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", no_unnamed)
    with make_package(tmp_path, source) as item:
        item["k"] = "v"
        item.save()
        item.restore(tmp_path / "restored")
    monkeypatch.undo()
    assert len(named) == 2  # the package's and the restored file's
    assert (tmp_path / "restored").read_bytes() == b"set aside"
    assert leftovers(tmp_path) == []


def fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return tmp_path / "fifo"


def link_to(target):
    def make(tmp_path):
        path = tmp_path / "link"
        os.symlink(target(tmp_path) if callable(target) else target, path)
        return path
    return make


def folder(tmp_path):
    (tmp_path / "folder").mkdir()
    return tmp_path / "folder"


def unix_socket(tmp_path):
    import socket
    path = tmp_path / "socket"
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(str(path))
    return path


def kind_of(path):
    """What is at ``path``: the type bits of lstat, and of stat for a link."""
    mode = os.lstat(path).st_mode
    kind = stat.S_IFMT(mode)
    return (kind, stat.S_IFMT(os.stat(path).st_mode)) if stat.S_ISLNK(mode) else kind


# (what is at the destination, how it is made, what a restore with
# overwrite=True does: "written" into it, or refused with this error)
NOT_FILES = [
    ("named pipe", fifo, "written"),
    ("link to a named pipe", link_to(fifo), "written"),
    # Never /dev/null itself: a fault here would replace the link, not the device.
    ("link to /dev/null", link_to("/dev/null"), "written"),
    ("folder", folder, IsADirectoryError),
    ("link to a folder", link_to(folder), IsADirectoryError),
    ("socket", unix_socket, FileExistsError),
]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="named pipes and devices of POSIX")
@pytest.mark.parametrize("overwrite", [False, True], ids=["new", "overwrite"])
@pytest.mark.parametrize("what,make,outcome", NOT_FILES, ids=[n[0] for n in NOT_FILES])
def test_restore_writes_into_devices_and_pipes_and_replaces_no_other_non_file(
        tmp_path, opened, what, make, outcome, overwrite):
    destination = make(tmp_path)
    before = kind_of(destination)
    # A reader of the pipe that is already there, so the write does not wait
    # and a restore that wrongly replaces the pipe leaves it empty.
    reader = os.open(tmp_path / "fifo", os.O_RDONLY | os.O_NONBLOCK) if "pipe" in what else None
    try:
        if outcome == "written" and overwrite:
            opened.restore(destination, overwrite=True)
            if reader is not None:
                assert os.read(reader, 100) == b"set aside"
        else:
            error = FileExistsError if outcome == "written" else outcome
            with pytest.raises(error) as caught:
                opened.restore(destination, overwrite=overwrite)
            message = str(caught.value)
            assert isinstance(caught.value, vypak.FileError) and str(destination) in message
            # overwrite=True is advised only where it would help.
            assert ("overwrite=True to write into it" in message) == (outcome == "written")
            if outcome is IsADirectoryError:
                assert "is a folder" in message
    finally:
        if reader is not None:
            os.close(reader)
    assert kind_of(destination) == before
    assert leftovers(tmp_path) == []


# (what is at the package's path, how it is made, the error of a create onto it)
NOT_PACKAGES = [
    ("folder", folder, IsADirectoryError),
    ("link to a folder", link_to(folder), IsADirectoryError),
    ("named pipe", fifo, FileExistsError),
    ("link to /dev/null", link_to("/dev/null"), FileExistsError),
]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="named pipes and devices of POSIX")
@pytest.mark.parametrize("overwrite", [False, True], ids=["new", "overwrite"])
@pytest.mark.parametrize("what,make,error", NOT_PACKAGES, ids=[n[0] for n in NOT_PACKAGES])
def test_create_says_what_is_there_when_it_is_not_a_file(tmp_path, source, what, make, error,
                                                          overwrite):
    path = make(tmp_path)
    before = kind_of(path)
    with pytest.raises(error) as caught:
        vypak.create(source, path, overwrite=overwrite)
    message = str(caught.value)
    assert isinstance(caught.value, vypak.FileError) and "the package '%s'" % path in message
    assert "overwrite=True" not in message
    assert ("is a folder" in message) == (error is IsADirectoryError)
    assert kind_of(path) == before
    assert leftovers(tmp_path) == []


def proc_file(tmp_path):
    return "/proc/version"


def dev_null(tmp_path):
    return "/dev/null"


def empty_file(tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    return tmp_path / "empty"


def pipe_stream(tmp_path):
    read_end, write_end = os.pipe()
    os.write(write_end, b"through a pipe")
    os.close(write_end)
    return os.fdopen(read_end, "rb")


def read_proc_file():
    with open("/proc/version", "rb") as f:
        return f.read()


# (what the source is, how it is made, the raw file a create packages and
# the origin.kind it records, or the words that refuse it)
SOURCES = [
    ("a file of /proc, which the system says is empty", proc_file, read_proc_file, "file"),
    ("an empty file", empty_file, b"", "file"),
    ("a stream of a pipe", pipe_stream, b"through a pipe", "buffer"),
    ("a named pipe", fifo, "is a named pipe, not a file", None),
    ("a link to a named pipe", link_to(fifo), "is a named pipe, not a file", None),
    ("/dev/null", dev_null, "is a device, not a file", None),
    ("a socket", unix_socket, "is a socket, not a file", None),
]


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="files of /proc")
@pytest.mark.parametrize("what,make,outcome,kind", SOURCES, ids=[s[0] for s in SOURCES])
def test_create_reads_a_source_to_its_end_and_refuses_pipes_and_devices(tmp_path, what, make,
                                                                        outcome, kind):
    source = make(tmp_path)
    package = tmp_path / "p.vypak"
    if kind is None:
        with pytest.raises(vypak.FileError) as caught:
            vypak.create(source, package)
        assert isinstance(caught.value, OSError)
        assert "the source '%s' %s" % (source, outcome) in str(caught.value)
        assert not os.path.lexists(package)
    else:
        raw = outcome() if callable(outcome) else outcome
        with vypak.create(source, package) as item:
            assert item.raw_size == len(raw)
        with vypak.open(package, readonly=True) as item:
            assert item.raw_bytes() == raw and item.text("origin.kind") == kind
    assert leftovers(tmp_path) == []


ME = 0
# (case, mode and owner of the folder that holds the link, the link's
# owner, whether a link of the caller's own leads to it, refused)
LINKS = [
    ("another user's, in a shared folder", 0o1777, ME, NOBODY, False, True),
    ("another user's, in a folder its group may write", 0o775, ME, NOBODY, False, True),
    ("one's own, in a shared folder", 0o1777, ME, ME, False, False),
    ("the folder owner's, in a shared folder", 0o1777, NOBODY, NOBODY, False, False),
    ("another user's, in a folder only its owner writes", 0o755, ME, NOBODY, False, False),
    ("another user's, reached through one's own", 0o1777, ME, NOBODY, True, True),
]


@needs_root
@pytest.mark.parametrize("case,mode,folder_owner,owner,chained,refused", LINKS,
                         ids=[link[0] for link in LINKS])
def test_a_writable_item_follows_no_link_that_another_user_may_have_put_there(
        tmp_path, case, mode, folder_owner, owner, chained, refused):
    package = tmp_path / "real" / "p.vypak"
    package.parent.mkdir()
    stored = package_bytes(b"set aside", [(b"k", 1, b"v")])
    package.write_bytes(stored)
    shared = tmp_path / "shared"
    shared.mkdir()
    os.chown(shared, folder_owner, folder_owner)
    os.chmod(shared, mode)
    link = shared / "p.vypak"
    os.symlink(package, link)
    os.lchown(link, owner, owner)
    opened = link
    if chained:
        opened = tmp_path / "mine.vypak"
        os.symlink(link, opened)
    if refused:
        with pytest.raises(vypak.AccessError) as caught:
            vypak.open(opened)
        error = caught.value
        assert isinstance(error, PermissionError) and error.filename == opened
        assert "another user owns in a folder others may write" in str(error)
        assert package.read_bytes() == stored
        with vypak.open(opened, readonly=True) as item:  # reading it is no risk
            assert dict(item) == {"k": "v"}
    else:
        with vypak.open(opened) as item:
            item["k"] = "changed"
            item.save()
        with vypak.open(package, readonly=True) as item:
            assert dict(item) == {"k": "changed"}
