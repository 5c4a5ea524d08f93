"""The exceptions: one subclass of :class:`VyPakError` for each failure status
of the library, and the table from statuses to them."""

from __future__ import annotations

import contextlib
import errno
import io
import os
import threading
from typing import Dict, Iterator, Optional, Tuple, Type

from ._strings import AnyPath, Name, _decode, _encode, _show_path

_OK = 0
_OUT_OF_MEMORY = 3
_INVALID_ARG = 4
_BUFFER_TOO_SMALL = 5
_INVALID_PACKAGE = 9


class VyPakError(Exception):
    """A call into the library answered with a failure status.

    ``status`` is the library's number, ``function`` the library call, ``path``
    the package and ``field`` the field name the call was about (or None);
    ``other`` is the call's second file, as ("source", path) or
    ("destination", path), or None.  ``failed`` is the file that failed, as
    (role, path), where role is "package", "source" or "destination".
    ``reason`` is what went wrong, in the words of the vypak tool's messages
    where it has them ("not a package", "damaged: the raw file area holds
    1984 of 5000 bytes"), or None when only the status tells.
    """

    status: Optional[int] = None
    status_name = "VYPAK_UNKNOWN_STATUS"
    description = "the library answered with a status it does not document"
    # What befell the file named as the one that failed, when no reason is known.
    failed_description = "failed"

    def __init__(self, status: Optional[int] = None, function: Optional[str] = None,
                 path: Optional[AnyPath] = None, field: Optional[Name] = None,
                 other: Optional[Tuple[str, AnyPath]] = None, *,
                 failed: Optional[Tuple[str, AnyPath]] = None, reason: Optional[str] = None,
                 hint: Optional[str] = None) -> None:
        if status is not None:
            self.status = status
        self.function = function
        self.path = path
        self.field = field
        self.other = other
        self.failed = failed
        self.reason = reason
        message = "%s (%s)" % (self.status_name, self.status) if self.status is not None else ""
        if function:
            message += " from " + function
        if path is not None:
            message += " for '%s'" % _show_path(path)
        if field is not None:
            message += ", field '%s'" % _decode(_encode(field))
        message = message.strip()
        if failed is not None:
            detail = "the %s '%s' %s" % (failed[0], _show_path(failed[1]),
                                         reason or self.failed_description)
        else:
            detail = reason or self.description
        message = message + ": " + detail if message else detail
        if hint:
            message += "; " + hint
        super().__init__(message)

    def __str__(self) -> str:
        # KeyError, a base of NoSuchFieldError, would quote the message.
        return str(self.args[0])


def _status_error(name: str, status: int, status_name: str, description: str,
                  *also: Type[BaseException], failed: Optional[str] = None) -> Type[VyPakError]:
    """The VyPakError subclass for one failure status; it is also each built-in
    exception in ``also``, so that callers may catch that instead."""
    return type(name, (VyPakError,) + also, {
        "__module__": __name__, "status": status, "status_name": status_name,
        "description": description, "failed_description": failed or "failed"})


FileError = _status_error(
    "FileError", 1, "VYPAK_FILE_ERROR", "a file could not be opened, read or created",
    failed="could not be opened, read or created")
OpenError = _status_error(
    "OpenError", 2, "VYPAK_OPEN_ERROR", "the package could not be opened",
    failed="could not be opened")
OutOfMemoryError = _status_error(
    "OutOfMemoryError", 3, "VYPAK_OUT_OF_MEMORY", "the library ran out of memory", MemoryError)
InvalidArgumentError = _status_error(
    "InvalidArgumentError", 4, "VYPAK_INVALID_ARG",
    "the library refused the request as invalid", ValueError)
BufferTooSmallError = _status_error(
    "BufferTooSmallError", 5, "VYPAK_BUFFER_TOO_SMALL", "a buffer was too small")
DiskFullError = _status_error(
    "DiskFullError", 6, "VYPAK_DISK_FULL", "a write failed for lack of space",
    failed="could not be written for lack of space")
AccessError = _status_error(
    "AccessError", 7, "VYPAK_ACCESS_ERROR",
    "access was denied, or a write or the file's size failed",
    failed="was refused for access, or a write to it or its size failed")
NoSuchFieldError = _status_error(
    "NoSuchFieldError", 8, "VYPAK_NO_SUCH_FIELD", "the item has no field of that name", KeyError)
InvalidPackageError = _status_error(
    "InvalidPackageError", 9, "VYPAK_INVALID_PACKAGE",
    "not a package, or a damaged one")
TypeMismatchError = _status_error(
    "TypeMismatchError", 10, "VYPAK_TYPE_MISMATCH",
    "the field's type differs from the type asked for", TypeError)


@contextlib.contextmanager
def _memory_for(function: Optional[str], path: Optional[AnyPath],
                field: Optional[Name] = None) -> Iterator[None]:
    """Raises :class:`OutOfMemoryError` for memory that the block does not
    get (a value or a raw file that the file holds but memory does not), as
    the library answers it, in place of a bare MemoryError."""
    try:
        yield
    except OutOfMemoryError:
        raise
    except MemoryError:
        raise OutOfMemoryError(_OUT_OF_MEMORY, function, path, field) from None


