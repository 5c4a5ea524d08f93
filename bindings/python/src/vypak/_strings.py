"""Strings: paths in the system's encoding, field names and texts as UTF-8,
and the types of the values the package takes."""

from __future__ import annotations

import os
import sys
from typing import Union

from ._format import NAME_CAPACITY, U32_LIMIT

StrPath = Union[str, "os.PathLike[str]"]
AnyPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Value = Union[str, bytes]
Name = Union[str, bytes]
BytesLike = Union[bytes, bytearray, memoryview]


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
    if len(encoded) > NAME_CAPACITY:
        raise ValueError("the field name '%s' is %d bytes long; names hold at most %d bytes"
                         % (_decode(encoded), len(encoded), NAME_CAPACITY))


def _u32(length: int, what: str) -> int:
    if length >= U32_LIMIT:
        raise ValueError("%s of %d bytes is 4 GiB or more" % (what, length))
    return length
