"""The module functions: opening, creating and recognising packages, and
listing those of a folder."""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

from ._files import (_O_BINARY, _O_CLOEXEC, _claim, _exists_error, _flush_output, _io_failure,
                     _is_temporary_name, _move_into_place, _Output, _probe, _raise_status,
                     _refuse_to_replace, _same_file, _temporary_beside)
from ._locks import _Session
from ._native import _library
from ._reader import _read_package
from ._strings import AnyPath, BytesLike, StrPath, _encode_path, _u32
from .errors import _INVALID_ARG, _OK, InvalidArgumentError, _locked_error
from .item import Item, _raw_size_of


def open(path: AnyPath, *, readonly: bool = False, wait: Optional[float] = None) -> Item:
    """Opens a package as an :class:`Item` (a context manager that releases it).

    The library opens a package for reading and writing, so a package that
    may only be read raises :class:`AccessError` (also a PermissionError).
    With ``readonly=True`` the package is read by this module's own reader,
    which only needs read access and gives the same fields and the same
    errors for a damaged package; the item's fields and raw file can be
    read and restored, and :meth:`Item.set` and :meth:`Item.save` raise
    :class:`ReadOnlyError`.

    One writer at a time: a writable item holds the package's session lock
    from before it reads the package until it is released, so another
    writable item of the same file (in this process or another, or the tool's
    ``vypak set``) is only had once the first is released, and reads what
    the first saved.  ``wait`` is how long to wait for that, in seconds: None
    waits as long as it takes, a number gives up after it with
    :class:`LockedError` (also a TimeoutError), 0 tries once.  A thread that
    holds a writable item of a file and opens another of it would wait for
    itself, so that raises :class:`LockedError` at once.  A read-only item
    takes no session lock and never waits for one; it waits only while a save
    is being written, and then reads the package as that save left it.
    On a file system without locks, items are opened unlocked.  On Windows,
    a package with a writable item cannot be replaced or removed until the
    item is released; on POSIX systems other than Linux, the lock excludes
    other writable items of this module but not the tool's ``vypak set``."""
    encoded = _encode_path(path)
    if wait is not None and not wait >= 0:
        raise ValueError("wait is a number of seconds, 0 or more, or None")
    if readonly:
        if len(encoded) >= 260:
            raise InvalidArgumentError(_INVALID_ARG, "open", path,
                                       reason="package paths hold at most 259 bytes")
        return Item(None, path, package=_read_package(path))
    session = _session_of(path, wait)
    handle = ctypes.c_void_p()
    try:
        status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
        if status != _OK:
            hint = None
            if status == 7 and _probe(path, "read") is None:
                hint = "vypak.open(path, readonly=True) reads a package that may not be written"
            _raise_status(status, "VyPakOpenItem", path, [("package", path, "update")],
                          hint=hint)
        if session is None:
            # The library opened what this module could not: it changed meanwhile.
            _library().VyPakReleaseItem(handle)
            handle = ctypes.c_void_p()
            session = _session_of(path, wait, must=True)
            status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
            if status != _OK:
                _raise_status(status, "VyPakOpenItem", path, [("package", path, "update")])
    except BaseException:
        if session is not None:
            session.release()
        raise
    return Item(handle, path, session=session)


def _session_of(path: AnyPath, wait: Optional[float], must: bool = False) -> Optional[_Session]:
    """The session lock of the package at ``path``, on a descriptor of its
    own.  None when the file cannot be opened for update, which the library's
    open then reports as it does (or, with ``must``, the error itself)."""
    try:
        fd = os.open(path, os.O_RDWR | getattr(os, "O_NONBLOCK", 0) | _O_BINARY | _O_CLOEXEC)
    except OSError as e:
        if not must:
            return None
        raise _io_failure(e, "VyPakOpenItem", path, "package", path,
                          "cannot be opened for update") from None
    session = _Session(fd)
    try:
        outcome = session.acquire(wait)
        if outcome != "held":
            raise _locked_error(path, wait, own=outcome == "own")
    except BaseException:
        session.release()
        raise
    return session


_CreateCall = Callable[[Any, bytes], int]


def _new_handle(call: _CreateCall, path: bytes) -> Tuple[int, ctypes.c_void_p]:
    handle = ctypes.c_void_p()
    return call(ctypes.byref(handle), path), handle


