"""The module functions: opening, creating and recognising packages, and
listing those of a folder."""

from __future__ import annotations

import builtins
import ctypes
import datetime
import io
import os
import pathlib
import stat
import sys
import time
from typing import (Any, BinaryIO, Callable, Dict, Iterator, List, Optional, Tuple, Union, cast,
                    overload)

from ._files import (_O_BINARY, _O_CLOEXEC, _check_destination, _claim, _exists_error,
                     _flush_output, _folder_package_error, _followed_links, _io_failure,
                     _is_temporary_name, _move_into_place, _Output, _probe, _raise_status,
                     _same_file, _temporary_beside)
from ._format import HEADER_IDENT_SIZE, PATH_CAPACITY, U32_LIMIT
from ._locks import _Session
from ._native import _library
from ._reader import _read_package
from ._strings import AnyPath, BytesLike, StrPath, _encode_path, _u32
from .errors import (_INVALID_ARG, _INVALID_PACKAGE, _OK, FileError, InvalidArgumentError,
                     _flavoured, _locked_error)
from .item import TYPE_TEXT, Item, _raw_size_of


def open(path: AnyPath, *, readonly: bool = False, wait: Optional[float] = None) -> Item:
    """Opens a package as an :class:`Item` (a context manager that releases it).

    The library opens a package for reading and writing, so a package that
    may only be read raises :class:`AccessError` (also a PermissionError).
    With ``readonly=True`` the package is read by this module's own reader,
    which only needs read access and gives the same fields and the same
    errors for a damaged package; the item's fields and raw file can be
    read and restored, and :meth:`Item.set` and :meth:`Item.save` raise
    :class:`ReadOnlyError`.  The read-only reader takes paths of any
    length (the library takes at most 259 bytes).  A folder raises
    :class:`InvalidPackageError` that is also IsADirectoryError.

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
    other writable items of this module but not the tool's ``vypak set``.

    A writable item is not opened through a symbolic link that another user
    owns in a folder that others may write (a shared temporary folder),
    which could lead it to any file the caller may write: that raises
    :class:`AccessError` (also a PermissionError), as the system's protected
    links and the tool refuse it."""
    encoded = _encode_path(path)
    if wait is not None and not wait >= 0:
        raise ValueError("wait is a number of seconds, 0 or more, or None")
    if readonly:
        # This module's reader takes paths of any length, as scan() yields them.
        return Item(None, path, package=_read_package(path))
    # Another user's link in a folder others may write is not followed, as
    # the tool follows none before it writes.  Once checked, the file is
    # opened by the path the checks looked at, not by resolving ``path``
    # again.
    opened: AnyPath = _followed_links("VyPakOpenItem", path, "package", path)
    if len(encoded) < PATH_CAPACITY and len(_encode_path(opened)) < PATH_CAPACITY:
        encoded = _encode_path(opened)
    else:
        opened = path  # the library refuses it, or its target, for its length
    session = _session_of(path, wait, at=opened)
    handle = ctypes.c_void_p()
    try:
        status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
        if status != _OK:
            if status == _INVALID_PACKAGE and os.path.isdir(path):
                raise _folder_package_error("VyPakOpenItem", path)
            hint = None
            if status == 7 and _probe(path, "read") is None:
                hint = "vypak.open(path, readonly=True) reads a package that may not be written"
            _raise_status(status, "VyPakOpenItem", path, [("package", path, "update")],
                          hint=hint)
        if session is None:
            # The library opened what this module could not: it changed meanwhile.
            _library().VyPakReleaseItem(handle)
            handle = ctypes.c_void_p()
            session = _session_of(path, wait, must=True, at=opened)
            status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
            if status != _OK:
                _raise_status(status, "VyPakOpenItem", path, [("package", path, "update")])
    except BaseException:
        if session is not None:
            session.release()
        raise
    return Item(handle, path, session=session)


def _session_of(path: AnyPath, wait: Optional[float], must: bool = False,
                at: Optional[AnyPath] = None) -> Optional[_Session]:
    """The session lock of the package at ``path`` (opened at ``at`` when
    given: the file its links lead to), on a descriptor of its own.  None
    when the file cannot be opened for update, which the library's open then
    reports as it does (or, with ``must``, the error itself)."""
    try:
        fd = os.open(path if at is None else at,
                     os.O_RDWR | getattr(os, "O_NONBLOCK", 0) | _O_BINARY | _O_CLOEXEC)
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
# Fields a create writes into the new package before it is put in place:
# (encoded name, text value).
_Fields = List[Tuple[bytes, bytes]]


