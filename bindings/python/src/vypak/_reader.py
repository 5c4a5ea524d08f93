"""The package's own reader of the format, for packages that may be read but
not written (``open(path, readonly=True)``): it reads as the library's open
does, with the same verdicts, and asks for read access only.  It waits for a
save under way (the shared SAVE lock).  Where the committed state lies is
decided by the header alone: a version word of 1 says in place; a save's
mark says a save was cut short, and only then is the trailer at the file's
end looked at, and its copy of the overwritten bytes taken when the
trailer is that save's own and whole."""

from __future__ import annotations

import os
import stat
import zlib
from typing import Any, BinaryIO, Callable, Dict, List, NamedTuple, Optional, Tuple

from ._files import _O_BINARY, _O_CLOEXEC, _VERBS, _folder_package_error
from ._format import (COMPLEMENT, HEADER, HEADER_SIZE, MAGIC, NAME_CAPACITY, NAME_AREA_SIZE,
                      RECORD_LENGTH_TYPE, RECORD_SIZE, SAVE_MARK_BIT, TRAILER,
                      TRAILER_CHECKED_SIZE, TRAILER_MAGIC, TRAILER_SIZE, VERSION)
from ._locks import _read_lock, _read_unlock
from ._strings import AnyPath
from .errors import (_INVALID_PACKAGE, AccessError, FileError, InvalidPackageError, OpenError,
                     VyPakError, _memory_for, _os_failure)

_COPY_CHUNK = 1 << 20


def _plain(data: bytes) -> bytes:
    return data.translate(COMPLEMENT)


class _Package(NamedTuple):
    raw_size: int
    fields: Dict[bytes, Tuple[int, bytes]]  # name: (type, value), in name order


class _Damaged(Exception):
    """The bytes read are not a package's; ``reason`` says what is wrong, in
    the words of the tool's messages, when the reader can tell."""

    def __init__(self, reason: Optional[str] = None) -> None:
        super().__init__(reason)
        self.reason = reason


def _escaped(data: bytes) -> str:
    """``data`` on one line, as the tool shows a field name: valid UTF-8
    stays, a backslash and a double quote are escaped, control characters
    and bytes that are not UTF-8 become \\n, \\r, \\t or \\xNN."""
    shown = []
    for char in data.decode("utf-8", "surrogateescape"):
        code = ord(char)
        if char in "\\\"":
            shown.append("\\" + char)
        elif char in "\n\r\t":
            shown.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[char])
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8
            shown.append("\\x%02x" % (code - 0xDC00))
        elif code < 0x20 or code == 0x7F:
            shown.append("\\x%02x" % code)
        else:
            shown.append(char)
    return "".join(shown)


def _raw_file_cut(present: int, raw_size: int) -> str:
    return "damaged: the raw file area holds %d of %d bytes" % (present, raw_size)


class _Copy(NamedTuple):
    """The copy a save cut short set aside: ``length`` stored bytes at file
    offset ``offset``, which stand for the field area's bytes from
    ``start``."""

    offset: int
    length: int
    start: int


def _is_known_version(version: int) -> bool:
    return version == VERSION or bool(version & SAVE_MARK_BIT)


def _read_at(f: BinaryIO, offset: int, length: int) -> Optional[bytes]:
    """``length`` stored bytes at ``offset``, or None when the file ends first."""
    f.seek(offset)
    data = f.read(length)
    return data if len(data) == length else None


def _copy_crc(f: BinaryIO, copy: _Copy) -> Optional[int]:
    """The CRC-32 of the copy's stored bytes, read a piece at a time; None
    when the file ends first (it shrank meanwhile)."""
    crc = 0
    f.seek(copy.offset)
    left = copy.length
    while left:
        piece = f.read(min(left, _COPY_CHUNK))
        if not piece:
            return None
        crc = zlib.crc32(piece, crc)
        left -= len(piece)
    return crc


def _held_copy(f: BinaryIO, size: int, mark: int, raw_size: int, count: int) -> Optional[_Copy]:
    """The copy of the save whose mark the header holds, when the file ends
    in that save's whole trailer and the copy matches it; else None, and the
    package lies in place.  Only called for a marked header."""
    area = HEADER_SIZE + raw_size
    if size < area + TRAILER_SIZE:
        return None
    stored = _read_at(f, size - TRAILER_SIZE, TRAILER_SIZE)
    if stored is None:
        return None
    plain = _plain(stored)
    (offset, length, start, trailer_raw_size, trailer_count, trailer_mark, copy_crc, check,
     magic) = TRAILER.unpack(plain)
    if (magic != TRAILER_MAGIC or check != zlib.crc32(plain[:TRAILER_CHECKED_SIZE])
            or trailer_mark != mark or trailer_raw_size != raw_size or trailer_count != count
            or offset + length + TRAILER_SIZE != size or offset < area + start + length):
        return None
    copy = _Copy(offset, length, start)
    return copy if _copy_crc(f, copy) == copy_crc else None


