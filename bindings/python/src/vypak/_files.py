"""Files: which file a failure is about, and outputs that appear whole or
not at all (written into an unnamed file in the destination's folder, or
under a temporary name beside it, flushed, put in place, and the folder
flushed, so that what is in place survives a crash)."""

from __future__ import annotations

import errno
import os
import secrets
import stat
import string
import sys
from typing import Dict, Optional, Sequence, Tuple, Type

from ._format import PATH_CAPACITY
from ._strings import AnyPath, Name
from .errors import (_EXCEPTIONS, _INVALID_PACKAGE, AccessError, DiskFullError, FileError,
                     InvalidPackageError, VyPakError, _os_failure)

_O_BINARY: int = getattr(os, "O_BINARY", 0)
_O_CLOEXEC: int = getattr(os, "O_CLOEXEC", 0)
_O_DIRECTORY: int = getattr(os, "O_DIRECTORY", 0)
_O_TMPFILE: int = getattr(os, "O_TMPFILE", 0)
# What a folder answers when its file system, or the system, makes no
# unnamed files (a system that does not know O_TMPFILE opens the folder).
_NO_UNNAMED = {errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, getattr(errno, "ENOTSUP", -1)}
# Temporary outputs are named ".NAME.vypak-tmp-XXXXXX" beside NAME, as the
# vypak tool names its own, so that both tell them from packages alike.
_TEMPORARY_MARKER = ".vypak-tmp-"
_TEMPORARY_RANDOM = 6
_TEMPORARY_LETTERS = string.ascii_letters + string.digits


# ---------------------------------------------------------------------------
# What failed: the file a status is about, and the built-in error of it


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
    if status == _INVALID_PACKAGE and files and files[0][0] == "package" and (
            files[0][2] != "create"):
        # The library does not say what is wrong with the package; the
        # reader, which imports this module, tells it in the tool's words.
        from ._reader import _package_problem
        reason = _package_problem(files[0][1])
        if reason is not None:
            raise cls(status, function, path, field, other, reason=reason, hint=hint)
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


def _exists_error(function: str, package: Optional[AnyPath], role: str, path: AnyPath,
                  other: Optional[Tuple[str, AnyPath]] = None,
                  hint: str = "pass overwrite=True to replace it") -> VyPakError:
    error = FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), path)
    return _os_failure(FileError, None, function, package, (role, path), error, "exists already",
                       hint, other)


def _folder_package_error(function: Optional[str], path: AnyPath) -> VyPakError:
    """A package path that names a folder: the library's verdict (not a
    package) that is also IsADirectoryError, naming the folder."""
    error = IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    return _os_failure(InvalidPackageError, _INVALID_PACKAGE, function, path, ("package", path),
                       error, "is a folder, not a package")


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
# Outputs that appear whole or not at all: written into a file of their own
# (unnamed where the system allows, else under a temporary name beside the
# destination), flushed, then put in place and their folder flushed


def _is_temporary_name(name: str) -> bool:
    """True for a file name (without its folder) of a temporary output."""
    marker = name.rfind(_TEMPORARY_MARKER)
    return (name.startswith(".") and marker > 1
            and len(name) - marker - len(_TEMPORARY_MARKER) == _TEMPORARY_RANDOM)


class _Output:
    """A new file being written for a destination: unnamed (Linux O_TMPFILE)
    where the folder's file system allows, so that a process that dies while
    it writes leaves nothing behind, else under a temporary name beside the
    destination.  ``fd`` is open for reading and writing; ``path`` (also its
    ``os.fspath``) is where the library may open it: ``/proc/self/fd/N`` for
    an unnamed file, and for a named one whose name is too long for the
    library.  ``folder`` is a descriptor of the destination's folder,
    through which an unnamed file is linked into place."""

    def __init__(self, fd: int, path: str, name: Optional[str], folder: Optional[int]) -> None:
        self.fd = fd
        self.path = path
        self.name = name  # the temporary name; None for an unnamed file or once in place
        self.folder = folder

    def __fspath__(self) -> str:
        return self.path

    def __repr__(self) -> str:
        return "<vypak output %s>" % (self.name or "unnamed, fd %d" % self.fd)

    def close(self) -> None:
        """Closes the descriptors; the file stays where it is."""
        fd, self.fd = self.fd, -1
        folder, self.folder = self.folder, None
        for each in (fd, -1 if folder is None else folder):
            if each >= 0:
                os.close(each)

    def discard(self) -> None:
        """Closes the descriptors and removes a temporary name still there."""
        name, self.name = self.name, None
        self.close()
        if name is not None:
            _remove_quietly(name)


def _split(destination: AnyPath) -> Tuple[str, str]:
    folder, base = os.path.split(os.fsdecode(os.fspath(destination)))
    return folder or os.curdir, base


def _open_folder(folder: str) -> Optional[int]:
    """A descriptor of ``folder`` to flush it and link into it, or None where
    there is none (Windows, or a folder that may not be read)."""
    if sys.platform == "win32":
        return None
    try:
        return os.open(folder, os.O_RDONLY | _O_DIRECTORY | _O_CLOEXEC)
    except OSError:
        return None


