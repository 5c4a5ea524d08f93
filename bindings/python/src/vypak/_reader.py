"""The package's own reader of the format, for packages that may be read but
not written (``open(path, readonly=True)``): it reads as the library's open
does, with the same verdicts, and asks for read access only.  It waits for a
save under way (the shared SAVE lock), and reads a package whose save did not
finish through the copy of its committed header and field area."""

from __future__ import annotations

import os
import stat
import struct
import zlib
from typing import Any, BinaryIO, Callable, Dict, NamedTuple, Optional, Tuple

from ._files import _O_BINARY, _O_CLOEXEC, _VERBS, _folder_package_error
from ._locks import _read_lock, _read_unlock
from ._strings import _NAME_LIMIT, AnyPath
from .errors import (_INVALID_PACKAGE, AccessError, FileError, InvalidPackageError, OpenError,
                     _os_failure)

_COMPLEMENT = bytes(range(255, -1, -1))
_MAGIC = 0x56594649
_FORMAT_VERSION = 1
_HEADER_SIZE = 16
_RECORD_SIZE = 73
_COPY_CHUNK = 1 << 20
# The trailer of a save that did not finish: copy offset, copy length, raw
# size, CRC-32 of the rest, magic.
_TRAILER_SIZE = 32
_TRAILER_MAGIC = b"VYPAKRBK"


def _plain(data: bytes) -> bytes:
    return data.translate(_COMPLEMENT)


class _Package(NamedTuple):
    raw_size: int
    fields: Dict[bytes, Tuple[int, bytes]]  # name: (type, value), in name order


class _Damaged(Exception):
    """The bytes read are not a package's."""


def _read_exactly(f: BinaryIO, length: int) -> bytes:
    data = f.read(length)
    if len(data) < length:
        raise _Damaged()
    return _plain(data)


def _read_header(f: BinaryIO, raw_size: Optional[int] = None) -> Tuple[int, int]:
    """(raw size, field count) of the header where ``f`` stands; with
    ``raw_size``, it must count that raw size."""
    magic, version, size, count = struct.unpack("<IIII", _read_exactly(f, _HEADER_SIZE))
    if magic != _MAGIC or version != _FORMAT_VERSION or raw_size not in (None, size):
        raise _Damaged()
    return size, count


def _read_fields(f: BinaryIO, position: int, available: int,
                 count: int) -> Tuple[Dict[bytes, Tuple[int, bytes]], int]:
    """The ``count`` field entries at ``position``, within ``available``
    bytes, and the number of those bytes they leave."""
    fields: Dict[bytes, Tuple[int, bytes]] = {}
    if count:
        f.seek(position)
    for _ in range(count):
        if available < _RECORD_SIZE:
            raise _Damaged()
        record = _read_exactly(f, _RECORD_SIZE)
        available -= _RECORD_SIZE
        length, type_ = struct.unpack("<Ii", record[65:73])
        if length > available:
            raise _Damaged()
        value = _read_exactly(f, length)
        available -= length
        # A later entry of the same name takes the earlier one's place.
        fields[record[:_NAME_LIMIT].split(b"\0", 1)[0]] = (type_, value)
    return fields, available


def _rollback_copy(f: BinaryIO, size: int, raw_size: int) -> Optional[Tuple[int, int]]:
    """(offset, length) of the copy of the committed header and field area
    that an unfinished save set aside, when the file ends in a valid trailer;
    else None.  The copy's own header is checked too."""
    if size < _HEADER_SIZE + raw_size + _TRAILER_SIZE + _HEADER_SIZE:
        return None
    f.seek(size - _TRAILER_SIZE)
    trailer = _read_exactly(f, _TRAILER_SIZE)
    offset, length, trailer_raw_size, crc = struct.unpack("<QQII", trailer[:24])
    if (trailer[24:] != _TRAILER_MAGIC or crc != zlib.crc32(trailer[:20] + trailer[24:])
            or trailer_raw_size != raw_size or length < _HEADER_SIZE
            or offset + length + _TRAILER_SIZE != size or offset < _HEADER_SIZE + raw_size
            or offset - (_HEADER_SIZE + raw_size) < length - _HEADER_SIZE):
        return None
    f.seek(offset)
    try:
        _read_header(f, raw_size)
    except _Damaged:
        return None
    return offset, length


def _read_package(path: AnyPath) -> _Package:
    """Reads a package's header and fields as the library's open does, with
    the same verdicts (statuses 2, 7 and 9), without asking to write.

    The SAVE lock is held shared while the header and field area are read,
    so a save under way is waited for.  A package that ends in a valid
    rollback trailer is one whose save did not finish: its header and fields
    are those of the copy the save set aside."""
    function = None
    try:
        fd = os.open(path, os.O_RDONLY | _O_BINARY | _O_CLOEXEC)
    except OSError as e:
        cls = AccessError if isinstance(e, PermissionError) else OpenError
        raise _os_failure(cls, cls.status, function, path, ("package", path), e,
                          _VERBS["read"]) from None
    try:
        is_folder = stat.S_ISDIR(os.fstat(fd).st_mode)
    except OSError:
        is_folder = False
    if is_folder:
        os.close(fd)
        raise _folder_package_error(function, path)
    with os.fdopen(fd, "rb") as f:
        try:
            if _read_lock(fd):
                try:
                    return _read_locked(f, fd)
                finally:
                    _read_unlock(fd)
            return _read_locked(f, fd)
        except (OSError, _Damaged):
            raise InvalidPackageError(_INVALID_PACKAGE, function, path) from None


def _read_locked(f: BinaryIO, fd: int) -> _Package:
    size = os.fstat(fd).st_size
    if size <= _HEADER_SIZE:
        raise _Damaged()
    raw_size, count = _read_header(f)
    position = _HEADER_SIZE + raw_size
    try:
        fields, left = _read_fields(f, position, max(size - position, 0), count)
    except _Damaged:
        fields, left = None, 0
    if fields is None or left:
        # Damaged, or followed by more: perhaps a save that did not finish.
        copy = _rollback_copy(f, size, raw_size)
        if copy is not None:
            offset, length = copy
            f.seek(offset)
            _, count = _read_header(f)
            fields, _ = _read_fields(f, offset + _HEADER_SIZE, length - _HEADER_SIZE, count)
    if fields is None:
        raise _Damaged()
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
