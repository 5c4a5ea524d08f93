"""Helpers of the tests: byte fixtures and running as another user."""
import contextlib
import io
import os
import resource
import signal
import struct
import traceback
import zlib

import pytest

import vypak

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
NOBODY = 65534


def complement(data):
    return bytes(255 - b for b in data)


def decode_hex(path):
    """A golden package kept as hex text: the lines that start with a hex digit."""
    with open(path) as f:
        hex_text = "".join(line.strip() for line in f if line[:1] in "0123456789abcdefABCDEF")
    return bytes.fromhex(hex_text.replace(" ", ""))


def package_bytes(raw, fields, count=None):
    """A package as stored: header, raw file and the field entries
    (name, type, value) in the order given, all complemented."""
    plain = struct.pack("<IIII", 0x56594649, 1, len(raw), len(fields) if count is None else count)
    plain += raw
    for name, type_, value in fields:
        plain += name.ljust(65, b"\0") + struct.pack("<Ii", len(value), type_) + value
    return complement(plain)


def header_and_fields(raw_size, fields, count=None):
    """A header and a field area in plain form (no raw file)."""
    plain = struct.pack("<IIII", 0x56594649, 1, raw_size, len(fields) if count is None else count)
    return plain, b"".join(name.ljust(65, b"\0") + struct.pack("<Ii", len(value), type_) + value
                           for name, type_, value in fields)


def trailer(copy_offset, copy_length, raw_size, crc=None, magic=b"VYPAKRBK"):
    """A rollback trailer as stored."""
    plain = struct.pack("<QQI", copy_offset, copy_length, raw_size)
    if crc is None:
        crc = zlib.crc32(plain + magic)
    return complement(plain + struct.pack("<I", crc) + magic)


# How far a save from one set of fields to another got before it stopped.
SAVE_STAGES = ["copy made", "field area half written", "field area written", "header written"]


def unfinished_save(raw, old, new, stage, fault=None):
    """A package, as stored, whose save from fields ``old`` to ``new`` stopped
    at ``stage`` (one of SAVE_STAGES), with the copy of the old header and
    field area and its trailer at the end; ``fault`` spoils the trailer or
    the copy ("crc", "magic", "raw size", "length", "copy header", "copy
    fields")."""
    old_header, old_area = header_and_fields(len(raw), old)
    new_header, new_area = header_and_fields(len(raw), new)
    area = 16 + len(raw)
    # The copy lies past both the old and the new package; what lies
    # between is a hole, zeros on disk.
    copy_offset = area + max(len(old_area), len(new_area))
    copy = old_header + old_area
    if fault == "copy header":
        copy = struct.pack("<I", 0x12345678) + copy[4:]
    if fault == "copy fields":
        copy = header_and_fields(len(raw), old, count=len(old) + 1)[0] + old_area
    in_place = {"copy made": (old_header, old_area),
                "field area half written": (old_header, new_area[:len(new_area) // 2]
                                            + old_area[len(new_area) // 2:]),
                "field area written": (old_header, new_area),
                "header written": (new_header, new_area)}[stage]
    stored = complement(in_place[0] + raw + in_place[1])
    stored = stored.ljust(copy_offset, b"\0") + complement(copy)
    length, raw_size, crc, magic = len(copy), len(raw), None, b"VYPAKRBK"
    if fault == "crc":
        crc = zlib.crc32(b"torn")
    elif fault == "magic":
        magic = b"VYPAKRBX"
    elif fault == "raw size":
        raw_size += 1
    elif fault == "length":
        length -= 1
    return stored + trailer(copy_offset, length, raw_size, crc, magic)


def run_as_nobody(code, cwd):
    """Runs a Python snippet (with ``vypak`` at hand) in a child process that
    has become an unprivileged user, and returns what it printed."""
    return run_in_child(code, cwd, nobody=True)


def run_in_child(code, cwd, nobody=False, file_size_limit=None):
    """Runs a Python snippet (with ``vypak`` at hand) in a forked child, as an
    unprivileged user or with a limit on the size of the files it writes, and
    returns what it printed.  A forked child needs no access to the files of
    this interpreter."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child: never returns into pytest
        status = 1
        try:
            os.close(read_end)
            if file_size_limit is not None:
                # Writes past the limit fail (EFBIG) instead of raising SIGXFSZ.
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
            if nobody:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
            os.chdir(cwd)
            printed = io.StringIO()
            with contextlib.redirect_stdout(printed):
                exec(code, {"vypak": vypak})
            status = 0
            message = printed.getvalue()
        except BaseException:
            message = traceback.format_exc()
        finally:
            try:
                os.write(write_end, message.encode())
            finally:
                os._exit(status)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as pipe:
        output = pipe.read().decode()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, output
    return output


needs_root = pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0,
    reason="access is denied only to another user, which root switches to")
