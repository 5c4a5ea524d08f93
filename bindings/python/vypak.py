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
:class:`VyPakError`, whose message names the status and the file.

The shared library is found through the ``VYPAK_LIBRARY`` environment variable
(a path; nothing else is tried when it is set), then beside this module, then
on the system's search path.  On Windows, a 32-bit Python needs the vypak.dll
of the win32 SDK and a 64-bit Python the one of the win64 SDK.
"""

import collections
import collections.abc
import ctypes
import os
import sys
import threading

__all__ = [
    "TYPE_BYTES", "TYPE_TEXT", "Item", "FieldInfo", "open", "create", "create_from_bytes",
    "is_package", "is_package_header", "exception_for",
    "VyPakError", "FileError", "OpenError", "OutOfMemoryError", "InvalidArgumentError",
    "BufferTooSmallError", "DiskFullError", "AccessError", "NoSuchFieldError",
    "InvalidPackageError", "TypeMismatchError",
]

TYPE_BYTES = 0
TYPE_TEXT = 1

_OK = 0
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
    ("destination", path), or None.
    """

    status = None
    status_name = "VYPAK_UNKNOWN_STATUS"
    description = "the library answered with a status it does not document"

    def __init__(self, status=None, function=None, path=None, field=None, other=None):
        if status is not None:
            self.status = status
        self.function = function
        self.path = path
        self.field = field
        self.other = other
        message = "%s (%s)" % (self.status_name, self.status)
        if function:
            message += " from " + function
        if path is not None:
            message += " for '%s'" % os.fsdecode(path)
        if other is not None:
            message += " with %s '%s'" % (other[0], os.fsdecode(other[1]))
        if field is not None:
            message += ", field '%s'" % _decode(field)
        super().__init__(message + ": " + self.description)

    def __str__(self):
        # KeyError, a base of NoSuchFieldError, would quote the message.
        return self.args[0]


def _status_error(name, status, status_name, description, *also):
    """The VyPakError subclass for one failure status; it is also each built-in
    exception in ``also``, so that callers may catch that instead."""
    return type(name, (VyPakError,) + also, {
        "__module__": __name__, "status": status, "status_name": status_name,
        "description": description})


FileError = _status_error(
    "FileError", 1, "VYPAK_FILE_ERROR", "a file could not be opened, read or created")
OpenError = _status_error(
    "OpenError", 2, "VYPAK_OPEN_ERROR", "the package could not be opened")
OutOfMemoryError = _status_error(
    "OutOfMemoryError", 3, "VYPAK_OUT_OF_MEMORY", "the library ran out of memory", MemoryError)
InvalidArgumentError = _status_error(
    "InvalidArgumentError", 4, "VYPAK_INVALID_ARG",
    "an argument is not accepted (empty value or data, path too long, same file)", ValueError)
BufferTooSmallError = _status_error(
    "BufferTooSmallError", 5, "VYPAK_BUFFER_TOO_SMALL", "a buffer was too small")
DiskFullError = _status_error(
    "DiskFullError", 6, "VYPAK_DISK_FULL", "a write failed for lack of space")
AccessError = _status_error(
    "AccessError", 7, "VYPAK_ACCESS_ERROR",
    "access was denied, or a write or the file's size failed")
NoSuchFieldError = _status_error(
    "NoSuchFieldError", 8, "VYPAK_NO_SUCH_FIELD", "the item has no field of that name", KeyError)
InvalidPackageError = _status_error(
    "InvalidPackageError", 9, "VYPAK_INVALID_PACKAGE",
    "the file is not a package, or the package is damaged")
TypeMismatchError = _status_error(
    "TypeMismatchError", 10, "VYPAK_TYPE_MISMATCH",
    "the field's type differs from the type asked for", TypeError)

_EXCEPTIONS = {cls.status: cls for cls in (
    FileError, OpenError, OutOfMemoryError, InvalidArgumentError, BufferTooSmallError,
    DiskFullError, AccessError, NoSuchFieldError, InvalidPackageError, TypeMismatchError)}


def exception_for(status, function=None, path=None, field=None, other=None):
    """The exception for a failure status (VyPakError itself for an unknown one)."""
    return _EXCEPTIONS.get(status, VyPakError)(status, function, path, field, other)


def _check(status, function, path=None, field=None, other=None):
    if status != _OK:
        raise exception_for(status, function, path, field, other)


# ---------------------------------------------------------------------------
# Strings: paths in the system's encoding, names and texts as UTF-8


def _encode_path(path):
    path = os.fspath(path)
    if isinstance(path, str):
        # The library takes paths in the ANSI code page on Windows.
        path = path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)
    if b"\0" in path:
        raise ValueError("a path cannot hold a NUL character")
    return path


