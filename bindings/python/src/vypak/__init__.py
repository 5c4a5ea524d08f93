"""Python access to the VyPak package library through ctypes.

A package file holds one set-aside file and named, typed fields about it::

    import vypak

    with vypak.create("suspect.exe", "suspect.vypak") as item:
        item["origin"] = "host-17"              # text: type 1, stored as UTF-8
        item["digest"] = b"\\xde\\xad\\xbe\\xef"    # bytes: type 0
        item.set("detections", (3).to_bytes(4, "little"), 2)
        item.save()

    if vypak.is_package("suspect.vypak"):
        with vypak.open("suspect.vypak") as item:
            print(dict(item))                   # fields in name order
            item.restore("suspect.restored")

Items are released when their ``with`` block ends (or by ``close()``).  Every
failure status of the library is raised as its own subclass of
:class:`VyPakError`, whose message names the status and the file that failed.
A failure about a file is also the built-in exception that fits it
(``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``, ...), so
``except FileNotFoundError`` works as it does for ``open()``.

Files appear whole or not at all: :func:`create` and :meth:`Item.restore`
write under a temporary name in the destination's folder
(``.NAME.vypak-tmp-XXXXXX``) and rename it into place when it is complete; an existing file is replaced
only with ``overwrite=True``, and stays whole until then.

A package that may be read but not written (a read-only file, another user's
file, a read-only mount) is opened with ``vypak.open(path, readonly=True)``,
which reads it with this module's own reader of the format; such an item
cannot be changed or saved.

:func:`scan` yields the packages of a folder, as listing a store would.

The shared library is found through the ``VYPAK_LIBRARY`` environment variable
(a path; nothing else is tried when it is set), then beside this module (where
the wheel and the install tree put their copy), then on the system's search
path.  On Windows, a 32-bit Python needs the vypak.dll of the win32 SDK and a
64-bit Python the one of the win64 SDK.
"""

from __future__ import annotations

import ctypes
import errno
import importlib
import io
import os
import re
import secrets
import stat
import string
import struct
import sys
import threading
from typing import (Any, Callable, Dict, Iterator, List, Mapping, NamedTuple, Optional,
                    Sequence, Tuple, Type, Union)


def _project_version() -> str:
    """The project's version: written into the package when it is built, or,
    in a source tree that was never built, read from the project's own
    CMakeLists.txt."""
    try:
        return str(importlib.import_module(__name__ + "._version").__version__)
    except ImportError:
        pass
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
    try:
        with io.open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\s*vypak\s+VERSION\s+([0-9][0-9.]*)", f.read())
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


__version__ = _project_version()

__all__ = [
    "TYPE_BYTES", "TYPE_TEXT", "Item", "FieldInfo", "open", "create", "create_from_bytes",
    "is_package", "is_package_header", "scan", "exception_for",
    "VyPakError", "FileError", "OpenError", "OutOfMemoryError", "InvalidArgumentError",
    "BufferTooSmallError", "DiskFullError", "AccessError", "NoSuchFieldError",
    "InvalidPackageError", "TypeMismatchError", "ReadOnlyError", "EmptyPackageError",
]

TYPE_BYTES = 0
TYPE_TEXT = 1

StrPath = Union[str, "os.PathLike[str]"]
AnyPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Value = Union[str, bytes]
Name = Union[str, bytes]
BytesLike = Union[bytes, bytearray, memoryview]

_OK = 0
_INVALID_ARG = 4
_BUFFER_TOO_SMALL = 5
_INVALID_PACKAGE = 9
_NAME_LIMIT = 64
_U32_LIMIT = 1 << 32

# ---------------------------------------------------------------------------
# Statuses as exceptions


