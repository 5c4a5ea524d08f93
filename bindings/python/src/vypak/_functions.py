"""The module functions: opening, creating and recognising packages, and
listing those of a folder."""

from __future__ import annotations

import ctypes
import os
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple

from ._files import (_claim, _exists_error, _fsync_path, _io_failure, _is_temporary_name,
                     _move_into_place, _probe, _raise_status, _refuse_to_replace,
                     _remove_quietly, _same_file, _temporary_beside)
from ._native import _library
from ._reader import _read_package
from ._strings import AnyPath, BytesLike, StrPath, _encode_path, _u32
from .errors import _INVALID_ARG, _OK, InvalidArgumentError
from .item import Item, _raw_size_of


def open(path: AnyPath, *, readonly: bool = False) -> Item:
    """Opens a package as an :class:`Item` (a context manager that releases it).

    The library opens a package for reading and writing, so a package that
    may only be read raises :class:`AccessError` (also a PermissionError).
    With ``readonly=True`` the package is read by this module's own reader,
    which only needs read access and gives the same fields and the same
    errors for a damaged package; the item's fields and raw file can be
    read and restored, and :meth:`Item.set` and :meth:`Item.save` raise
    :class:`ReadOnlyError`."""
    encoded = _encode_path(path)
    if readonly:
        if len(encoded) >= 260:
            raise InvalidArgumentError(_INVALID_ARG, "open", path,
                                       reason="package paths hold at most 259 bytes")
        return Item(None, path, package=_read_package(path))
    handle = ctypes.c_void_p()
    status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
    if status != _OK:
        hint = None
        if status == 7 and _probe(path, "read") is None:
            hint = "vypak.open(path, readonly=True) reads a package that may not be written"
        _raise_status(status, "VyPakOpenItem", path, [("package", path, "update")], hint=hint)
    return Item(handle, path)


_CreateCall = Callable[[Any, bytes], int]


def _new_handle(call: _CreateCall, path: bytes) -> Tuple[int, ctypes.c_void_p]:
    handle = ctypes.c_void_p()
    return call(ctypes.byref(handle), path), handle


def _create(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
            files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
            other: Optional[Tuple[str, AnyPath]] = None) -> Item:
    """Makes a package with ``call(out, path)`` under a temporary name beside
    ``package`` and renames it into place once it is whole, then opens it
    there as the new item.  A failure leaves ``package`` as it was."""
    encoded = _encode_path(package)
    if len(encoded) >= 260:
        raise InvalidArgumentError(_INVALID_ARG, function, package,
                                   reason="package paths hold at most 259 bytes")
    if overwrite:
        _refuse_to_replace(function, package, other)
    elif os.path.lexists(package):
        raise _exists_error(function, package, "package", package, other)
    try:
        temporary, fd = _temporary_beside(package)
    except OSError as e:
        raise _io_failure(e, function, package, "package", package,
                          "cannot be created in its folder") from None
    os.close(fd)
    encoded_temporary = _encode_path(temporary)
    if len(encoded_temporary) >= 260:
        # No room for a temporary name: the package is written in place.
        _remove_quietly(temporary)
        return _create_in_place(function, package, overwrite, call, files, fallback, other)
    handle = ctypes.c_void_p()
    try:
        status, handle = _new_handle(call, encoded_temporary)
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        raw_size = _raw_size_of(handle, package)
        _library().VyPakReleaseItem(handle)
        handle = ctypes.c_void_p()
        _fsync_path(temporary, function, package, "package", package)
        try:
            _move_into_place(temporary, package, overwrite)
        except FileExistsError:
            raise _exists_error(function, package, "package", package, other) from None
        except OSError as e:
            raise _io_failure(e, function, package, "package", package,
                              "cannot be put in place") from None
    except BaseException:
        if handle:
            _library().VyPakReleaseItem(handle)
        _remove_quietly(temporary)
        raise
    return _item_in_place(function, package, encoded, raw_size)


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


def _item_in_place(function: str, package: AnyPath, encoded: bytes, raw_size: int) -> Item:
    """The item of a package just put in place.  One with a raw file is
    opened; the 16-byte package of an empty file is not a package yet, so
    its item comes from packaging an empty file of this module's own over
    it, which writes the same 16 bytes."""
    made = os.stat(package)
    handle = ctypes.c_void_p()
    empty: Optional[str] = None
    try:
        if raw_size:
            status = _library().VyPakOpenItem(encoded, ctypes.byref(handle))
        else:
            empty, fd = _temporary_beside(package)
            os.close(fd)
            status = _library().VyPakCreateFile(ctypes.byref(handle), _encode_path(empty),
                                                encoded)
        if status != _OK:
            _raise_status(status, function, package, [("package", package, "update")], {7: 0})
        item = Item(handle, package, raw_size=raw_size, made=None if raw_size else made)
    except BaseException:
        _undo_in_place(handle, package, made)
        raise
    finally:
        if empty is not None:
            _remove_quietly(empty)
    return item


def _create_in_place(function: str, package: AnyPath, overwrite: bool, call: _CreateCall,
                     files: List[Tuple[str, AnyPath, str]], fallback: Dict[int, int],
                     other: Optional[Tuple[str, AnyPath]] = None) -> Item:
    """Makes a package with ``call(out, path)`` straight into a new file
    under its own name; a failure removes it."""
    made = _claim(function, package, overwrite, other)
    handle = ctypes.c_void_p()
    try:
        status, handle = _new_handle(call, _encode_path(package))
        if status != _OK:
            _raise_status(status, function, package, files, fallback, other=other)
        item = Item(handle, package)
        handle = ctypes.c_void_p()
        if item._raw_file_size() == 0:
            item._unreadable = made
        return item
    except BaseException:
        _undo_in_place(handle, package, made)
        raise


def create(source: AnyPath, package: AnyPath, *, overwrite: bool = False) -> Item:
    """Packages the file ``source`` as ``package`` and returns its :class:`Item`.

    The package is written under a temporary name in its folder
    (``.NAME.vypak-tmp-XXXXXX``) and renamed into place when it is whole, so it never
    holds a byte of an earlier file, and a failed create leaves no package
    and any earlier file as it was.  An existing ``package`` (also one that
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