def _encode(text):
    if isinstance(text, str):
        return text.encode("utf-8", "surrogateescape")
    return bytes(text)


def _decode(data):
    if isinstance(data, str):
        return data
    return data.decode("utf-8", "surrogateescape")


def _encode_name(name):
    if not isinstance(name, (str, bytes)):
        raise TypeError("field names are str or bytes, not " + type(name).__name__)
    encoded = _encode(name)
    if b"\0" in encoded:
        raise ValueError("a field name cannot hold a NUL character")
    return encoded


def _u32(length, what):
    if length >= _U32_LIMIT:
        raise ValueError("%s of %d bytes is 4 GiB or more" % (what, length))
    return length


# ---------------------------------------------------------------------------
# The shared library


class _ItemFieldInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * _NAME_LIMIT), ("type", ctypes.c_int32),
                ("size", ctypes.c_uint32)]


_P = ctypes.c_void_p
_U32P = ctypes.POINTER(ctypes.c_uint32)
_SIGNATURES = {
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

_lib = None
_lib_lock = threading.Lock()


def _library_names():
    if sys.platform == "win32":
        return ["vypak.dll"]
    if sys.platform == "darwin":
        return ["libvypak.0.dylib", "libvypak.dylib"]
    return ["libvypak.so.0", "libvypak.so"]


def _load_library():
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


def _library():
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


class FieldInfo(collections.namedtuple("FieldInfo", "name type size")):
    """One field as listed by the library: name (str), type and size, where size
    is the value's length plus one for a text (type 1), as the library counts."""

    __slots__ = ()

    @property
    def length(self):
        """The value's length in bytes."""
        return self.size - 1 if self.type == TYPE_TEXT else self.size


class Item(collections.abc.Mapping):
    """One package, opened or created; its fields are a mapping from name to value.

    ``item[name]`` gives str for a text field (type 1) and bytes otherwise;
    ``item[name] = "text"`` stores UTF-8 text as type 1, ``item[name] = b"..."``
    bytes as type 0, and :meth:`set` any type.  Iteration and ``keys()`` go in
    the library's name order.  Changes stay in memory until :meth:`save`.
    Names longer than 64 bytes are cut to 64, for storing and for finding.

    Calls on one item are serialised, so an item may be shared between threads.
    """

    def __init__(self, handle, path):
        self._handle = handle
        self._path = path
        self._lock = threading.RLock()

    # -- life ---------------------------------------------------------------

    @property
    def path(self):
        """The package's path, as given when the item was made."""
        return self._path

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Releases the item; unsaved changes are lost.  Calling it again does nothing."""
        with self._lock:
            if self._handle is not None:
                _library().VyPakReleaseItem(self._handle)
                self._handle = None

    release = close

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        if self.closed:
            return "<vypak.Item %r, released>" % (self._path,)
        return "<vypak.Item %r with %d fields>" % (self._path, len(self))

    def _live(self):
        if self._handle is None:
            raise ValueError("the item for '%s' has been released" % os.fsdecode(self._path))
        return self._handle

    # -- fields ---------------------------------------------------------------

    def field_info(self):
        """The fields as a list of :class:`FieldInfo`, in name order."""
        lib = _library()
        count = ctypes.c_uint32()
        info = ctypes.POINTER(_ItemFieldInfo)()
        with self._lock:
            _check(lib.VyPakGetItemFieldInfo(self._live(), ctypes.byref(count), ctypes.byref(info)),
                   "VyPakGetItemFieldInfo", self._path)
        try:
            return [FieldInfo(_decode(info[i].name), info[i].type, info[i].size)
                    for i in range(count.value)]
        finally:
            lib.VyPakFreeItemFieldInfo(info)

    def _find(self, name):
        """The FieldInfo of a name (cut to 64 bytes), or None."""
        wanted = _encode_name(name)[:_NAME_LIMIT]
        for entry in self.field_info():
            if _encode(entry.name) == wanted:
                return entry
        return None

    def query(self, name, type):
        """The value of field ``name`` as bytes, when its type is ``type``."""
        lib = _library()
        encoded = _encode_name(name)
        length = ctypes.c_uint32(0)
        with self._lock:
            # A capacity of 0 learns the value's length; an empty value of the
            # right type answers at once.
            status = lib.VyPakQueryItemValue(self._live(), encoded, type, None, ctypes.byref(length))
            if status == _OK:
                return b""
            if status != _BUFFER_TOO_SMALL:
                _check(status, "VyPakQueryItemValue", self._path, name)
            buffer = ctypes.create_string_buffer(length.value)
            _check(lib.VyPakQueryItemValue(self._live(), encoded, type, buffer, ctypes.byref(length)),
                   "VyPakQueryItemValue", self._path, name)
            return buffer.raw

    def set(self, name, value, type):
        """Sets field ``name`` to ``value`` (bytes-like, or str stored as UTF-8) with
        the type tag ``type``, in memory; :meth:`save` writes it."""
        if isinstance(value, str):
            data = _encode(value)
        elif isinstance(value, (bytes, bytearray, memoryview)):
            data = bytes(value)
        else:
            raise TypeError("field values are str or bytes-like, not " + value.__class__.__name__)
        if not -(1 << 31) <= type < (1 << 31):
            raise ValueError("the type tag %d does not fit 32 bits" % type)
        with self._lock:
            _check(_library().VyPakSetItemValue(self._live(), _encode_name(name), type, data,
                                                _u32(len(data), "a value")),
                   "VyPakSetItemValue", self._path, name)

    def __getitem__(self, name):
        with self._lock:
            entry = self._find(name)
            if entry is None:
                raise NoSuchFieldError(path=self._path, field=name)
            value = self.query(name, entry.type)
        return _decode(value) if entry.type == TYPE_TEXT else value

    def __setitem__(self, name, value):
        if isinstance(value, str):
            self.set(name, value, TYPE_TEXT)
        elif isinstance(value, (bytes, bytearray, memoryview)):
            self.set(name, value, TYPE_BYTES)
        else:
            raise TypeError("item[name] takes str (text) or bytes; use set() for other types")

    def __contains__(self, name):
        return isinstance(name, (str, bytes)) and self._find(name) is not None

    def __iter__(self):
        return iter([entry.name for entry in self.field_info()])

    def __len__(self):
        return len(self.field_info())

    # -- package --------------------------------------------------------------

    def save(self):
        """Writes the header and every field into the package."""
        with self._lock:
            _check(_library().VyPakSaveItem(self._live()), "VyPakSaveItem", self._path)

    def restore(self, destination):
        """Restores the packaged file to ``destination``."""
        with self._lock:
            _check(_library().VyPakUnpackageItem(self._live(), _encode_path(destination)),
                   "VyPakUnpackageItem", self._path, other=("destination", destination))

    def raw_bytes(self):
        """The packaged file's bytes, in their own form."""
        lib = _library()
        length = ctypes.c_uint32(0)
        with self._lock:
            status = lib.VyPakGetRawFileHere(self._live(), None, ctypes.byref(length))
            if status == _OK:
                return b""
            if status != _BUFFER_TOO_SMALL:
                _check(status, "VyPakGetRawFileHere", self._path)
            buffer = ctypes.create_string_buffer(length.value)
            _check(lib.VyPakGetRawFileHere(self._live(), buffer, ctypes.byref(length)),
                   "VyPakGetRawFileHere", self._path)
            return buffer.raw


# ---------------------------------------------------------------------------
# Module functions


def _new_item(function, path, make_args, other=None):
    handle = ctypes.c_void_p()
    _check(getattr(_library(), function)(*make_args(ctypes.byref(handle))), function, path,
           other=other)
    return Item(handle, path)


def open(path):
    """Opens a package as an :class:`Item` (a context manager that releases it)."""
    encoded = _encode_path(path)
    return _new_item("VyPakOpenItem", path, lambda out: (encoded, out))


def create(source, package):
    """Packages the file ``source`` as ``package`` and returns its :class:`Item`."""
    encoded_source, encoded_package = _encode_path(source), _encode_path(package)
    return _new_item("VyPakCreateFile", package, lambda out: (out, encoded_source, encoded_package),
                     ("source", source))


def create_from_bytes(data, package):
    """Packages ``data`` (bytes-like) as ``package`` and returns its :class:`Item`.
    ``data`` itself is left as it was."""
    view = memoryview(data).cast("B")
    size = _u32(len(view), "the data")
    # The library complements the buffer it is given in place: hand it a copy.
    buffer = (ctypes.c_char * size).from_buffer_copy(view)
    encoded = _encode_path(package)
    return _new_item("VyPakCreateFileFromBuffer", package, lambda out: (out, buffer, size, encoded))


def is_package(path):
    """True when ``path`` is a package, False when it is not (or is damaged);
    a file that cannot be examined raises (OpenError, AccessError)."""
    status = _library().VyPakIsVydepotFile(_encode_path(path))
    if status == _INVALID_PACKAGE:
        return False
    _check(status, "VyPakIsVydepotFile", path)
    return True


def is_package_header(data):
    """True when ``data`` starts with a package header in plain (not complemented) form."""
    # Only the first 8 bytes are examined.
    view = memoryview(data).cast("B")[:8]
    buffer = (ctypes.c_char * len(view)).from_buffer_copy(view)
    return _library().VyPakIsVydepotHeaderBuffer(buffer, len(view)) == _OK