def _create(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
            files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
            other: Optional[Tuple[str, AnyPath]] = None) -> Item:
    """Makes a package with ``call(out, path)`` into a new file of its own
    (see :func:`_temporary_beside`), flushes it and puts it in place once it
    is whole, then opens it there as the new item, which holds its session
    lock from before the package appears.  A failure leaves ``package`` as it
    was."""
    encoded = _encode_path(package)
    if len(encoded) >= 260:
        raise InvalidArgumentError(_INVALID_ARG, function, package,
                                   reason="package paths hold at most 259 bytes")
    if overwrite:
        _refuse_to_replace(function, package, other)
    elif os.path.lexists(package):
        raise _exists_error(function, package, "package", package, other)
    try:
        output = _temporary_beside(package)
    except OSError as e:
        raise _io_failure(e, function, package, "package", package,
                          "cannot be created in its folder") from None
    encoded_temporary = _encode_path(output)
    if len(encoded_temporary) >= 260:
        # No room for a temporary name: the package is written in place.
        output.discard()
        return _create_in_place(function, package, overwrite, call, files, fallback, other)
    handle = ctypes.c_void_p()
    session: Optional[_Session] = None
    try:
        status, handle = _new_handle(call, encoded_temporary)
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        raw_size = _raw_size_of(handle, package)
        _library().VyPakReleaseItem(handle)
        handle = ctypes.c_void_p()
        _flush_output(output, function, package, "package", package)
        if sys.platform != "win32":
            # Locked before it is in place, so no other writer comes first;
            # Windows renames no file that is open, so it locks it after.
            session = _Session(os.dup(output.fd))
            session.acquire(None)
        try:
            _move_into_place(output, package, overwrite)
        except FileExistsError:
            raise _exists_error(function, package, "package", package, other) from None
        except OSError as e:
            raise _io_failure(e, function, package, "package", package,
                              "cannot be put in place") from None
        if session is None:
            session = _session_of(package, None)
    except BaseException:
        if handle:
            _library().VyPakReleaseItem(handle)
        if session is not None:
            session.release()
        raise
    finally:
        output.discard()
    return _item_in_place(function, package, encoded, raw_size, session)


def _undo_in_place(handle: ctypes.c_void_p, package: AnyPath, made: os.stat_result) -> None:
    """After a failure: releases ``handle`` if it holds an item, and removes
    the file at ``package`` if it is still the one this call made."""
    if handle:
        _library().VyPakReleaseItem(handle)
    try:
        if os.path.samestat(os.stat(package), made):
            os.unlink(package)
    except OSError:
        pass


def _item_in_place(function: str, package: AnyPath, encoded: bytes, raw_size: int,
                   session: Optional[_Session]) -> Item:
    """The item of a package just put in place, holding ``session``.  One
    with a raw file is opened; the 16-byte package of an empty file is not a
    package yet, so its item comes from packaging an empty file of this
    module's own over it, which writes the same 16 bytes."""
    handle = ctypes.c_void_p()
    empty: Optional[_Output] = None
    try:
        made = os.stat(package)
        try:
            if raw_size:
                status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
            else:
                empty = _temporary_beside(package)
                status = _library().VyPakCreateFile(ctypes.byref(handle), _encode_path(empty),
                                                    encoded)
            if status != _OK:
                _raise_status(status, function, package, [("package", package, "update")],
                              {7: 0})
            item = Item(handle, package, raw_size=raw_size, made=None if raw_size else made,
                        session=session)
        except BaseException:
            _undo_in_place(handle, package, made)
            raise
        finally:
            if empty is not None:
                empty.discard()
    except BaseException:
        if session is not None:
            session.release()
        raise
    return item


def _create_in_place(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
                     files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
                     other: Optional[Tuple[str, AnyPath]] = None) -> Item:
    """Makes a package with ``call(out, path)`` straight into a new file
    under its own name; a failure removes it."""
    made = _claim(function, package, overwrite, other)
    handle = ctypes.c_void_p()
    session: Optional[_Session] = None
    try:
        session = _session_of(package, None)
        status, handle = _new_handle(call, _encode_path(package))
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        item = Item(handle, package, session=session)
        handle = ctypes.c_void_p()
        session = None
        if item._raw_file_size() == 0:
            item._unreadable = made
        return item
    except BaseException:
        if session is not None:
            session.release()
        _undo_in_place(handle, package, made)
        raise


