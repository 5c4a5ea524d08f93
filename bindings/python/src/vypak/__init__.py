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

What survives a crash.  Files appear whole or not at all, and durably:
:func:`create`, :func:`create_from_bytes` and :meth:`Item.restore` write into
a new file of their own in the destination's folder (unnamed on Linux where
the file system allows, so that a process killed meanwhile leaves nothing;
else under a temporary name, ``.NAME.vypak-tmp-XXXXXX``), flush it, put it
in place and flush the folder before they return.  An existing file is
replaced only with ``overwrite=True``, and stays whole until then.
:meth:`Item.save` is the library's atomic, durable save: after a crash or a
power cut during it, the package holds the fields it held before the save
(read through the copy the save set aside), and once the save has returned,
the new ones; never a mixture.

One writer at a time.  A writable item holds its package's session lock
from before it reads the package until it is released (the end of its
``with`` block, or ``close()``), so two programs that each read, change and
save a package (writable items of this or another process, or ``vypak
set``) take turns and never lose each other's update.  ``open(path,
wait=seconds)`` gives up with :class:`LockedError` (also a TimeoutError)
instead of waiting as long as it takes.  Read-only items take no such lock:
they are never held up by a writer, and while a save is being written they
wait for it to end and then read what it left, never a save half done.

A package that may be read but not written (a read-only file, another user's
file, a read-only mount) is opened with ``vypak.open(path, readonly=True)``,
which reads it with this module's own reader of the format; such an item
cannot be changed or saved.

:func:`scan` yields the packages of a folder, as listing a store would
(``pathlib.Path`` objects for a Path, else str).

Where a file came from.  :func:`create` records the origin fields, text
fields as ``vypak pack`` records them (``origin.kind``, ``origin.path``,
``origin.name``, ``origin.mode``, ``origin.owner``, ``origin.mtime``,
``origin.packed-at``), saved in the package before it appears;
``origin=False`` leaves them out.  A binary stream may be packaged too
(``create(sys.stdin.buffer, ...)``: kind ``standard input``; another
stream, or :func:`create_from_bytes`: kind ``buffer``).

Typed reads.  ``item[name]`` is ``str`` or ``bytes`` by the field's type;
:meth:`Item.text` and :meth:`Item.bytes_value` read a field whose type the
caller knows, and raise :class:`TypeMismatchError` for another one.

The shared library is found through the ``VYPAK_LIBRARY`` environment variable
(a path; nothing else is tried when it is set), then beside this module (where
the wheel and the install tree put their copy), then on the system's search
path.  On Windows, a 32-bit Python needs the vypak.dll of the win32 SDK and a
64-bit Python the one of the win64 SDK.
"""

from __future__ import annotations

import importlib
import io
import os
import re

from ._functions import create, create_from_bytes, is_package, is_package_header, open, scan
from ._native import _library  # the library loaded, for the tests and the install checks
from ._strings import AnyPath as AnyPath
from ._strings import BytesLike as BytesLike
from ._strings import Name as Name
from ._strings import StrPath as StrPath
from ._strings import Value as Value
from .errors import (AccessError, BufferTooSmallError, DiskFullError, EmptyPackageError,
                     FileError, InvalidArgumentError, InvalidPackageError, LockedError,
                     NoSuchFieldError, OpenError, OutOfMemoryError, ReadOnlyError,
                     TypeMismatchError, VyPakError, exception_for)
from .item import TYPE_BYTES, TYPE_TEXT, FieldInfo, Item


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
    "LockedError",
]