def _unnamed_beside(destination: AnyPath) -> Optional[_Output]:
    """An unnamed new file in ``destination``'s folder, or None where its file
    system (or the system) makes none or /proc does not show it."""
    if not _O_TMPFILE:
        return None
    folder = _open_folder(_split(destination)[0])
    if folder is None:
        return None
    try:
        # The permissions a new file gets, as for a named one.
        fd = os.open(os.curdir, _O_TMPFILE | os.O_RDWR | _O_CLOEXEC, 0o666, dir_fd=folder)
    except OSError as e:
        os.close(folder)
        if e.errno in _NO_UNNAMED:
            return None
        raise
    path = "/proc/self/fd/%d" % fd
    if not os.path.exists(path):
        os.close(fd)
        os.close(folder)
        return None
    return _Output(fd, path, None, folder)


def _temporary_name(folder: str, base: str) -> str:
    """A temporary name for ``base`` in ``folder``, shortened where that is
    enough for the path to stay within what the library takes."""
    # NAME only makes the file easy to recognise.
    fixed = (len(os.fsencode(os.path.join(folder, "."))) + len(_TEMPORARY_MARKER)
             + _TEMPORARY_RANDOM)
    while len(base) > 1 and fixed + len(os.fsencode(base)) >= PATH_CAPACITY:
        base = base[:-1]
    random = "".join(secrets.choice(_TEMPORARY_LETTERS) for _ in range(_TEMPORARY_RANDOM))
    return os.path.join(folder, "." + base + _TEMPORARY_MARKER + random)


def _temporary_beside(destination: AnyPath) -> _Output:
    """A new, empty file for ``destination``, made with the permissions a new
    file gets: unnamed where possible, else in the destination's folder under
    a name that marks it temporary (``.NAME.vypak-tmp-XXXXXX``)."""
    unnamed = _unnamed_beside(destination)
    if unnamed is not None:
        return unnamed
    folder, base = os.path.split(os.fsdecode(os.fspath(destination)))
    for _ in range(100):
        name = _temporary_name(folder, base)
        try:
            fd = os.open(name, os.O_RDWR | os.O_CREAT | os.O_EXCL | _O_BINARY | _O_CLOEXEC,
                         0o666)
        except FileExistsError:
            continue
        output = _Output(fd, name, name, None)
        # A name too long for the library is handed to it as the open file
        # itself, where /proc shows it, rather than writing in place.
        shown = "/proc/self/fd/%d" % fd
        if len(os.fsencode(name)) >= PATH_CAPACITY and os.path.exists(shown):
            output.path = shown
        return output
    raise FileExistsError(errno.EEXIST, "no free temporary name", folder)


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


def _flush_output(output: _Output, function: str, package: AnyPath, role: str,
                  final: AnyPath) -> None:
    """Makes an output's bytes reach the disk before it is put in place as
    ``final``."""
    try:
        os.fsync(output.fd)  # a descriptor open for writing, as Windows needs
    except OSError as e:
        raise _io_failure(e, function, package, role, final, "cannot be written", True) from None


def _flush_folder(folder: Optional[int]) -> None:
    """Makes a folder's new entry reach the disk.  A file system that does
    not flush folders (EINVAL) is taken at its word."""
    if folder is None:
        return
    try:
        os.fsync(folder)
    except OSError as e:
        if e.errno not in (errno.EINVAL, errno.EROFS, errno.EBADF):
            raise


def _link_unnamed(output: _Output, folder: int, base: str) -> None:
    # os.link follows the /proc link only through linkat, which it calls
    # when given folder descriptors.
    os.link("/proc/self/fd/%d" % output.fd, base, src_dir_fd=folder, dst_dir_fd=folder,
            follow_symlinks=True)


def _move_into_place(output: _Output, destination: AnyPath, overwrite: bool) -> None:
    """Puts ``output`` (flushed) in place as ``destination`` and flushes the
    folder; without ``overwrite``, a file that is there (also one that
    appeared meanwhile) is never replaced.  On Windows the output's
    descriptor is closed first, as a file open here cannot be renamed."""
    folder_path, base = _split(destination)
    if output.name is None and output.folder is not None:  # unnamed
        folder = output.folder
        if not overwrite:
            _link_unnamed(output, folder, base)
        else:
            # Linked under a temporary name first, then renamed over the file there.
            for _ in range(100):
                name = _temporary_name(folder_path, base)
                try:
                    _link_unnamed(output, folder, os.path.basename(name))
                except FileExistsError:
                    continue
                break
            else:
                raise FileExistsError(errno.EEXIST, "no free temporary name", folder_path)
            try:
                os.replace(name, destination)
            except BaseException:
                _remove_quietly(name)
                raise
        _flush_folder(folder)
        return
    temporary = output.name or output.path
    if sys.platform == "win32":
        output.close()
    if overwrite:
        os.replace(temporary, destination)
    elif sys.platform == "win32":
        os.rename(temporary, destination)  # never replaces on Windows
    else:
        try:
            os.link(temporary, destination)  # fails if the destination exists
        except FileExistsError:
            raise
        except OSError:
            # A file system without hard links.
            if os.path.lexists(destination):
                raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), destination)
            os.rename(temporary, destination)
        else:
            os.unlink(temporary)
    output.name = None
    named_folder = _open_folder(folder_path)
    try:
        _flush_folder(named_folder)
    finally:
        if named_folder is not None:
            os.close(named_folder)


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


