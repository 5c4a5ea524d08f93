"""Items: one package, opened or created, as a mapping of its fields."""

from __future__ import annotations

import ctypes
import os
import stat
import threading
from typing import (Any, Dict, Iterator, List, Mapping, NamedTuple, Optional, Sequence, Tuple,
                    Type, Union)

from ._files import (_O_BINARY, _O_CLOEXEC, _check_destination, _exists_error, _flush_output,
                     _io_failure, _move_into_place, _raise_status, _same_file, _temporary_beside,
                     _write_all)
from ._format import HEADER_SIZE, PATH_CAPACITY, TEXT_TYPE
from ._locks import _Session
from ._native import _ItemFieldInfo, _library
from ._reader import _copy_raw_file, _escaped, _Package
from ._strings import (AnyPath, BytesLike, Name, Value, _check_name, _decode, _encode,
                       _encode_name, _encode_path, _show_path, _u32)
from .errors import (_readers_error, _BUFFER_TOO_SMALL, _INVALID_ARG, _OK, EmptyPackageError,
                     InvalidArgumentError, NoSuchFieldError, ReadOnlyError, TypeMismatchError,
                     _memory_for)

TYPE_BYTES = 0
TYPE_TEXT = TEXT_TYPE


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

    A writable item (from :func:`open` without ``readonly``, or from a create)
    holds its package's session lock until it is released, so no other
    writable item and no ``vypak set`` changes the package meanwhile: each
    writer reads what the one before saved, and no update is lost.  Read-only
    items take no such lock; any number of them may be open beside a writable
    one, each with the fields as they were when it was opened.
    """

    def __init__(self, handle: Optional[ctypes.c_void_p], path: AnyPath, *,
                 package: Optional[_Package] = None, made: Optional[os.stat_result] = None,
                 raw_size: Optional[int] = None, session: Optional[_Session] = None) -> None:
        self._handle = handle
        # Writable items: the SESSION lock, held until the item is released.
        self._session = session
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
        A writable item lets the next writer of its package in (see :func:`open`).

        An item made from an empty file that never had a field saved raises
        :class:`EmptyPackageError`, after removing the package file it made."""
        self._close(quiet=False)

    release = close

    def _close(self, quiet: bool) -> None:
        with self._lock:
            try:
                if self._handle is not None:
                    _library().VyPakReleaseItem(self._handle)
                    self._handle = None
            finally:
                session, self._session = self._session, None
                if session is not None:
                    session.release()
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
            if os.path.samestat(now, made) and now.st_size == HEADER_SIZE:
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
        with _memory_for("VyPakQueryItemValue", self._path, info.name):
            buffer = ctypes.create_string_buffer(max(info.length, 1))
        status = _library().VyPakQueryItemValue(self._live(), encoded, info.type, buffer,
                                                ctypes.byref(length))
        if status != _OK:
            self._index = None  # the listing no longer matches the item
            _raise_status(status, "VyPakQueryItemValue", self._path, (), field=info.name)
        with _memory_for("VyPakQueryItemValue", self._path, info.name):
            return ctypes.string_at(buffer, info.length)

    def text(self, name: Name) -> str:
        """The value of the text field ``name`` (type 1) as str.  A field of
        another type raises :class:`TypeMismatchError`, a missing one
        :class:`NoSuchFieldError`."""
        return _decode(self.query(name, TYPE_TEXT))

    def bytes_value(self, name: Name) -> bytes:
        """The value of the bytes field ``name`` (type 0).  A field of another
        type raises :class:`TypeMismatchError`, a missing one
        :class:`NoSuchFieldError`; :meth:`query` reads a field of any type."""
        return self.query(name, TYPE_BYTES)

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
            handle = self._live()
            if not data:
                # In the tool's words: the library refuses it without saying why.
                raise InvalidArgumentError(
                    _INVALID_ARG, "VyPakSetItemValue", self._path, field=name,
                    reason='the value for "%s" is empty; values hold at least one byte'
                    % _escaped(encoded))
            status = _library().VyPakSetItemValue(handle, encoded, type, data,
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

        The library's save is atomic and durable: once it returns, the new
        fields are on disk; a crash or a power cut during it leaves the
        package as it was before the save, which the next reader (the
        library's, this module's or the tool's) finds through the copy that
        the save set aside at the package's end.  A reader never sees a save
        half done: it waits for the save to end.  The item stays open (and
        keeps its lock) after a save.  Other programs that hold the save
        lock (readers of the package, or a save) are waited for at most 5
        seconds, the library's bound; then :class:`LockedError` is raised,
        nothing was written, and the item keeps its changes.

        An item made from an empty file needs a field: saving it without one
        raises :class:`EmptyPackageError`, removes the 16-byte file and
        releases the item."""
        with self._lock:
            handle = self._live()
            if self._unreadable is not None and len(self) == 0:
                self._close(quiet=False)
            status = _library().VyPakSaveItem(handle)
            if status != _OK:
                # Status 7 also stands for the save lock that others held
                # longer than the save waits; the session's descriptor tells.
                if status == 7 and self._session is not None and \
                        self._session.save_lock_held():
                    raise _readers_error(self._path)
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

    @property
    def raw_size(self) -> int:
        """The size of the packaged file in bytes."""
        with self._lock:
            return self._raw_file_size()

    def restore(self, destination: AnyPath, *, overwrite: bool = False) -> None:
        """Restores the packaged file to ``destination``.

        The file is written into a new file of its own in the destination's
        folder (unnamed where the system allows, else under a temporary name)
        and put in place once it is complete and flushed to disk, then the
        folder is flushed, so the destination holds the whole file or is left
        as it was, also after a crash; the call returns once the file is
        durable.  An existing file at ``destination`` (also one that appears
        while the file is written) is replaced only with ``overwrite=True``;
        otherwise FileExistsError (a :class:`FileError`) is raised and
        nothing changes.  A link is replaced itself, not its target.

        A device or a named pipe (also through a link) is never replaced:
        with ``overwrite=True`` the file is written into it, as into
        ``/dev/null`` or a pipe another process reads (opening a pipe waits
        for its reader).  A folder, or anything else that is not a file, is
        refused (a folder with IsADirectoryError), with or without
        ``overwrite``."""
        function = "VyPakUnpackageItem"
        other = ("destination", destination)
        _encode_path(destination)
        with self._lock:
            package = self._live_package()
            if _same_file(destination, self._path):
                raise InvalidArgumentError(_INVALID_ARG, function, self._path, other=other,
                                           reason="the destination is the package itself")
            if _check_destination(function, self._path, "destination", destination, overwrite,
                                  into_devices=True) == "device":
                self._write_into_device(destination, function)
                return
            try:
                output = _temporary_beside(destination)
            except OSError as e:
                raise _io_failure(e, function, self._path, "destination", destination,
                                  "cannot be created in its folder") from None
            try:
                encoded_temporary = _encode_path(output)
                if package is None and len(encoded_temporary) < PATH_CAPACITY:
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
                        _write_all(output.fd, piece, function, self._path, destination)
                    _copy_raw_file(self._path, raw_size, write, function)
                _flush_output(output, function, self._path, "destination", destination)
                try:
                    _move_into_place(output, destination, overwrite)
                except FileExistsError:
                    raise _exists_error(function, self._path, "destination",
                                        destination) from None
                except OSError as e:
                    raise _io_failure(e, function, self._path, "destination", destination,
                                      "cannot be put in place") from None
            finally:
                output.discard()

    def _write_into_device(self, destination: AnyPath, function: str) -> None:
        """Writes the raw file into the device or named pipe at ``destination``
        (this module's own copy, which needs no file of its own)."""
        raw_size = self._raw_file_size()
        flags = os.O_WRONLY | getattr(os, "O_NOCTTY", 0) | _O_BINARY | _O_CLOEXEC
        try:
            fd = os.open(destination, flags)
        except OSError as e:
            raise _io_failure(e, function, self._path, "destination", destination,
                              "cannot be opened for writing") from None
        try:
            mode = os.fstat(fd).st_mode
            if not (stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode)):
                # Replaced by a file meanwhile: that is not written over in place.
                raise _exists_error(function, self._path, "destination", destination,
                                    hint="it became a file while the restore began, and was "
                                    "left as it is")

            def write(piece: bytes) -> None:
                _write_all(fd, piece, function, self._path, destination)
            _copy_raw_file(self._path, raw_size, write, function)
        finally:
            os.close(fd)

    def raw_bytes(self) -> bytes:
        """The packaged file's bytes, in their own form."""
        with self._lock:
            package = self._live_package()
            if package is not None:
                pieces: List[bytes] = []
                with _memory_for("VyPakGetRawFileHere", self._path):
                    _copy_raw_file(self._path, package.raw_size, pieces.append,
                                   "VyPakGetRawFileHere")
                    return b"".join(pieces)
            size = self._raw_file_size()
            # A buffer that exists also for an empty raw file.
            length = ctypes.c_uint32(size)
            with _memory_for("VyPakGetRawFileHere", self._path):
                buffer = ctypes.create_string_buffer(max(size, 1))
            status = _library().VyPakGetRawFileHere(self._live(), buffer, ctypes.byref(length))
            if status != _OK:
                _raise_status(status, "VyPakGetRawFileHere", self._path,
                              [("package", self._path, "read")], {1: 0})
            with _memory_for("VyPakGetRawFileHere", self._path):
                return ctypes.string_at(buffer, size)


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
