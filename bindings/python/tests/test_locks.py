"""One writer at a time: writable items hold their package's session lock,
so concurrent read-change-save sessions lose no update, and read-only
readers wait for a save under way."""
import errno
import fcntl
import multiprocessing
import os
import signal
import struct
import threading
import time

import pytest

import vypak
from support import package_bytes

SESSION = (1 << 62) + 1
SAVE = 1 << 62
GATE = (1 << 62) + 2
fork = multiprocessing.get_context("fork")
pytestmark = pytest.mark.skipif(not hasattr(fcntl, "F_OFD_SETLKW"),
                                reason="locks of the open file description are Linux's")


@pytest.fixture
def package(tmp_path):
    path = tmp_path / "p.vypak"
    path.write_bytes(package_bytes(b"set aside", [(b"count", 1, b"0")]))
    return path


def add_fields(path, who, rounds):
    """Sessions in a loop: each reads the package, adds a field of its own
    and counts itself in a field every session changes."""
    for n in range(rounds):
        with vypak.open(path) as item:
            item["%s-%d" % (who, n)] = "x"
            item["count"] = str(int(item["count"]) + 1)
            item.save()


def in_a_process(path, who, rounds):
    return fork.Process(target=add_fields, args=(path, who, rounds))


def in_a_thread(path, who, rounds):
    return threading.Thread(target=add_fields, args=(path, who, rounds))


@pytest.mark.parametrize("start", [in_a_process, in_a_thread], ids=["processes", "threads"])
def test_concurrent_sessions_lose_no_update(package, start):
    writers, rounds = 4, 25
    runners = [start(package, "w%d" % w, rounds) for w in range(writers)]
    for runner in runners:
        runner.start()
    for runner in runners:
        runner.join(120)
        assert getattr(runner, "exitcode", 0) == 0
    with vypak.open(package, readonly=True) as item:
        fields = dict(item)
    assert fields.pop("count") == str(writers * rounds)
    assert fields == {"w%d-%d" % (w, n): "x" for w in range(writers) for n in range(rounds)}


def hold_open(path, ready, done):
    with vypak.open(path):
        ready.set()
        done.wait(60)


def hold_created(path, ready, done):
    os.unlink(path)
    with vypak.create_from_bytes(b"set aside", path, origin=False) as item:
        item["count"] = "0"
        item.save()
        ready.set()
        done.wait(60)


@pytest.mark.parametrize("runner", [fork.Process, threading.Thread], ids=["process", "thread"])
@pytest.mark.parametrize("hold", [hold_open, hold_created], ids=["opened", "created"])
def test_a_bounded_wait_gives_up_while_another_writer_holds_the_package(package, runner, hold):
    ready, done = (fork.Event(), fork.Event()) if runner is fork.Process else (
        threading.Event(), threading.Event())
    holder = runner(target=hold, args=(package, ready, done))
    holder.start()
    try:
        assert ready.wait(60)
        began = time.monotonic()
        with pytest.raises(vypak.LockedError) as caught:
            vypak.open(package, wait=0.2)
        assert time.monotonic() - began >= 0.2
        error = caught.value
        assert isinstance(error, TimeoutError) and isinstance(error, vypak.VyPakError)
        assert error.errno == errno.ETIMEDOUT and error.filename == package
        assert str(package) in str(error) and "another writer" in str(error)
        # Readers are not writers: they go on.
        with vypak.open(package, readonly=True) as item:
            assert dict(item) == {"count": "0"}
    finally:
        done.set()
        holder.join(60)
    with vypak.open(package, wait=5) as item:
        assert dict(item) == {"count": "0"}


def test_a_second_writable_item_in_the_same_thread_is_refused_at_once(package):
    with vypak.open(package) as first:
        for wait in (None, 5):
            began = time.monotonic()
            with pytest.raises(vypak.LockedError) as caught:
                vypak.open(package, wait=wait)
            assert time.monotonic() - began < 5
            assert caught.value.errno == errno.EDEADLK
        first["count"] = "1"
        first.save()
    with vypak.open(package, wait=0) as second:
        assert second["count"] == "1"


@pytest.mark.parametrize("wait", [-1, float("nan")])
def test_a_wait_is_a_number_of_seconds(package, wait):
    with pytest.raises(ValueError):
        vypak.open(package, wait=wait)