class VyPakError(Exception):
    """A call into the library answered with a failure status.

    ``status`` is the library's number, ``function`` the library call, ``path``
    the package and ``field`` the field name the call was about (or None);
    ``other`` is the call's second file, as ("source", path) or
    ("destination", path), or None.  ``failed`` is the file that failed, as
    (role, path), where role is "package", "source" or "destination".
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
    "an argument is not accepted (empty value or data, path too long, same file)", ValueError)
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
    "the file is not a package, or the package is damaged")
TypeMismatchError = _status_error(
    "TypeMismatchError", 10, "VYPAK_TYPE_MISMATCH",
    "the field's type differs from the type asked for", TypeError)


class ReadOnlyError(VyPakError, io.UnsupportedOperation):
    """A change or a save was asked of an item opened with ``readonly=True``."""

    failed_description = "was opened read-only, so it cannot be changed or saved"


class EmptyPackageError(VyPakError, ValueError):
    """An item made from an empty file was saved or closed without a field.

    Such a package is 16 bytes long and cannot be read back, so the module
    removes the file it made; the item is released."""

    failed_description = ("holds an empty file and no field, which cannot be read back as a "
                          "package; it was removed (set a field before saving)")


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


# ---------------------------------------------------------------------------
# Strings: paths in the system's encoding, names and texts as UTF-8


def _encode_path(path: AnyPath) -> bytes:
    fspath = os.fspath(path)
    if isinstance(fspath, str):
        # The library takes paths in the ANSI code page on Windows.
        encoded = fspath.encode("mbcs") if sys.platform == "win32" else os.fsencode(fspath)
    else:
        encoded = fspath
    if b"\0" in encoded:
        raise ValueError("a path cannot hold a NUL character")
    return encoded


def _show_path(path: AnyPath) -> str:
    return os.fsdecode(os.fspath(path))


def _encode(text: Union[str, bytes, bytearray, memoryview]) -> bytes:
    if isinstance(text, str):
        return text.encode("utf-8", "surrogateescape")
    return bytes(text)


def _decode(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def _encode_name(name: Name) -> bytes:
    if not isinstance(name, (str, bytes)):
        raise TypeError("field names are str or bytes, not " + type(name).__name__)
    encoded = _encode(name)
    if b"\0" in encoded:
        raise ValueError("a field name cannot hold a NUL character")
    return encoded


def _check_name(name: Name, encoded: bytes) -> None:
    """Field names hold 1 to 64 bytes, as the package stores them."""
    if not encoded:
        raise ValueError("a field name cannot be empty")
    if len(encoded) > _NAME_LIMIT:
        raise ValueError("the field name '%s' is %d bytes long; names hold at most %d bytes"
                         % (_decode(encoded), len(encoded), _NAME_LIMIT))


def _u32(length: int, what: str) -> int:
    if length >= _U32_LIMIT:
        raise ValueError("%s of %d bytes is 4 GiB or more" % (what, length))
    return length


# ---------------------------------------------------------------------------
# Files: what failed, and outputs that appear whole or not at all

_O_BINARY: int = getattr(os, "O_BINARY", 0)
_O_CLOEXEC: int = getattr(os, "O_CLOEXEC", 0)
# Temporary outputs are named ".NAME.vypak-tmp-XXXXXX" beside NAME, as the
# vypak tool names its own, so that both tell them from packages alike.
_TEMPORARY_MARKER = ".vypak-tmp-"
_TEMPORARY_RANDOM = 6
_TEMPORARY_LETTERS = string.ascii_letters + string.digits
_PATH_LIMIT = 259


def _is_temporary_name(name: str) -> bool:
    """True for a file name (without its folder) of a temporary output."""
    marker = name.rfind(_TEMPORARY_MARKER)
    return (name.startswith(".") and marker > 1
            and len(name) - marker - len(_TEMPORARY_MARKER) == _TEMPORARY_RANDOM)


def _probe(path: AnyPath, mode: str) -> Optional[OSError]:
    """Why ``path`` cannot be opened for ``mode`` ("read", "update" or
    "create"), or None when it can.  Changes nothing on disk."""
    flags = {"read": os.O_RDONLY, "update": os.O_RDWR, "create": os.O_WRONLY}[mode]
    try:
        fd = os.open(path, flags | _O_BINARY | _O_CLOEXEC)
    except FileNotFoundError as e:
        if mode != "create":
            return e
        # A missing file is created in its folder, which must allow it.
        folder = os.path.dirname(os.fspath(path)) or os.curdir
        try:
            folder_stat = os.stat(folder)
        except OSError as folder_error:
            return type(folder_error)(folder_error.errno, folder_error.strerror, path)
        if not stat.S_ISDIR(folder_stat.st_mode):
            return NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR), path)
        if not os.access(folder, os.W_OK | os.X_OK):
            return PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        return None
    except OSError as e:
        return e
    try:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            return IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    finally:
        os.close(fd)
    return None


_VERBS = {"read": "cannot be opened for reading", "update": "cannot be opened for update",
          "create": "cannot be created or written"}


def _raise_status(status: int, function: str, path: Optional[AnyPath],
                  files: Sequence[Tuple[str, AnyPath, str]], fallback: Optional[Dict[int, int]] = None,
                  field: Optional[Name] = None, other: Optional[Tuple[str, AnyPath]] = None,
                  hint: Optional[str] = None) -> None:
    """Raises the exception of a failure status.  For a status about files,
    ``files`` lists (role, path, open mode) of the files the call opened; the
    first that cannot be opened is named, and the exception is also the
    built-in one of its error.  ``fallback`` maps a status to the index in
    ``files`` of the file to name when each of them can be opened."""
    cls = _EXCEPTIONS.get(status, VyPakError)
    if status in (1, 2, 7) and files:
        for role, file_path, mode in files:
            error = _probe(file_path, mode)
            if error is not None:
                raise _os_failure(cls, status, function, path, (role, file_path), error,
                                  _VERBS[mode], hint, other)
        chosen = (fallback or {}).get(status)
        if chosen is not None:
            role, file_path, _ = files[chosen]
            raise cls(status, function, path, field, other, failed=(role, file_path), hint=hint)
    raise cls(status, function, path, field, other, hint=hint)


def _temporary_beside(destination: AnyPath) -> Tuple[str, int]:
    """A new, empty file in ``destination``'s folder under a name that marks it
    temporary, made with the permissions a new file gets; (its path, an open
    descriptor for writing)."""
    folder, base = os.path.split(os.fsdecode(os.fspath(destination)))
    # NAME only makes the file easy to recognise: it is shortened, where that
    # is enough, so that the path stays within what the library takes.
    fixed = (len(os.fsencode(os.path.join(folder, "."))) + len(_TEMPORARY_MARKER)
             + _TEMPORARY_RANDOM)
    while len(base) > 1 and fixed + len(os.fsencode(base)) > _PATH_LIMIT:
        base = base[:-1]
    for _ in range(100):
        random = "".join(secrets.choice(_TEMPORARY_LETTERS) for _ in range(_TEMPORARY_RANDOM))
        name = os.path.join(folder, "." + base + _TEMPORARY_MARKER + random)
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _O_BINARY | _O_CLOEXEC,
                         0o666)
        except FileExistsError:
            continue
        return name, fd
    raise FileExistsError(errno.EEXIST, "no free temporary name", folder)


def _move_into_place(temporary: str, destination: AnyPath, overwrite: bool) -> None:
    """Renames ``temporary`` to ``destination``; without ``overwrite``, a file
    that is there (also one that appeared meanwhile) is never replaced."""
    if overwrite:
        os.replace(temporary, destination)
        return
    if sys.platform == "win32":
        os.rename(temporary, destination)  # never replaces on Windows
        return
    try:
        os.link(temporary, destination)  # fails if the destination exists
    except FileExistsError:
        raise
    except OSError:
        # A file system without hard links.
        if os.path.lexists(destination):
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), destination)
        os.rename(temporary, destination)
        return
    os.unlink(temporary)


def _remove_quietly(path: AnyPath) -> None:
    try:
        os.unlink(path)
    except OSError:
        pass


def _same_file(a: AnyPath, b: AnyPath) -> bool:
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def _exists_error(function: str, package: Optional[AnyPath], role: str, path: AnyPath,
                  other: Optional[Tuple[str, AnyPath]] = None) -> VyPakError:
    error = FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), path)
    return _os_failure(FileError, None, function, package, (role, path), error, "exists already",
                       "pass overwrite=True to replace it", other)


def _io_failure(error: OSError, function: str, package: AnyPath, role: str,
                path: AnyPath, what: str, writing: bool = False) -> VyPakError:
    """The library's status for a failure of this module's own file handling:
    as the library maps them, a write fails for lack of space or for access,
    and anything else fails for access or as a file error."""
    if error.errno in (errno.ENOSPC, getattr(errno, "EDQUOT", errno.ENOSPC)):
        cls: Type[VyPakError] = DiskFullError
    elif writing or isinstance(error, PermissionError):
        cls = AccessError
    else:
        cls = FileError
    return _os_failure(cls, cls.status, function, package, (role, path), error, what)


# ---------------------------------------------------------------------------
# The package format, for reading packages that may not be written

_COMPLEMENT = bytes(range(255, -1, -1))
_MAGIC = 0x56594649
_FORMAT_VERSION = 1
_HEADER_SIZE = 16
_RECORD_SIZE = 73
_COPY_CHUNK = 1 << 20


def _plain(data: bytes) -> bytes:
    return data.translate(_COMPLEMENT)


class _Package(NamedTuple):
    raw_size: int
    fields: Dict[bytes, Tuple[int, bytes]]  # name: (type, value), in name order


def _read_package(path: AnyPath) -> _Package:
    """Reads a package's header and fields as the library's open does, with
    the same verdicts (statuses 2, 7 and 9), without asking to write."""
    function = None
    try:
        fd = os.open(path, os.O_RDONLY | _O_BINARY | _O_CLOEXEC)
    except OSError as e:
        cls = AccessError if isinstance(e, PermissionError) else OpenError
        raise _os_failure(cls, cls.status, function, path, ("package", path), e,
                          _VERBS["read"]) from None
    with os.fdopen(fd, "rb") as f:
        def damaged() -> VyPakError:
            return InvalidPackageError(_INVALID_PACKAGE, function, path)
        try:
            size = os.fstat(fd).st_size
            if size <= _HEADER_SIZE:
                raise damaged()
            header = _plain(f.read(_HEADER_SIZE))
            if len(header) < _HEADER_SIZE:
                raise damaged()
            magic, version, raw_size, count = struct.unpack("<IIII", header)
            if magic != _MAGIC or version != _FORMAT_VERSION:
                raise damaged()
            fields: Dict[bytes, Tuple[int, bytes]] = {}
            position = _HEADER_SIZE + raw_size
            remaining = max(size - position, 0)
            if count:
                f.seek(position)
            for _ in range(count):
                if remaining < _RECORD_SIZE:
                    raise damaged()
                record = _plain(f.read(_RECORD_SIZE))
                if len(record) < _RECORD_SIZE:
                    raise damaged()
                remaining -= _RECORD_SIZE
                length, type_ = struct.unpack("<Ii", record[65:73])
                if length > remaining:
                    raise damaged()
                value = _plain(f.read(length))
                if len(value) < length:
                    raise damaged()
                remaining -= length
                # A later entry of the same name takes the earlier one's place.
                fields[record[:_NAME_LIMIT].split(b"\0", 1)[0]] = (type_, value)
        except OSError:
            raise damaged() from None
    return _Package(raw_size, dict(sorted(fields.items())))


def _copy_raw_file(package: AnyPath, raw_size: int, write: Callable[[bytes], Any],
                   function: str) -> None:
    """Reads the raw file area of ``package`` in plain form, a piece at a time,
    as the library does: an unreadable package is status 1, one that ends
    before the whole raw file status 9."""
    try:
        fd = os.open(package, os.O_RDONLY | _O_BINARY | _O_CLOEXEC)
    except OSError as e:
        raise _os_failure(FileError, FileError.status, function, package, ("package", package),
                          e, _VERBS["read"]) from None
    with os.fdopen(fd, "rb", buffering=0) as f:
        f.seek(_HEADER_SIZE)
        left = raw_size
        while left:
            try:
                piece = f.read(min(left, _COPY_CHUNK))
            except OSError as e:
                raise _os_failure(FileError, FileError.status, function, package,
                                  ("package", package), e, "cannot be read") from None
            if not piece:
                raise InvalidPackageError(
                    _INVALID_PACKAGE, function, package,
                    reason="the package ends before the whole raw file (%d of %d bytes)"
                    % (raw_size - left, raw_size))
            left -= len(piece)
            write(_plain(piece))


# ---------------------------------------------------------------------------
# The shared library


class _ItemFieldInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * _NAME_LIMIT), ("type", ctypes.c_int32),
                ("size", ctypes.c_uint32)]


_P = ctypes.c_void_p
_U32P = ctypes.POINTER(ctypes.c_uint32)
_SIGNATURES: Dict[str, List[Any]] = {
    "VyPakIsVydepotHeaderBuffer": [ctypes.c_void_p, ctypes.c_uint32],
    "VyPakIsVydepotFile": [ctypes.c_char_p],
    "VyPakCreateFile": [ctypes.POINTER(_P), ctypes.c_char_p, ctypes.c_char_p],
    "VyPakCreateFileFromBuffer": [ctypes.POINTER(_P), ctypes.c_void_p, ctypes.c_uint32,
                                  ctypes.c_char_p],
    "VyPakOpenItem": [ctypes.c_char_p, ctypes.POINTER(_P)],
    "VyPakSaveItem": [_P],
    "VyPakReleaseItem": [_P],
    "VyPakSetItemValue": [_P, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32],
    "VyPakQueryItemValue": [_P, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, _U32P],
    "VyPakGetItemFieldInfo": [_P, _U32P, ctypes.POINTER(ctypes.POINTER(_ItemFieldInfo))],
    "VyPakFreeItemFieldInfo": [ctypes.POINTER(_ItemFieldInfo)],
    "VyPakUnpackageItem": [_P, ctypes.c_char_p],
    "VyPakGetRawFileHere": [_P, ctypes.c_void_p, _U32P],
}

_lib: Optional[ctypes.CDLL] = None
_lib_lock = threading.Lock()


def _library_names() -> List[str]:
    if sys.platform == "win32":
        return ["vypak.dll"]
    if sys.platform == "darwin":
        return ["libvypak.0.dylib", "libvypak.dylib"]
    return ["libvypak.so.0", "libvypak.so"]


def _load_library() -> ctypes.CDLL:
    explicit = os.environ.get("VYPAK_LIBRARY")
    if explicit:
        try:
            return ctypes.CDLL(explicit)
        except OSError as e:
            raise OSError("vypak: cannot load VYPAK_LIBRARY=%s: %s" % (explicit, e)) from None
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _library_names():
        beside = os.path.join(here, name)
        if os.path.isfile(beside):
            return ctypes.CDLL(beside)
    failures = []
    for name in _library_names():
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            failures.append(str(e))
    raise OSError("vypak: the shared library was not found: set VYPAK_LIBRARY to its path, put "
                  "it beside %s, or install it on the system's search path (%s)"
                  % (__file__, "; ".join(failures)))


def _library() -> ctypes.CDLL:
    """The loaded shared library, loaded on first use."""
    global _lib
    with _lib_lock:
        if _lib is None:
            lib = _load_library()
            for function, argtypes in _SIGNATURES.items():
                getattr(lib, function).argtypes = argtypes
                getattr(lib, function).restype = ctypes.c_int32
            _lib = lib
        return _lib


# ---------------------------------------------------------------------------
# Items


class FieldInfo(NamedTuple):
    """One field as listed by the library: name (str), type and size, where size
    is the value's length plus one for a text (type 1), as the library counts."""

    name: str
    type: int
    size: int

    @property
    def length(self) -> int:
        """The value's length in bytes."""
        return self.size - 1 if self.type == TYPE_TEXT else self.size