def _new_handle(call: _CreateCall, path: bytes) -> Tuple[int, ctypes.c_void_p]:
    handle = ctypes.c_void_p()
    return call(ctypes.byref(handle), path), handle


def _save_fields(handle: ctypes.c_void_p, fields: _Fields, package: AnyPath) -> None:
    """Sets ``fields`` (as text) on a new item and saves them."""
    lib = _library()
    for name, value in fields:
        status = lib.VyPakSetItemValue(handle, name, TYPE_TEXT, value, len(value))
        if status != _OK:
            _raise_status(status, "VyPakSetItemValue", package, (), field=name)
    status = lib.VyPakSaveItem(handle)
    if status != _OK:
        _raise_status(status, "VyPakSaveItem", package, [("package", package, "create")],
                      {6: 0, 7: 0})


def _create(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
            files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
            other: Optional[Tuple[str, AnyPath]] = None, fields: Optional[_Fields] = None) -> Item:
    """Makes a package with ``call(out, path)`` into a new file of its own
    (see :func:`_temporary_beside`), with ``fields`` saved in it, flushes it,
    checks that it opens, and puts it in place once it is whole; then opens
    it there as the new item, which holds its session lock from before the
    package appears.  A failure before the package is in place leaves
    ``package`` as it was; one after it (the item's open) leaves the new
    package there: the path never lacks a package that it held."""
    encoded = _encode_path(package)
    if len(encoded) >= PATH_CAPACITY:
        raise InvalidArgumentError(_INVALID_ARG, function, package,
                                   reason="package paths hold at most %d bytes"
                                   % (PATH_CAPACITY - 1))
    _check_destination(function, package, "package", package, overwrite, other)
    try:
        output = _temporary_beside(package)
    except OSError as e:
        raise _io_failure(e, function, package, "package", package,
                          "cannot be created in its folder") from None
    encoded_temporary = _encode_path(output)
    if len(encoded_temporary) >= PATH_CAPACITY:
        # No room for a temporary name: the package is written in place.
        output.discard()
        return _create_in_place(function, package, overwrite, call, files, fallback, other,
                                fields)
    handle = ctypes.c_void_p()
    session: Optional[_Session] = None
    try:
        status, handle = _new_handle(call, encoded_temporary)
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        raw_size = _raw_size_of(handle, package)
        if fields:
            _save_fields(handle, fields, package)
        _library().VyPakReleaseItem(handle)
        handle = ctypes.c_void_p()
        _flush_output(output, function, package, "package", package)
        readable = raw_size > 0 or bool(fields)
        if readable:
            # Opened once where it is, so that a package the library cannot
            # open never takes the old one's place.
            status, handle = _reopen(encoded_temporary)
            if status != _OK:
                _raise_status(status, "VyPakOpenItem", package, ())
            _library().VyPakReleaseItem(handle)
            handle = ctypes.c_void_p()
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
        # From here on the new package is in place: nothing removes it.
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
    return _item_in_place(function, package, encoded, raw_size, session, readable)


def _reopen(encoded: bytes) -> Tuple[int, ctypes.c_void_p]:
    """The library's open of the package at ``encoded``: (status, handle)."""
    handle = ctypes.c_void_p()
    return int(_library().VyPakOpenItem(encoded, ctypes.byref(handle))), handle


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
                   session: Optional[_Session], readable: bool) -> Item:
    """The item of a package just put in place, holding ``session``.  One
    with a raw file or fields is opened; the 16-byte package of an empty file
    is not a package yet, so its item comes from packaging an empty file of
    this module's own over it, which writes the same 16 bytes.  A failure
    leaves the package where it is (the file it replaced is gone)."""
    handle = ctypes.c_void_p()
    empty: Optional[_Output] = None
    try:
        made = os.stat(package)
        if readable:
            status, handle = _reopen(encoded)
        else:
            empty = _temporary_beside(package)
            status = _library().VyPakCreateFile(ctypes.byref(handle), _encode_path(empty),
                                                encoded)
        if status != _OK:
            _raise_status(status, function, package, [("package", package, "update")], {7: 0})
        return Item(handle, package, raw_size=raw_size, made=None if readable else made,
                    session=session)
    except BaseException:
        if handle:
            _library().VyPakReleaseItem(handle)
        if session is not None:
            session.release()
        raise
    finally:
        if empty is not None:
            empty.discard()