# ---------------------------------------------------------------------------
# The package's own name: only a file there is replaced, and a package whose
# path leaves no room for a temporary name is written into a new file there


def _link_may_be_followed(link: str) -> bool:
    """Whether the link at ``link`` may be followed: as the system's
    protected links are, and as the vypak tool follows them, a link in a
    folder that its group or others may write only when it is the user's
    own or the folder owner's.  Anything that is not a link may be; so is
    every link on Windows, which has no such owners."""
    if sys.platform == "win32":
        return True
    try:
        own = os.lstat(link)
    except (OSError, ValueError):
        return True  # nothing there to follow
    if not stat.S_ISLNK(own.st_mode):
        return True
    try:
        folder = os.stat(_split(link)[0])
    except (OSError, ValueError):
        return False
    if not folder.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return True
    return own.st_uid in (os.geteuid(), folder.st_uid)


_LINK_HOPS = 40


def _followed_links(function: str, package: AnyPath, role: str, path: AnyPath) -> AnyPath:
    """The file ``path`` leads to, each link followed only when it may be
    (see :func:`_link_may_be_followed`), as the vypak tool follows them
    before it writes; a link that may not be followed raises
    :class:`AccessError` that is also PermissionError, naming ``path``.
    The path handed back is the one the checks looked at (``path`` itself
    when it is no link), so that a link put there meanwhile is not followed
    by resolving ``path`` again."""
    current = os.fsdecode(os.fspath(path))
    followed = False
    for hops in range(_LINK_HOPS):
        try:
            is_link = stat.S_ISLNK(os.lstat(current).st_mode)
        except (OSError, ValueError):
            break
        if not is_link:
            break
        if not _link_may_be_followed(current):
            error = PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            raise _os_failure(
                AccessError, AccessError.status, function, package, (role, path), error,
                "is a link%s that another user owns in a folder others may write, and is not "
                "followed" % (" to a link" if hops else ""),
                "remove it, or give the path of the file it leads to") from None
        if not os.path.exists(current):
            break  # a link to nothing is opened, and fails, as it is
        try:
            target = os.readlink(current)
        except OSError:
            break
        current = target if os.path.isabs(target) else os.path.join(_split(current)[0], target)
        followed = True
    return current if followed else path


def _what_is_there(path: AnyPath) -> Optional[str]:
    """What an output to ``path`` would meet: None (nothing, or a path that
    cannot be looked at, whose write then fails on its own), "file" (a
    regular file, a link to one, or a link that leads nowhere, which is
    replaced itself), "folder", "device" (a character or block device or a
    named pipe), or "other" (a socket); a link is judged by its target."""
    try:
        mode = os.lstat(path).st_mode
    except (OSError, ValueError):
        return None
    if stat.S_ISLNK(mode):
        try:
            mode = os.stat(path).st_mode
        except (OSError, ValueError):
            return "file"
    if stat.S_ISREG(mode):
        return "file"
    if stat.S_ISDIR(mode):
        return "folder"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) or stat.S_ISFIFO(mode):
        return "device"
    return "other"


_NOT_REPLACED = {"folder": "is a folder, so it is not replaced",
                 "device": "is a device or a named pipe, not a file, so it is not replaced",
                 "other": "is not a file, so it is not replaced"}


def _check_destination(function: str, package: Optional[AnyPath], role: str, path: AnyPath,
                       overwrite: bool, other: Optional[Tuple[str, AnyPath]] = None,
                       into_devices: bool = False) -> Optional[str]:
    """Whether an output may go to ``path``: None when nothing is there,
    "file" for a file that ``overwrite`` lets it replace, "device" for a
    device or named pipe that ``overwrite`` lets it write into (only with
    ``into_devices``).  Anything else is refused, with or without
    ``overwrite``, saying what it is; an existing file without ``overwrite``
    raises FileExistsError."""
    kind = _what_is_there(path)
    if kind is None:
        return None
    if kind == "folder" or kind == "other" or (kind == "device" and not into_devices):
        error: OSError = (IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
                          if kind == "folder" else
                          FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), path))
        raise _os_failure(FileError, None, function, package, (role, path), error,
                          _NOT_REPLACED[kind], other=other)
    if not overwrite:
        raise _exists_error(function, package, role, path, other,
                            "pass overwrite=True to write into it" if kind == "device" else
                            "pass overwrite=True to replace it")
    return kind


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
