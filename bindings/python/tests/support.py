"""Helpers of the tests: byte fixtures and running as another user."""
import os
import struct
import subprocess
import sys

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


def run_as_nobody(code, cwd):
    """Runs a Python snippet as an unprivileged user with this module, and
    returns what it printed."""
    module_dir = os.path.dirname(os.path.dirname(vypak.__file__))
    env = dict(os.environ, PYTHONPATH=module_dir, PYTHONDONTWRITEBYTECODE="1")
    run = subprocess.run(
        ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
         sys.executable, "-c", "import vypak\n" + code],
        cwd=cwd, env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return run.stdout


needs_root = pytest.mark.skipif(
    not hasattr(os, "geteuid") or os.geteuid() != 0,
    reason="access is denied only to another user, which root switches to")
