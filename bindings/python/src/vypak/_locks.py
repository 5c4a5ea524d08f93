"""Locks: the byte-range locks by which writers of a package take turns and
readers never see a save half done.

Two bytes far past any package's end are locked, so that programs that read
without locking are never refused: the SAVE byte, which the library holds
exclusively while it saves and every reader holds shared while it reads the
header and field area, and the SESSION byte, which a program that reads a
package, changes it and saves it holds exclusively from before the read
until after the save.  Locks belong to an open file description (Linux
F_OFD_SETLK, Windows LockFileEx on a handle), so two descriptors of one
process exclude each other as two processes do, and closing some other
descriptor of the file drops nothing.

Other POSIX systems have only locks that belong to the process and that the
closing of any descriptor of the file drops (the library closes its own
descriptors all the time).  There the policy is the library's and the
tool's: the SAVE byte is a record lock of the process, held by a reader for
the one read (as the library's open holds it for the one call), and no
SESSION lock is taken, since it would be dropped as soon as the library
closed its descriptor (a flock() instead would share one table with record
locks on some systems and stop the library's save in this very process).

A save that waits for readers holds a third byte, the GATE, exclusively;
every reader passes through it (takes it shared, lets go) before it waits
for the SAVE byte, so that reads one after another never keep a save out.

A file system without locks (ENOLCK, EINVAL, EOPNOTSUPP) is used unlocked."""

from __future__ import annotations

import errno
import os
import struct
import sys
import threading
import time
import weakref
from typing import Dict, Optional, Tuple

from ._format import SAVE_GATE_OFFSET as _GATE
from ._format import SAVE_LOCK_OFFSET as _SAVE
from ._format import SESSION_LOCK_OFFSET as _SESSION

# The errors of a file system or a system that has no such locks.
_UNSUPPORTED = {errno.ENOLCK, errno.EINVAL, errno.EOPNOTSUPP, getattr(errno, "ENOTSUP", -1)}
_BUSY = {errno.EAGAIN, errno.EACCES, getattr(errno, "EWOULDBLOCK", errno.EAGAIN)}
_POLL_FIRST = 0.001
_POLL_MOST = 0.05

if sys.platform == "win32":
    import ctypes
    import msvcrt
    from ctypes import wintypes

    class _Overlapped(ctypes.Structure):
        _fields_ = [("Internal", ctypes.c_void_p), ("InternalHigh", ctypes.c_void_p),
                    ("Offset", wintypes.DWORD), ("OffsetHigh", wintypes.DWORD),
                    ("hEvent", wintypes.HANDLE)]

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.LockFileEx.argtypes = [wintypes.HANDLE, wintypes.DWORD, wintypes.DWORD,
                                     wintypes.DWORD, wintypes.DWORD, ctypes.POINTER(_Overlapped)]
    _kernel32.LockFileEx.restype = wintypes.BOOL
    _kernel32.UnlockFileEx.argtypes = [wintypes.HANDLE, wintypes.DWORD, wintypes.DWORD,
                                       wintypes.DWORD, ctypes.POINTER(_Overlapped)]
    _kernel32.UnlockFileEx.restype = wintypes.BOOL
    _LOCKFILE_FAIL_IMMEDIATELY = 0x1
    _LOCKFILE_EXCLUSIVE_LOCK = 0x2
    _ERROR_LOCK_VIOLATION = 33
    _ERROR_IO_PENDING = 997
    # ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER
    _WINDOWS_UNSUPPORTED = {1, 50, 87}

    def _overlapped(offset: int) -> _Overlapped:
        return _Overlapped(None, None, offset & 0xFFFFFFFF, offset >> 32, None)

    def _try_lock(fd: int, offset: int, exclusive: bool, block: bool) -> Optional[bool]:
        flags = (_LOCKFILE_EXCLUSIVE_LOCK if exclusive else 0) | (
            0 if block else _LOCKFILE_FAIL_IMMEDIATELY)
        overlapped = _overlapped(offset)
        if _kernel32.LockFileEx(msvcrt.get_osfhandle(fd), flags, 0, 1, 0,
                                ctypes.byref(overlapped)):
            return True
        code = ctypes.get_last_error()
        if code in (_ERROR_LOCK_VIOLATION, _ERROR_IO_PENDING):
            return False
        if code in _WINDOWS_UNSUPPORTED:
            return None
        raise ctypes.WinError(code)

    def _unlock(fd: int, offset: int) -> None:
        overlapped = _overlapped(offset)
        _kernel32.UnlockFileEx(msvcrt.get_osfhandle(fd), 0, 1, 0, ctypes.byref(overlapped))

    _BYTE_RANGE = True
