"""The package's own reader of the format, for packages that may be read but
not written (``open(path, readonly=True)``): it reads as the library's open
does, with the same verdicts, and asks for read access only."""

from __future__ import annotations

import os
import struct
from typing import Any, Callable, Dict, NamedTuple, Tuple

from ._files import _O_BINARY, _O_CLOEXEC, _VERBS
from ._strings import _NAME_LIMIT, AnyPath
from .errors import (_INVALID_PACKAGE, AccessError, FileError, InvalidPackageError, OpenError,
                     VyPakError, _os_failure)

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
