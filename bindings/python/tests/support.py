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


MAGIC = 0x56594649
MARK = 0x80000000 | 0x2A5F0C31  # a save's mark: the mark bit and a save's id


def header(raw_size, count, version=1):
    """A header in plain form."""
    return struct.pack("<IIII", MAGIC, version, raw_size, count)


def field_area(fields):
    """The field entries (name, type, value), in the order given, in plain form."""
    return b"".join(name.ljust(65, b"\0") + struct.pack("<Ii", len(value), type_) + value
                    for name, type_, value in fields)


def package_bytes(raw, fields, count=None, version=1):
    """A package as stored: header, raw file and the field entries
    (name, type, value) in the order given, all complemented."""
    count = len(fields) if count is None else count
    return complement(header(len(raw), count, version) + raw + field_area(fields))


def trailer(copy_offset, copy_length, copy_from, raw_size, count, mark, copy_crc,
            check=None, magic=b"VYRB"):
    """A save's trailer as stored; ``check`` defaults to the right one."""
    plain = struct.pack("<QQQIIII", copy_offset, copy_length, copy_from, raw_size, count, mark,
                        copy_crc)
    if check is None:
        check = zlib.crc32(plain)
    return complement(plain + struct.pack("<I", check) + magic)


def common_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n


# How far a save from one set of fields to another got before it stopped:
# the copy and its trailer written (header not yet marked, then marked),
# the new area written in place in part and whole, the new header written
# (the commit point) with the copy still there, and the file cut.
SAVE_STAGES = ["copy made", "header marked", "field area half written", "field area written",
               "header written", "file cut"]
# How a trailer or its copy may fail to be the save's own and whole; each
# spoils one thing and leaves the rest as it should be.
TRAILER_FAULTS = ["other mark", "copy crc", "check", "magic", "torn", "raw size", "count",
                  "length", "overlap"]


def cut_save(raw, old, new, stage, fault=None, mark=MARK):
    """A package, as stored, whose save from fields ``old`` to ``new`` (each
    in name order) stopped at ``stage`` (one of SAVE_STAGES), as the library
    saves: the old area's bytes from the first one that differs up to the end
    of the shorter area are copied past both packages, the trailer ends the
    file, the header holds ``mark`` while the save runs.  ``fault`` is one of
    TRAILER_FAULTS, or "value past the copy": the committed state's last
    value runs past the copy's start, within the file."""
    old_area, new_area = field_area(old), field_area(new)
    count = len(old)
    start = 16 + len(raw)
    copy_from = common_prefix(old_area, new_area)
    copy_end = min(len(old_area), len(new_area))
    assert copy_from < copy_end, "a save that writes over nothing makes no copy"
    copy_offset = start + max(len(old_area), len(new_area))
    if fault == "value past the copy":
        last = len(old_area) - 73 - len(old[-1][2])
        length = len(old[-1][2]) + copy_offset - start - len(old_area) + 1
        old_area = old_area[:last + 65] + struct.pack("<I", length) + old_area[last + 69:]
    copy = complement(old_area[copy_from:copy_end])
    # The area in place, stored; a hole reads as zeros.
    region = bytearray(complement(old_area).ljust(copy_offset - start, b"\0"))
    written = {"field area half written": copy_from + (len(new_area) - copy_from) // 2,
               "field area written": len(new_area), "header written": len(new_area),
               "file cut": len(new_area)}.get(stage, copy_from)
    region[copy_from:written] = complement(new_area[copy_from:written])
    version, in_header = (1, count) if stage == "copy made" else (mark, count)
    if stage in ("header written", "file cut"):
        version, in_header = 1, len(new)
    if fault == "overlap":
        # The copy starts before the end of the bytes it stands for.
        copy_offset = start + copy_end - 1
        del region[copy_offset - start:]
    stored = complement(header(len(raw), in_header, version) + raw) + bytes(region)
    if stage == "file cut":
        return stored
    fields = dict(copy_offset=copy_offset, copy_length=len(copy), copy_from=copy_from,
                  raw_size=len(raw), count=count, mark=mark)
    if fault == "other mark":
        fields["mark"] = mark ^ 0x0000FF00
    elif fault == "raw size":
        fields["raw_size"] += 1
    elif fault == "count":
        fields["count"] += 1
    elif fault == "length":
        fields["copy_length"] -= 1
    fields["copy_crc"] = zlib.crc32(copy[:fields["copy_length"]])
    if fault == "copy crc":
        copy = copy[:-1] + bytes([copy[-1] ^ 1])
    stored_trailer = trailer(**fields, check=0x1234567 if fault == "check" else None,
                             magic=b"VYRX" if fault == "magic" else b"VYRB")
    stored += copy + stored_trailer
    return stored[:-1] if fault == "torn" else stored


def forged_tail(raw, fields, where, mark):
    """A version-1 package, as stored, whose file ends in a trailer and copy
    that would hold for a header marked ``mark``, and whose copy, taken,
    would put "forged!!" in place of the first field's value (of 8 bytes).
    ``where`` is "value": the last field's value holds them, so the package
    ends with them; or "stale tail": they follow the package."""
    copy_plain = b"forged!!"
    assert len(fields[0][2]) == len(copy_plain)
    copy_from = 73  # the first value
    start = 16 + len(raw)
    count = len(fields) + (1 if where == "value" else 0)
    area = field_area(fields)
    if where == "value":
        # The last entry's value is the copy and the trailer.
        copy_offset = start + len(area) + 73
    else:
        copy_offset = start + len(area)
    size = copy_offset + len(copy_plain) + 48
    tail = copy_plain + complement(trailer(copy_offset, len(copy_plain), copy_from, len(raw),
                                           count, mark, zlib.crc32(complement(copy_plain))))
    if where == "value":
        fields = fields + [(b"zz-last", 0, tail)]
        stored = package_bytes(raw, fields)
    else:
        stored = package_bytes(raw, fields) + complement(tail)
    assert len(stored) == size
    return stored


def run_as_nobody(code, cwd):
    """Runs a Python snippet (with ``vypak`` at hand) in a child process that
    has become an unprivileged user, and returns what it printed."""
    return run_in_child(code, cwd, nobody=True)


def address_space():
    """The bytes of address space this process holds (Linux)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise OSError("no VmSize in /proc/self/status")


def run_in_child(code, cwd, nobody=False, file_size_limit=None, memory_left=None):
    """Runs a Python snippet (with ``vypak`` at hand) in a forked child, as an
    unprivileged user, with a limit on the size of the files it writes or
    with only ``memory_left`` bytes of address space more than it holds,
    and returns what it printed.  A forked child needs no access to the
    files of this interpreter."""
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
            if memory_left is not None:
                limit = address_space() + memory_left
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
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