class ReadOnlyError(VyPakError, io.UnsupportedOperation):
    """A change or a save was asked of an item opened with ``readonly=True``."""

    failed_description = "was opened read-only, so it cannot be changed or saved"


class EmptyPackageError(VyPakError, ValueError):
    """An item made from an empty file was saved or closed without a field.

    Such a package is 16 bytes long and cannot be read back, so the module
    removes the file it made; the item is released."""

    failed_description = ("holds an empty file and no field, which cannot be read back as a "
                          "package; it was removed (set a field before saving)")


class LockedError(VyPakError, TimeoutError):
    """A writable item was not had because another writer holds the package:
    a writable item (of this process or another) or the vypak tool's ``set``
    kept it longer than ``open(path, wait=...)`` allowed, or the calling
    thread holds a writable item of the same file already, which it would
    wait for forever.  ``errno`` is ETIMEDOUT for the first and EDEADLK for
    the second; nothing was opened.

    :meth:`Item.save` raises it too (``errno`` ETIMEDOUT, ``status`` 7, the
    library's status for a lock conflict) when other programs held the
    package's save lock for the 5 seconds the library's save waits for
    them: readers of the package, or a save of another program.  Nothing
    was written; the item keeps its changes and may be saved again."""

    failed_description = "is held by another writer"


def _locked_error(path: AnyPath, wait: Optional[float], own: bool) -> LockedError:
    if own:
        code, reason = errno.EDEADLK, (
            "is held by a writable item that this thread has open: the thread would wait "
            "for itself")
    else:
        code, reason = errno.ETIMEDOUT, (
            "is held by another writer (a writable item or 'vypak set'), still after %g s"
            % (wait or 0))
    # Named once, as the file that failed, as ReadOnlyError names it.
    error = LockedError(failed=("package", path), reason=reason,
                        hint=None if own else "pass a longer wait, or wait=None to wait as "
                        "long as it takes")
    error.function = "open"
    error.path = path
    error.errno = code
    error.strerror = os.strerror(code)
    error.filename = path
    return error


def _readers_error(path: AnyPath) -> LockedError:
    """The library's save gave up on others that held the save lock."""
    code = errno.ETIMEDOUT
    error = LockedError(failed=("package", path),
                        reason="is held by other programs reading it (or saving it), still "
                        "after the 5 s a save waits for them; nothing was saved",
                        hint="save again later: the item keeps its changes")
    error.function = "VyPakSaveItem"
    error.path = path
    error.status = 7
    error.errno = code
    error.strerror = os.strerror(code)
    error.filename = path
    return error


_EXCEPTIONS: Dict[int, Type[VyPakError]] = {cls.status: cls for cls in (  # type: ignore[misc]
    FileError, OpenError, OutOfMemoryError, InvalidArgumentError, BufferTooSmallError,
    DiskFullError, AccessError, NoSuchFieldError, InvalidPackageError, TypeMismatchError)}

_FLAVOURED: Dict[Tuple[Type[VyPakError], Type[OSError]], Type[VyPakError]] = {}
_FLAVOURED_LOCK = threading.Lock()


def _flavoured(cls: Type[VyPakError], os_class: Type[OSError]) -> Type[VyPakError]:
    """``cls`` that is also the built-in ``os_class`` (FileNotFoundError, ...)."""
    if issubclass(cls, os_class):
        return cls
    with _FLAVOURED_LOCK:
        made = _FLAVOURED.get((cls, os_class))
        if made is None:
            made = type(cls.__name__, (cls, os_class), {
                "__module__": __name__, "__doc__": cls.__doc__})
            _FLAVOURED[(cls, os_class)] = made
        return made


def exception_for(status: int, function: Optional[str] = None, path: Optional[AnyPath] = None,
                  field: Optional[Name] = None,
                  other: Optional[Tuple[str, AnyPath]] = None) -> VyPakError:
    """The exception for a failure status (VyPakError itself for an unknown one)."""
    return _EXCEPTIONS.get(status, VyPakError)(status, function, path, field, other)


def _os_failure(cls: Type[VyPakError], status: Optional[int], function: Optional[str],
                path: Optional[AnyPath], failed: Tuple[str, AnyPath], error: OSError,
                what: str, hint: Optional[str] = None,
                other: Optional[Tuple[str, AnyPath]] = None) -> VyPakError:
    """``cls`` for a file that failed with ``error``, also of ``error``'s class."""
    reason = what if isinstance(error, FileExistsError) else "%s: %s" % (
        what, error.strerror or error)
    made = _flavoured(cls, type(error))(status, function, path, other=other, failed=failed,
                                        reason=reason, hint=hint)
    assert isinstance(made, OSError)
    made.errno = error.errno
    made.strerror = error.strerror
    made.filename = failed[1]
    return made