def _create_in_place(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
                     files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
                     other: Optional[Tuple[str, AnyPath]] = None,
                     fields: Optional[_Fields] = None) -> Item:
    """Makes a package with ``call(out, path)`` straight into a new file
    under its own name, with ``fields`` saved in it; a failure removes it."""
    made = _claim(function, package, overwrite, other)
    handle = ctypes.c_void_p()
    session: Optional[_Session] = None
    try:
        session = _session_of(package, None)
        status, handle = _new_handle(call, _encode_path(package))
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        if fields:
            _save_fields(handle, fields, package)
        item = Item(handle, package, session=session)
        handle = ctypes.c_void_p()
        session = None
        if item._raw_file_size() == 0 and not fields:
            item._unreadable = made
        return item
    except BaseException:
        if session is not None:
            session.release()
        _undo_in_place(handle, package, made)
        raise


# The origin fields: where a package's file came from and when it was packed.
ORIGIN_PREFIX = "origin."


def _utc_text(ns: int) -> str:
    """A time in nanoseconds since 1970 as ISO 8601 UTC with 9 fraction digits."""
    seconds, fraction = divmod(ns, 10 ** 9)
    moment = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + ".%09dZ" % fraction


def _path_bytes(path: AnyPath) -> bytes:
    """The bytes of a path's name as they are: the system's encoding, UTF-8 on
    Windows (as the tool writes them)."""
    given = os.fspath(path)
    if isinstance(given, bytes):
        return given
    return given.encode("utf-8", "surrogatepass") if sys.platform == "win32" else os.fsencode(given)


def _absolute_as_given(path: AnyPath) -> bytes:
    """``path`` made absolute without resolving anything: a relative path is
    joined to the current folder with a leading ``./`` dropped; links and
    ``..`` stay as given."""
    given = _path_bytes(path)
    if os.path.isabs(given):
        return given
    separators = (b"/", b"\\") if sys.platform == "win32" else (b"/",)
    while given[:1] == b"." and given[1:2] in separators:
        given = given[2:].lstrip(b"".join(separators))
    return os.path.join(_path_bytes(os.getcwd()), given)


def _file_origin(source: AnyPath) -> _Fields:
    """The origin fields of a file source: kind, path, name, mode (POSIX) or
    attributes (Windows), owner (POSIX), modification time and packing time.
    Those of its status are left out when the file cannot be looked at; the
    create then fails on its own."""
    path = _absolute_as_given(source)
    fields = [(b"kind", b"file"), (b"path", path),
              (b"name", os.path.basename(_path_bytes(source)))]
    try:
        status = os.stat(source)
    except (OSError, ValueError):
        status = None
    if status is not None:
        attributes = getattr(status, "st_file_attributes", None)
        if sys.platform == "win32" and attributes is not None:
            fields.append((b"attributes", b"0x%08X" % attributes))
        else:
            fields.append((b"mode", b"%04o" % (status.st_mode & 0o7777)))
            fields.append((b"owner", b"%d:%d" % (status.st_uid, status.st_gid)))
        fields.append((b"mtime", _utc_text(status.st_mtime_ns).encode("ascii")))
    return _with_packed_at(fields)


def _with_packed_at(fields: _Fields) -> _Fields:
    fields.append((b"packed-at", _utc_text(time.time_ns()).encode("ascii")))
    prefix = ORIGIN_PREFIX.encode("ascii")
    # An empty value is no field (a path that ends in a separator has no name).
    return [(prefix + name, value) for name, value in fields if value]


def _stream_kind(stream: BinaryIO) -> str:
    """``standard input`` for a stream of the process's standard input
    (descriptor 0), else ``buffer``."""
    try:
        return "standard input" if stream.fileno() == 0 else "buffer"
    except (OSError, ValueError, AttributeError, io.UnsupportedOperation):
        return "buffer"


def _is_stream(source: object) -> bool:
    return (not isinstance(source, (str, bytes, os.PathLike))
            and callable(getattr(source, "read", None)))