def create(source: AnyPath, package: AnyPath, *, overwrite: bool = False) -> Item:
    """Packages the file ``source`` as ``package`` and returns its :class:`Item`.

    The package is written into a new file of its own in its folder (unnamed
    on Linux where the file system allows, else under a temporary name,
    ``.NAME.vypak-tmp-XXXXXX``), flushed to disk, put in place when it is
    whole and the folder flushed, so it never holds a byte of an earlier
    file, a failed create (or a process killed meanwhile) leaves no package
    and any earlier file as it was, and the call returns once the package
    is durable.  The item holds the package's session lock (see
    :func:`open`) until it is released.  An existing ``package`` (also one that
    appears meanwhile) raises FileExistsError (a :class:`FileError`) unless
    ``overwrite=True``, which replaces a file (not a folder or a device).
    A package made from an empty file needs a field before it is saved (see
    :class:`EmptyPackageError`)."""
    encoded_source = _encode_path(source)
    function = "VyPakCreateFile"
    other = ("source", source)
    if _same_file(source, package):
        raise InvalidArgumentError(_INVALID_ARG, function, package, other=other,
                                   reason="the package would be written over its own source")
    return _create(function, package, overwrite,
                   lambda out, path: int(_library().VyPakCreateFile(out, encoded_source, path)),
                   [("source", source, "read"), ("package", package, "create")],
                   {1: 0, 6: 1, 7: 1}, other)


def create_from_bytes(data: BytesLike, package: AnyPath, *, overwrite: bool = False) -> Item:
    """Packages ``data`` (bytes-like, not empty) as ``package`` and returns its
    :class:`Item`.  ``data`` itself is left as it was.  The package is written
    and put in place as by :func:`create`, and an existing one is replaced
    only with ``overwrite=True``."""
    function = "VyPakCreateFileFromBuffer"
    view = memoryview(data).cast("B")
    size = _u32(len(view), "the data")
    if size == 0:
        raise InvalidArgumentError(_INVALID_ARG, function, package,
                                   reason="there is no data to package")
    _encode_path(package)

    def call(out: Any, path: bytes) -> int:
        # The library complements the buffer it is given in place: hand it a copy.
        buffer = (ctypes.c_char * size).from_buffer_copy(view)
        return int(_library().VyPakCreateFileFromBuffer(out, buffer, size, path))

    return _create(function, package, overwrite, call, [("package", package, "create")],
                   {6: 0, 7: 0, 1: 0})


def is_package(path: AnyPath) -> bool:
    """True when ``path`` is a package; False when it is not, is damaged in its
    first bytes, or cannot be read (missing, a folder, a dangling link, no
    access, a path the library cannot take)."""
    try:
        encoded = _encode_path(path)
    except ValueError:
        return False
    status = int(_library().VyPakIsVydepotFile(encoded))
    if status == 3:
        _raise_status(status, "VyPakIsVydepotFile", path, ())
    return status == _OK


def scan(folder: StrPath, recursive: bool = False) -> Iterator[str]:
    """Yields the paths of the packages in ``folder``, in name order, as
    :func:`is_package` recognises them; with ``recursive``, those in its
    subfolders too (symbolic links to folders are not followed, and
    subfolders that cannot be read are passed over, as os.walk does).
    Temporary files of writes still under way (``.NAME.vypak-tmp-XXXXXX``) are left out.
    A ``folder`` that cannot be read raises OSError."""
    top = os.fspath(folder)
    with os.scandir(top) as listing:
        entries = sorted(listing, key=lambda entry: entry.name)
    for entry in entries:
        if _is_temporary_name(entry.name):
            continue
        path = os.path.join(top, entry.name)
        try:
            is_folder = entry.is_dir(follow_symlinks=False)
        except OSError:
            continue
        if is_folder:
            if recursive:
                try:
                    yield from scan(path, True)
                except OSError:
                    pass
        elif is_package(path):
            yield path


def is_package_header(data: BytesLike) -> bool:
    """True when ``data`` starts with a package header in plain (not complemented) form."""
    # Only the first 8 bytes are examined.
    view = memoryview(data).cast("B")[:8]
    buffer = (ctypes.c_char * len(view)).from_buffer_copy(view)
    return int(_library().VyPakIsVydepotHeaderBuffer(buffer, len(view))) == _OK