else:
    import fcntl

    _OFD_SETLK: Optional[int] = getattr(fcntl, "F_OFD_SETLK", None)
    _OFD_SETLKW: Optional[int] = getattr(fcntl, "F_OFD_SETLKW", None)
    # Locks of the open file description; without them, record locks of the
    # process, which only the SAVE byte's short holds use (see above).
    # struct flock: l_type, l_whence, l_start, l_len, l_pid (0 for these
    # locks), padded to the alignment of its 64-bit members as C pads it.
    _FLOCK = "@hhqqi0q"
    _BYTE_RANGE = _OFD_SETLK is not None and _OFD_SETLKW is not None

    def _flock(type_: int, offset: int) -> bytes:
        return struct.pack(_FLOCK, type_, os.SEEK_SET, offset, 1, 0)

    def _try_lock(fd: int, offset: int, exclusive: bool, block: bool) -> Optional[bool]:
        """True when the lock is held, False when another holds it, None when
        the file system has no locks."""
        if _BYTE_RANGE:
            assert _OFD_SETLK is not None and _OFD_SETLKW is not None
            command = _OFD_SETLKW if block else _OFD_SETLK
        else:
            command = fcntl.F_SETLKW if block else fcntl.F_SETLK
        try:
            fcntl.fcntl(fd, command, _flock(fcntl.F_WRLCK if exclusive else fcntl.F_RDLCK, offset))
        except OSError as e:
            if e.errno in _BUSY and not block:
                return False
            if e.errno in _UNSUPPORTED:
                return None
            raise
        return True

    def _unlock(fd: int, offset: int) -> None:
        command = _OFD_SETLK if _BYTE_RANGE else fcntl.F_SETLK
        assert command is not None
        fcntl.fcntl(fd, command, _flock(fcntl.F_UNLCK, offset))


def _lock(fd: int, offset: int, exclusive: bool, wait: Optional[float]) -> Optional[bool]:
    """Locks byte ``offset`` of ``fd``'s file, shared or exclusive, waiting
    as long as it takes (``wait`` None) or at most ``wait`` seconds.  True
    when it is held, False when ``wait`` ran out, None when the file system
    has no locks."""
    if wait is None:
        return _try_lock(fd, offset, exclusive, True)
    # A bounded wait asks again and again, as the systems wait either for
    # ever or not at all.
    deadline = time.monotonic() + wait
    pause = _POLL_FIRST
    while True:
        held = _try_lock(fd, offset, exclusive, False)
        left = deadline - time.monotonic()
        if held is not False or left <= 0:
            return held
        time.sleep(min(pause, left))
        pause = min(pause * 2, _POLL_MOST)


def _read_lock(fd: int) -> bool:
    """Holds the SAVE byte shared on ``fd``, waiting for a save under way to
    end; True when it is held (and is to be released by :func:`_read_unlock`
    or by closing ``fd``).  It first passes through the GATE byte, as the
    library's readers do, so that it waits behind a save that waits."""
    if _lock(fd, _GATE, False, None):
        _unlock(fd, _GATE)
    return bool(_lock(fd, _SAVE, False, None))


def _read_unlock(fd: int) -> None:
    _unlock(fd, _SAVE)


class _Session:
    """The SESSION lock held on a descriptor of its own, from before a
    writable item reads the package until the item is released.

    A session of a file that this thread holds already would wait for itself,
    so it is refused at once.  A forked child closes the descriptors of the
    sessions it inherited without unlocking them, which would unlock them for
    the parent too."""

    _held: Dict[Tuple[int, int, int], int] = {}  # (device, inode, thread): sessions
    _held_lock = threading.Lock()
    _live: "weakref.WeakSet[_Session]" = weakref.WeakSet()

    def __init__(self, fd: int) -> None:
        self.fd = fd
        self.locked = False
        self._key: Optional[Tuple[int, int, int]] = None

    def acquire(self, wait: Optional[float]) -> str:
        """Takes the lock: "held" when it is held (or the file system has no
        locks), "own" when this thread holds a session of the file already,
        "busy" when ``wait`` seconds ran out."""
        if not _BYTE_RANGE:
            return "held"  # no lock that would outlive the library's own descriptors
        status = os.fstat(self.fd)
        key = (status.st_dev, status.st_ino, threading.get_ident())
        with self._held_lock:
            if self._held.get(key):
                return "own"
        held = _lock(self.fd, _SESSION, True, wait)
        if held is False:
            return "busy"
        if held is None:
            return "held"  # a file system without locks: nothing to wait for
        self.locked = True
        with self._held_lock:
            self._held[key] = self._held.get(key, 0) + 1
            self._key = key
            _Session._live.add(self)
        return "held"

    def save_lock_held(self) -> bool:
        """Whether others (readers, or a save of another program) hold the
        SAVE byte: tried for exclusively on this descriptor and let go of at
        once.  False without a session lock, which there is nothing to ask
        with."""
        if not self.locked:
            return False
        try:
            held = _try_lock(self.fd, _SAVE, True, False)
            if held:
                _unlock(self.fd, _SAVE)
        except OSError:
            return False
        return held is False

    def release(self) -> None:
        """Unlocks and closes the descriptor; calling it again does nothing."""
        fd, self.fd = self.fd, -1
        if fd < 0:
            return
        with self._held_lock:
            key, self._key = self._key, None
            if key is not None:
                left = self._held.get(key, 0) - 1
                if left > 0:
                    self._held[key] = left
                else:
                    self._held.pop(key, None)
            _Session._live.discard(self)
        try:
            if self.locked:
                # Closing drops the lock too; unlocking first lets a waiter
                # in even while a forked child still holds the descriptor.
                _unlock(fd, _SESSION)
        except OSError:
            pass
        finally:
            self.locked = False
            os.close(fd)

    @classmethod
    def _forget_after_fork(cls) -> None:
        for session in list(cls._live):
            fd, session.fd, session.locked, session._key = session.fd, -1, False, None
            if fd >= 0:
                try:
                    os.close(fd)
                except OSError:
                    pass
        cls._held.clear()
        cls._live = weakref.WeakSet()
        cls._held_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_Session._forget_after_fork)