def create(source: Union[AnyPath, BinaryIO], package: AnyPath, *, overwrite: bool = False,
           origin: bool = True) -> Item:
    """Packages the file ``source`` as ``package`` and returns its :class:`Item`.

    ``source`` is a path, or a binary stream opened for reading (such as
    ``sys.stdin.buffer`` or an ``io.BytesIO``), which is read to its end
    first and packaged as :func:`create_from_bytes` packages bytes; an empty
    stream gives a package of an empty file.  A file that the system says
    is empty is read to its end in the same way, since it may hold bytes all
    the same (the files of ``/proc``), as ``vypak pack`` does.  A named
    pipe, a device or a socket raises :class:`FileError` (also an OSError),
    as the tool refuses them; a stream of one is read like any other.

    With ``origin`` (the default) the new package holds the origin fields,
    text fields that say where its file came from, as ``vypak pack`` records
    them: ``origin.kind`` (``file``; for a stream, ``standard input`` when it
    reads the process's standard input, descriptor 0, else ``buffer``) and
    ``origin.packed-at`` always, and for a path also ``origin.path`` (the
    source's path made absolute as given: a relative one joined to the
    current folder, links and ``..`` kept), ``origin.name`` (its last
    component), ``origin.mode`` (``st_mode & 0o7777`` as 4 octal digits;
    Windows: ``origin.attributes``, the attribute word as ``0x%08X``),
    ``origin.owner`` (``UID:GID``, POSIX systems) and ``origin.mtime``.
    Times are ISO 8601 UTC with 9 fraction digits
    (``2026-12-25T14:45:46.123456789Z``).  They are saved into the package
    before it is put in place; fields set on the item afterwards replace
    them.  ``origin=False`` leaves them out.

    The package is written into a new file of its own in its folder (unnamed
    on Linux where the file system allows, else under a temporary name,
    ``.NAME.vypak-tmp-XXXXXX``), flushed to disk, put in place when it is
    whole and the folder flushed, so it never holds a byte of an earlier
    file, a failed create (or a process killed meanwhile) leaves no package
    and any earlier file as it was, and the call returns once the package
    is durable.  The item holds the package's session lock (see
    :func:`open`) until it is released.  An existing file at ``package``
    (also one that appears meanwhile) raises FileExistsError (a
    :class:`FileError`) unless ``overwrite=True``, which replaces it; a
    folder (IsADirectoryError), a device or anything else that is not a file
    is never replaced.  A package made from an empty file without origin
    fields needs a field before it is saved (see :class:`EmptyPackageError`)."""
    if _is_stream(source):
        stream = cast(BinaryIO, source)
        # Refused before the stream is read, so that its data is not used up.
        _encode_path(package)
        _check_destination("VyPakCreateFileFromBuffer", package, "package", package, overwrite)
        data = stream.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the source stream gives %s, not bytes" % type(data).__name__)
        fields = _with_packed_at([(b"kind", _stream_kind(stream).encode("ascii"))])
        if data:
            return _create_from_buffer(data, package, overwrite, fields if origin else None)
        return _create_empty(package, overwrite, fields if origin else None)
    path = cast(AnyPath, source)
    encoded_source = _encode_path(path)
    function = "VyPakCreateFile"
    other = ("source", path)
    if _same_file(path, package):
        raise InvalidArgumentError(_INVALID_ARG, function, package, other=other,
                                   reason="the package would be written over its own source")
    if _source_size(function, path, package) == 0:
        # A file the system says is empty may hold bytes all the same (those
        # of /proc are made as they are read): it is read to its end, as a
        # stream is, or its bytes would be lost.
        _encode_path(package)
        _check_destination(function, package, "package", package, overwrite, other)
        data = _read_to_end(function, path, package)
        recorded = _file_origin(path) if origin else None
        if data:
            return _create_from_buffer(data, package, overwrite, recorded)
        return _create_empty(package, overwrite, recorded)
    return _create(function, package, overwrite,
                   lambda out, target: int(_library().VyPakCreateFile(out, encoded_source,
                                                                      target)),
                   [("source", path, "read"), ("package", package, "create")],
                   {1: 0, 6: 1, 7: 1}, other, _file_origin(path) if origin else None)