def test_a_forked_child_does_not_keep_its_parent_s_lock(package):
    read_end, write_end = os.pipe()
    parent = os.fork()
    if parent == 0:  # holds a writable item, forks a child that outlives it
        try:
            item = vypak.open(package)
            child = os.fork()
            if child == 0:
                os.close(write_end)
                time.sleep(60)
                os._exit(0)
            os.write(write_end, b"%d" % child)
            os.close(write_end)
            time.sleep(60)
            item.close()
        finally:
            os._exit(1)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        child = int(pipe.read())
    try:
        with pytest.raises(vypak.LockedError):
            vypak.open(package, wait=0)
        os.kill(parent, signal.SIGKILL)
        os.waitpid(parent, 0)
        # The child still runs, and holds no lock of its parent's.
        with vypak.open(package, wait=5) as item:
            assert item["count"] == "0"
    finally:
        os.kill(child, signal.SIGKILL)


def lock(fd, kind, offset, wait=True):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLKW if wait else fcntl.F_OFD_SETLK,
                struct.pack("@hhqqi0q", kind, os.SEEK_SET, offset, 1, 0))


def assert_a_reader_waits_until_unlocked(package, fd, byte):
    """A read-only open of ``package`` waits while ``fd`` holds ``byte``
    exclusively, and reads the package once ``fd`` lets go of it."""
    read = []
    reader = threading.Thread(target=lambda: read.append(
        dict(vypak.open(package, readonly=True))))
    reader.start()
    reader.join(0.3)
    assert reader.is_alive() and not read
    lock(fd, fcntl.F_UNLCK, byte)
    reader.join(60)
    assert read == [{"count": "0"}]


# A save under way holds the SAVE byte; one that waits for readers holds the
# GATE byte, so that readers that come later queue behind it.
@pytest.mark.parametrize("byte", [SAVE, GATE], ids=["save under way", "save waiting"])
def test_a_reader_waits_for_a_save_under_way(package, byte):
    fd = os.open(package, os.O_RDWR)
    try:
        lock(fd, fcntl.F_WRLCK, byte)  # as the library's save holds it
        assert_a_reader_waits_until_unlocked(package, fd, byte)
    finally:
        os.close(fd)


def test_a_writable_item_holds_the_session_byte_until_released(package):
    fd = os.open(package, os.O_RDWR)
    try:
        item = vypak.open(package)
        with pytest.raises(OSError) as caught:
            lock(fd, fcntl.F_WRLCK, SESSION, wait=False)
        assert caught.value.errno in (errno.EAGAIN, errno.EACCES)
        # Saving goes on under the session: the save lock is another byte.
        item["count"] = "1"
        item.save()
        lock(fd, fcntl.F_RDLCK, SAVE, wait=False)
        lock(fd, fcntl.F_UNLCK, SAVE)
        item.close()
        lock(fd, fcntl.F_WRLCK, SESSION, wait=False)
    finally:
        os.close(fd)


@pytest.mark.parametrize("ofd", [True, False], ids=["description locks", "process locks only"])
def test_the_lock_policy_is_the_library_s(package, monkeypatch, ofd):
    """Where the system has only the process's own record locks, a reader
    still waits for a save under way (a record lock of the SAVE byte for its
    one read, as the library's open takes it), and a writable item takes no
    SESSION lock, as the tool takes none: one that the library's own
    descriptors would drop at once."""
    from vypak import _locks
    monkeypatch.setattr(_locks, "_BYTE_RANGE", ofd)
    fd = os.open(package, os.O_RDWR)
    try:
        lock(fd, fcntl.F_WRLCK, SAVE)
        assert_a_reader_waits_until_unlocked(package, fd, SAVE)
        with vypak.open(package) as item:
            if ofd:
                with pytest.raises(OSError):
                    lock(fd, fcntl.F_WRLCK, SESSION, wait=False)
            else:
                lock(fd, fcntl.F_WRLCK, SESSION, wait=False)
                lock(fd, fcntl.F_UNLCK, SESSION)
            item["count"] = "1"
            item.save()
    finally:
        os.close(fd)


def test_a_save_gives_up_on_a_reader_that_keeps_the_save_lock(package):
    """A reader that may only read holds the SAVE byte shared: the library's
    save waits for it only so long and writes nothing, which the module
    tells as LockedError; the item keeps its change and saves later."""
    before = package.read_bytes()
    with vypak.open(package) as item:
        item["verdict"] = "clean"
        reader = os.open(package, os.O_RDONLY)
        try:
            fcntl.fcntl(reader, fcntl.F_OFD_SETLK,
                        struct.pack("@hhqqi0q", fcntl.F_RDLCK, os.SEEK_SET, SAVE, 1, 0))
            with pytest.raises(vypak.LockedError) as caught:
                item.save()
        finally:
            os.close(reader)
        error = caught.value
        assert error.status == 7 and error.errno == errno.ETIMEDOUT
        assert error.function == "VyPakSaveItem" and "reading it" in str(error)
        assert package.read_bytes() == before
        item.save()
    with vypak.open(package, readonly=True) as item:
        assert item["verdict"] == "clean"