class _Area:
    """The committed field area, read front to back in plain form: the bytes
    in place after the raw file, but those a copy stands for from the copy.
    It holds at most ``limit`` bytes: up to the copy, or to the file's end."""

    def __init__(self, f: BinaryIO, start: int, limit: int, copy: Optional[_Copy]) -> None:
        self._f = f
        self._start = start
        self._limit = limit
        self._copy = copy
        self._position = 0

    def remaining(self) -> int:
        return max(self._limit - self._position, 0)

    def offset(self) -> int:
        """The file offset the next byte of the area would have in place."""
        return self._start + self._position

    def take(self, length: int) -> bytes:
        """The next ``length`` bytes, which the caller has checked the area
        holds; a file that ends first (it shrank meanwhile) is damaged."""
        at, end = self._position, self._position + length
        pieces: List[bytes] = []
        copy = self._copy
        while at < end:
            where, run = self._start + at, end - at
            if copy is not None and copy.start <= at < copy.start + copy.length:
                where = copy.offset + (at - copy.start)
                run = min(run, copy.start + copy.length - at)
            elif copy is not None and at < copy.start:
                run = min(run, copy.start - at)
            data = _read_at(self._f, where, run)
            if data is None:
                raise _Damaged()
            pieces.append(_plain(data))
            at += run
        self._position = end
        return pieces[0] if len(pieces) == 1 else b"".join(pieces)


def _read_fields(area: _Area, count: int) -> Dict[bytes, Tuple[int, bytes]]:
    """The ``count`` field entries of ``area``; one cut short is damage,
    told as the tool tells it."""
    fields: Dict[bytes, Tuple[int, bytes]] = {}
    for index in range(count):
        entry = "field entry %d of %d" % (index + 1, count)
        present = area.remaining()
        if present == 0:
            raise _Damaged("damaged: the header announces %d field%s, but the file ends after "
                           "%d, at offset %d" % (count, "" if count == 1 else "s", index,
                                                 area.offset()))
        if present < RECORD_SIZE:
            raise _Damaged("damaged: the record of %s (offset %d) holds %d of %d bytes"
                           % (entry, area.offset(), present, RECORD_SIZE))
        record = area.take(RECORD_SIZE)
        length, type_ = RECORD_LENGTH_TYPE.unpack_from(record, NAME_AREA_SIZE)
        name = record[:NAME_CAPACITY].split(b"\0", 1)[0]
        if length > area.remaining():
            raise _Damaged('damaged: the value of %s, "%s" (offset %d), holds %d of %d bytes'
                           % (entry, _escaped(name), area.offset(), area.remaining(), length))
        value = area.take(length) if length else b""
        # A later entry of the same name takes the earlier one's place.
        fields[name] = (type_, value)
    return fields


def _read_package(path: AnyPath) -> _Package:
    """Reads a package's header and fields as the library's open does, with
    the same verdicts (statuses 2, 3, 7 and 9), without asking to write.

    The SAVE lock is held shared while the header and field area are read,
    so a save under way is waited for."""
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
            with _memory_for(function, path):
                return _read_under_lock(f, fd)
        except (OSError, _Damaged) as e:
            # A read that fails is the library's verdict too, never a
            # reason to look elsewhere for the package.
            reason = e.reason if isinstance(e, _Damaged) else None
            raise InvalidPackageError(_INVALID_PACKAGE, function, path, reason=reason) from None


def _package_problem(path: AnyPath) -> Optional[str]:
    """What is wrong with the package at ``path``, as the tool says it ("not
    a package", "damaged: the raw file area holds 1984 of 5000 bytes", ...),
    or None when the reader finds nothing wrong or cannot read the file.  A
    raw file cut short is told also where the header counts no field, whose
    package the library opens but does not save."""
    try:
        package = _read_package(path)
        size = os.stat(path).st_size
    except InvalidPackageError as e:
        return e.reason
    except (VyPakError, OSError):
        return None
    if size < HEADER_SIZE + package.raw_size:
        return _raw_file_cut(max(size - HEADER_SIZE, 0), package.raw_size)
    return None


def _read_under_lock(f: BinaryIO, fd: int) -> _Package:
    if _read_lock(fd):
        try:
            return _read_locked(f, fd)
        finally:
            _read_unlock(fd)
    return _read_locked(f, fd)


def _read_locked(f: BinaryIO, fd: int) -> _Package:
    size = os.fstat(fd).st_size
    header = _read_at(f, 0, HEADER_SIZE)
    if size <= HEADER_SIZE or header is None:
        raise _Damaged("not a package")
    magic, version, raw_size, count = HEADER.unpack(_plain(header))
    if magic != MAGIC or not _is_known_version(version):
        raise _Damaged("not a package")
    start = HEADER_SIZE + raw_size
    if count and size < start:
        raise _Damaged(_raw_file_cut(size - HEADER_SIZE, raw_size))
    # Version 1 is in place: nothing past the field area is ever read, so no
    # stored byte can send the reader to a copy.
    copy = _held_copy(f, size, version, raw_size, count) if version != VERSION else None
    end = copy.offset if copy is not None else size
    fields = _read_fields(_Area(f, start, end - start, copy), count)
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
        f.seek(HEADER_SIZE)
        left = raw_size
        while left:
            try:
                piece = f.read(min(left, _COPY_CHUNK))
            except OSError as e:
                raise _os_failure(FileError, FileError.status, function, package,
                                  ("package", package), e, "cannot be read") from None
            if not piece:
                raise InvalidPackageError(_INVALID_PACKAGE, function, package,
                                          reason=_raw_file_cut(raw_size - left, raw_size))
            left -= len(piece)
            write(_plain(piece))