def _info(name: bytes, type_: int, length: int) -> FieldInfo:
    return FieldInfo(_decode(name), type_, length + 1 if type_ == TYPE_TEXT else length)


class _Index:
    """The item's fields by encoded name, and the names in the item's order.
    Built from one field listing, and kept up to date by set(), so that a walk
    over all fields takes one listing, not one per field."""

    def __init__(self, infos: Sequence[FieldInfo]) -> None:
        self.by_name: Dict[bytes, FieldInfo] = {_encode(i.name): i for i in infos}
        self.names: List[str] = [i.name for i in infos]
        self.sorted = True

    def put(self, name: bytes, info: FieldInfo) -> None:
        if name not in self.by_name:
            self.names.append(info.name)
            self.sorted = False
        self.by_name[name] = info

    def ordered_names(self) -> List[str]:
        if not self.sorted:
            # The library's order: names compared as unsigned bytes.
            self.names.sort(key=_encode)
            self.sorted = True
        return self.names


class Item(Mapping[str, Value]):
    """One package, opened or created; its fields are a mapping from name to value.

    ``item[name]`` gives str for a text field (type 1) and bytes otherwise;
    ``item[name] = "text"`` stores UTF-8 text as type 1, ``item[name] = b"..."``
    bytes as type 0, and :meth:`set` any type.  Iteration and ``keys()`` go in
    the library's name order.  Changes stay in memory until :meth:`save`.
    Names hold 1 to 64 bytes (in UTF-8); others raise ValueError.

    Calls on one item are serialised, so an item may be shared between threads.
    Items are made by :func:`open`, :func:`create` and :func:`create_from_bytes`.
    """

    def __init__(self, handle: Optional[ctypes.c_void_p], path: AnyPath, *,
                 package: Optional[_Package] = None, made: Optional[os.stat_result] = None,
                 raw_size: Optional[int] = None) -> None:
        self._handle = handle
        self._path = path
        self._package = package  # read-only items: what was read
        self._raw_size = raw_size
        # A package made from an empty file that holds no saved field yet: the
        # file this module made, which cannot be read back as it stands.
        self._unreadable = made
        self._index: Optional[_Index] = None
        self._lock = threading.RLock()

    # -- life ---------------------------------------------------------------

    @property
    def path(self) -> AnyPath:
        """The package's path, as given when the item was made."""
        return self._path

    @property
    def closed(self) -> bool:
        return self._handle is None and self._package is None

    @property
    def readonly(self) -> bool:
        """True for an item opened with ``readonly=True``."""
        return self._package is not None

    def close(self) -> None:
        """Releases the item; unsaved changes are lost.  Calling it again does nothing.

        An item made from an empty file that never had a field saved raises
        :class:`EmptyPackageError`, after removing the package file it made."""
        self._close(quiet=False)

    release = close

    def _close(self, quiet: bool) -> None:
        with self._lock:
            if self._handle is not None:
                _library().VyPakReleaseItem(self._handle)
                self._handle = None
            self._package = None
            self._index = None
            if self._unreadable is not None:
                self._discard_unreadable(quiet)

    def _discard_unreadable(self, quiet: bool) -> None:
        made, self._unreadable = self._unreadable, None
        assert made is not None
        try:
            now = os.stat(self._path)
            # Only the 16-byte file this module made, not one put there since.
            if os.path.samestat(now, made) and now.st_size == _HEADER_SIZE:
                os.unlink(self._path)
        except OSError:
            pass
        if not quiet:
            raise EmptyPackageError(None, None, None, failed=("package", self._path))

    def __enter__(self) -> "Item":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], *rest: Any) -> None:
        # An exception already on its way is not masked by the empty-package error.
        self._close(quiet=kind is not None)

    def __del__(self) -> None:
        try:
            self._close(quiet=True)
        except Exception:
            pass

    def __repr__(self) -> str:
        if self.closed:
            return "<vypak.Item %r, released>" % (self._path,)
        return "<vypak.Item %r with %d fields%s>" % (
            self._path, len(self), ", read-only" if self.readonly else "")

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            if self._package is not None:
                raise ReadOnlyError(failed=("package", self._path))
            raise ValueError("the item for '%s' has been released" % _show_path(self._path))
        return self._handle

    def _live_package(self) -> Optional[_Package]:
        if self.closed:
            raise ValueError("the item for '%s' has been released" % _show_path(self._path))
        return self._package

    # -- fields ---------------------------------------------------------------

    def field_info(self) -> List[FieldInfo]:
        """The fields as a list of :class:`FieldInfo`, in name order."""
        with self._lock:
            package = self._live_package()
            if package is not None:
                return [_info(name, type_, len(value))
                        for name, (type_, value) in package.fields.items()]
            lib = _library()
            count = ctypes.c_uint32()
            info = ctypes.POINTER(_ItemFieldInfo)()
            status = lib.VyPakGetItemFieldInfo(self._live(), ctypes.byref(count),
                                               ctypes.byref(info))
            if status != _OK:
                _raise_status(status, "VyPakGetItemFieldInfo", self._path, ())
        try:
            return [FieldInfo(_decode(entry.name), entry.type, entry.size)
                    for entry in info[:count.value]]
        finally:
            lib.VyPakFreeItemFieldInfo(info)

    def _fields(self) -> _Index:
        if self._index is None:
            self._index = _Index(self.field_info())
        return self._index

    def _find(self, name: Name) -> Tuple[bytes, FieldInfo]:
        """The encoded name and FieldInfo of a field; NoSuchFieldError when
        there is none, ValueError for a name no field can have."""
        encoded = _encode_name(name)
        info = self._fields().by_name.get(encoded)
        if info is None:
            _check_name(name, encoded)
            raise NoSuchFieldError(8, None, self._path, name)
        return encoded, info

    def query(self, name: Name, type: int) -> bytes:
        """The value of field ``name`` as bytes, when its type is ``type``."""
        with self._lock:
            encoded, info = self._find(name)
            if info.type != type:
                raise TypeMismatchError(10, "VyPakQueryItemValue", self._path, name)
            return self._value(encoded, info)

    def _value(self, encoded: bytes, info: FieldInfo) -> bytes:
        package = self._live_package()
        if package is not None:
            return package.fields[encoded][1]
        # The length is known from the listing: one call, into a buffer that
        # exists also for an empty value.
        length = ctypes.c_uint32(info.length)
        buffer = ctypes.create_string_buffer(max(info.length, 1))
        status = _library().VyPakQueryItemValue(self._live(), encoded, info.type, buffer,
                                                ctypes.byref(length))
        if status != _OK:
            self._index = None  # the listing no longer matches the item
            _raise_status(status, "VyPakQueryItemValue", self._path, (), field=info.name)
        return buffer.raw[:info.length]

    def set(self, name: Name, value: Union[str, BytesLike], type: int) -> None:
        """Sets field ``name`` to ``value`` (bytes-like, or str stored as UTF-8) with
        the type tag ``type``, in memory; :meth:`save` writes it.  A value
        cannot be empty."""
        if isinstance(value, str):
            data = _encode(value)
        elif isinstance(value, (bytes, bytearray, memoryview)):
            data = bytes(value)
        else:
            raise TypeError("field values are str or bytes-like, not " + value.__class__.__name__)
        if not -(1 << 31) <= type < (1 << 31):
            raise ValueError("the type tag %d does not fit 32 bits" % type)
        encoded = _encode_name(name)
        _check_name(name, encoded)
        with self._lock:
            status = _library().VyPakSetItemValue(self._live(), encoded, type, data,
                                                  _u32(len(data), "a value"))
            if status != _OK:
                _raise_status(status, "VyPakSetItemValue", self._path, (), field=name)
            if self._index is not None:
                self._index.put(encoded, _info(encoded, type, len(data)))

    def __getitem__(self, name: Name) -> Value:
        with self._lock:
            encoded, info = self._find(name)
            value = self._value(encoded, info)
        return _decode(value) if info.type == TYPE_TEXT else value

    def __setitem__(self, name: Name, value: Union[str, BytesLike]) -> None:
        if isinstance(value, str):
            self.set(name, value, TYPE_TEXT)
        elif isinstance(value, (bytes, bytearray, memoryview)):
            self.set(name, value, TYPE_BYTES)
        else:
            raise TypeError("item[name] takes str (text) or bytes; use set() for other types")

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, (str, bytes)):
            return False
        with self._lock:
            try:
                return _encode_name(name) in self._fields().by_name
            except ValueError:
                return False

    def __iter__(self) -> Iterator[str]:
        with self._lock:
            return iter(list(self._fields().ordered_names()))

    def __len__(self) -> int:
        with self._lock:
            return len(self._fields().by_name)

    # -- package --------------------------------------------------------------

    def save(self) -> None:
        """Writes the header and every field into the package.

        An item made from an empty file needs a field: saving it without one
        raises :class:`EmptyPackageError`, removes the 16-byte file and
        releases the item."""
        with self._lock:
            handle = self._live()
            if self._unreadable is not None and len(self) == 0:
                self._close(quiet=False)
            status = _library().VyPakSaveItem(handle)
            if status != _OK:
                _raise_status(status, "VyPakSaveItem", self._path,
                              [("package", self._path, "update")], {6: 0, 7: 0})
            if len(self):
                self._unreadable = None

    def _raw_file_size(self) -> int:
        package = self._live_package()
        if package is not None:
            return package.raw_size
        if self._raw_size is None:
            self._raw_size = _raw_size_of(self._live(), self._path)
        return self._raw_size

    def restore(self, destination: AnyPath, *, overwrite: bool = False) -> None:
        """Restores the packaged file to ``destination``.

        The file is written under a temporary name in the destination's folder
        and renamed into place once it is complete, so the destination holds
        the whole file or is left as it was.  An existing destination (also
        one that appears while the file is written) is replaced only with
        ``overwrite=True``; otherwise FileExistsError (a :class:`FileError`)
        is raised and nothing changes."""
        function = "VyPakUnpackageItem"
        other = ("destination", destination)
        _encode_path(destination)
        with self._lock:
            package = self._live_package()
            if _same_file(destination, self._path):
                raise InvalidArgumentError(_INVALID_ARG, function, self._path, other=other,
                                           reason="the destination is the package itself")
            if not overwrite and os.path.lexists(destination):
                raise _exists_error(function, self._path, "destination", destination)
            try:
                temporary, fd = _temporary_beside(destination)
            except OSError as e:
                raise _io_failure(e, function, self._path, "destination", destination,
                                  "cannot be created in its folder") from None
            try:
                try:
                    encoded_temporary = _encode_path(temporary)
                    if package is None and len(encoded_temporary) < 260:
                        os.close(fd)
                        fd = -1
                        status = _library().VyPakUnpackageItem(self._live(), encoded_temporary)
                        if status != _OK:
                            _raise_status(status, function, self._path,
                                          [("package", self._path, "read"),
                                           ("destination", destination, "create")],
                                          {1: 0, 6: 1, 7: 1}, other=other)
                    else:
                        # This module's own copy: for read-only items, and for a
                        # temporary path longer than the library takes.
                        raw_size = package.raw_size if package else self._raw_file_size()

                        def write(piece: bytes) -> None:
                            _write_all(fd, piece, function, self._path, destination)
                        _copy_raw_file(self._path, raw_size, write, function)
                finally:
                    if fd >= 0:
                        os.close(fd)
                _fsync_path(temporary, function, self._path, "destination", destination)
                try:
                    _move_into_place(temporary, destination, overwrite)
                except FileExistsError:
                    raise _exists_error(function, self._path, "destination",
                                        destination) from None
                except OSError as e:
                    raise _io_failure(e, function, self._path, "destination", destination,
                                      "cannot be put in place") from None
            except BaseException:
                _remove_quietly(temporary)
                raise

    def raw_bytes(self) -> bytes:
        """The packaged file's bytes, in their own form."""
        with self._lock:
            package = self._live_package()
            if package is not None:
                pieces: List[bytes] = []
                _copy_raw_file(self._path, package.raw_size, pieces.append, "VyPakGetRawFileHere")
                return b"".join(pieces)
            size = self._raw_file_size()
            # A buffer that exists also for an empty raw file.
            length = ctypes.c_uint32(size)
            buffer = ctypes.create_string_buffer(max(size, 1))
            status = _library().VyPakGetRawFileHere(self._live(), buffer, ctypes.byref(length))
            if status != _OK:
                _raise_status(status, "VyPakGetRawFileHere", self._path,
                              [("package", self._path, "read")], {1: 0})
            return buffer.raw[:size]