def _source_size(function: str, source: AnyPath, package: AnyPath) -> Optional[int]:
    """The size the system gives of the file ``source``; None for a folder or
    a path that cannot be looked at, which the library's create then
    reports.  A named pipe, a device or a socket is refused, as the tool
    refuses them: the library would package nothing of it."""
    try:
        status = os.stat(source)
    except (OSError, ValueError):
        return None
    mode = status.st_mode
    if stat.S_ISREG(mode):
        return status.st_size
    if stat.S_ISDIR(mode):
        return None
    hint = None
    if stat.S_ISFIFO(mode):
        what, hint = "is a named pipe", "pass a stream of it to package what it gives"
    elif stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        what = "is a device"
    else:
        what = "is a socket"
    raise _flavoured(FileError, OSError)(None, function, package, other=("source", source),
                                         failed=("source", source),
                                         reason=what + ", not a file, so it is not packaged",
                                         hint=hint)


def _read_to_end(function: str, source: AnyPath, package: AnyPath) -> bytes:
    """The bytes of the file ``source``, read to its end; at most 4 GiB - 1."""
    try:
        with builtins.open(source, "rb") as f:
            data = f.read(U32_LIMIT)
    except OSError as e:
        raise _io_failure(e, function, package, "source", source, "cannot be read") from None
    _u32(len(data), "the source")
    return data


def _create_empty(package: AnyPath, overwrite: bool, fields: Optional[_Fields]) -> Item:
    """A package of an empty file, packaged from an empty file of this
    module's own beside it."""
    function = "VyPakCreateFile"
    _encode_path(package)
    try:
        empty = _temporary_beside(package)
    except OSError as e:
        raise _io_failure(e, function, package, "package", package,
                          "cannot be created in its folder") from None
    try:
        encoded_empty = _encode_path(empty)
        return _create(function, package, overwrite,
                       lambda out, target: int(_library().VyPakCreateFile(out, encoded_empty,
                                                                          target)),
                       [("package", package, "create")], {1: 0, 6: 0, 7: 0}, None, fields)
    finally:
        empty.discard()


def create_from_bytes(data: BytesLike, package: AnyPath, *, overwrite: bool = False,
                      origin: bool = True) -> Item:
    """Packages ``data`` (bytes-like, not empty) as ``package`` and returns its
    :class:`Item`.  ``data`` itself is left as it was.  The package is written
    and put in place as by :func:`create`, and an existing one is replaced
    only with ``overwrite=True``.  With ``origin`` (the default) it holds
    ``origin.kind`` = ``buffer`` and ``origin.packed-at``."""
    fields = _with_packed_at([(b"kind", b"buffer")]) if origin else None
    return _create_from_buffer(data, package, overwrite, fields)


def _create_from_buffer(data: BytesLike, package: AnyPath, overwrite: bool,
                        fields: Optional[_Fields]) -> Item:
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
                   {6: 0, 7: 0, 1: 0}, None, fields)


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


@overload
def scan(folder: str, recursive: bool = False) -> Iterator[str]: ...


# A Path is also an os.PathLike[str]: the narrower overload comes first and wins.
@overload
def scan(folder: pathlib.Path, recursive: bool = False) -> Iterator[pathlib.Path]:  # type: ignore[misc]
    ...


@overload
def scan(folder: "os.PathLike[str]", recursive: bool = False) -> Iterator[str]: ...


def scan(folder: StrPath, recursive: bool = False) -> Iterator[Union[str, pathlib.Path]]:
    """Yields the paths of the packages in ``folder``, in name order, as
    :func:`is_package` recognises them; with ``recursive``, those in its
    subfolders too (symbolic links to folders are not followed, and
    subfolders that cannot be read are passed over, as os.walk does).
    Temporary files of writes still under way (``.NAME.vypak-tmp-XXXXXX``) are left out.
    The paths are ``pathlib.Path`` objects when ``folder`` is one, else str.
    A ``folder`` that cannot be read raises OSError."""
    if isinstance(folder, pathlib.Path):
        for found in _scan(os.fspath(folder), recursive):
            yield pathlib.Path(found)
    else:
        yield from _scan(os.fspath(folder), recursive)


def _scan(top: str, recursive: bool) -> Iterator[str]:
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
                    yield from _scan(path, True)
                except OSError:
                    pass
        elif is_package(path):
            yield path


def is_package_header(data: BytesLike) -> bool:
    """True when ``data`` starts with a package header in plain (not complemented) form."""
    # Only the first 8 bytes are examined.
    view = memoryview(data).cast("B")[:HEADER_IDENT_SIZE]
    buffer = (ctypes.c_char * len(view)).from_buffer_copy(view)
    return int(_library().VyPakIsVydepotHeaderBuffer(buffer, len(view))) == _OK