def _raw_size_of(handle: ctypes.c_void_p, path: AnyPath) -> int:
    """The size of an item's raw file."""
    # A capacity of 0 learns the size; the buffer must exist for an empty raw
    # file, which is then "copied" at once.
    length = ctypes.c_uint32(0)
    buffer = ctypes.create_string_buffer(1)
    status = _library().VyPakGetRawFileHere(handle, buffer, ctypes.byref(length))
    if status == _OK:
        return 0
    if status != _BUFFER_TOO_SMALL:
        _raise_status(status, "VyPakGetRawFileHere", path, [("package", path, "read")])
    return int(length.value)


def _fsync_path(path: str, function: str, package: AnyPath, role: str,
                final: AnyPath) -> None:
    """Makes a file's bytes reach the disk before it is renamed into place as
    ``final``."""
    try:
        # Windows flushes only a handle open for writing.
        fd = os.open(path, os.O_RDWR | _O_BINARY | _O_CLOEXEC)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    except OSError as e:
        raise _io_failure(e, function, package, role, final, "cannot be written", True) from None


def _write_all(fd: int, data: bytes, function: str, package: AnyPath,
               destination: AnyPath) -> None:
    view = memoryview(data)
    while view:
        try:
            written = os.write(fd, view)
        except OSError as e:
            raise _io_failure(e, function, package, "destination", destination,
                              "cannot be written", True) from None
        if written == 0:  # a write that writes nothing: no space
            raise _io_failure(OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), destination),
                              function, package, "destination", destination, "cannot be written",
                              True)
        view = view[written:]


# ---------------------------------------------------------------------------
# Module functions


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


def _refuse_to_replace(function: str, package: AnyPath,
                       other: Optional[Tuple[str, AnyPath]]) -> None:
    """Only a file (or a link) is replaced, never a folder or a device."""
    try:
        mode = os.lstat(package).st_mode
    except OSError:
        return
    if stat.S_ISREG(mode) or stat.S_ISLNK(mode):
        return
    error: OSError = (IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), package)
                      if stat.S_ISDIR(mode) else
                      FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), package))
    raise _os_failure(FileError, None, function, package, ("package", package), error,
                      "exists already and is not a file, so it is not replaced", other=other)


def _claim(function: str, package: AnyPath, overwrite: bool,
           other: Optional[Tuple[str, AnyPath]] = None) -> os.stat_result:
    """Makes ``package`` a new, empty file for the library to write into, so
    that no byte of an earlier file stays in it.  An existing file is
    refused, or with ``overwrite`` removed first."""
    if overwrite:
        try:
            os.unlink(package)
        except FileNotFoundError:
            pass
        except OSError as e:
            raise _io_failure(e, function, package, "package", package,
                              "cannot be replaced") from None
    try:
        fd = os.open(package, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _O_BINARY | _O_CLOEXEC,
                     0o666)
    except FileExistsError:
        raise _exists_error(function, package, "package", package, other) from None
    except OSError as e:
        raise _io_failure(e, function, package, "package", package,
                          "cannot be created") from None
    try:
        return os.fstat(fd)
    finally:
        os.close(fd)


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
