"""Sources that change while `vypak pack` packs them, and sources that read
shorter than their size.

The change has to fall between the tool's first look at its source and the
end of its reading, every time, with no hook in the tool.  A write lease
(fcntl F_SETLEASE) of this test's on the source does that: the tool's first
open of the source waits until the test, told by SIGIO, has changed the file
and given the lease up.  Without --allow-change the tool must refuse the
package (exit 1, nothing left behind); with it, the package must hold the
bytes the tool read and the SHA-256 of exactly those, so that `verify`
passes.

usage: changing_source_test.py [EMULATOR...] TOOL
"""
import fcntl
import glob
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

F_SETLEASE = getattr(fcntl, "F_SETLEASE", 1024)
SKIPPED = 77

tool = sys.argv[1:]
tool[-1] = os.path.realpath(tool[-1])
work = tempfile.mkdtemp(prefix="vypak-changing-")
os.chdir(work)

ORIGINAL = bytes(range(256)) * 400  # 102400 bytes
SIZE = len(ORIGINAL)
# A time long past, so that any write gives the source another.
LONG_AGO_NS = 10**18


def keep(fd):
    pass


def append(fd):
    os.lseek(fd, 0, os.SEEK_END)
    os.write(fd, b"appended")


def rewrite(fd):
    os.pwrite(fd, b"rewritten", 0)


def cut(fd):
    os.ftruncate(fd, SIZE // 2)


def changed(how):
    return "vypak: src.bin: changed while it was packed (%s); " % how


GREW = "it held 102400 bytes at the start and 102408 at the end"
SHRANK = "it held 102400 bytes at the start and 51200 at the end"
REFUSED = "no package was made (--allow-change packs it as read)\n"
CUT = "vypak: src.bin: reads shorter than its size (51200 of 102400 bytes), as it changed " \
      "while it was packed (%s); " % SHRANK
ALLOW = ["--allow-change"]

# name | what the test does to the source once the tool opens it | options |
# exit status | stderr | the package's raw file (None: no package)
CASES = [
    ("left as it is", keep, [], 0, "", ORIGINAL),
    ("left as it is, --allow-change", keep, ALLOW, 0, "", ORIGINAL),
    ("appended to", append, [], 1, changed(GREW) + REFUSED, None),
    ("appended to, --allow-change", append, ALLOW, 0,
     changed(GREW) + "the package holds the 102400 bytes read\n", ORIGINAL),
    ("appended to, --allow-change --no-digest", append, ALLOW + ["--no-digest"], 0,
     changed(GREW) + "the package holds the 102400 bytes read\n", ORIGINAL),
    ("written over in place", rewrite, [], 1,
     changed("its modification time changed") + REFUSED, None),
    ("written over in place, --allow-change", rewrite, ALLOW, 0,
     changed("its modification time changed") + "the package holds the 102400 bytes read\n",
     b"rewritten" + ORIGINAL[9:]),
    ("cut short", cut, [], 1, CUT + REFUSED, None),
    ("cut short, --allow-change", cut, ALLOW, 0,
     CUT + "the package holds the 51200 bytes read\n", ORIGINAL[:SIZE // 2]),
]


def unblock_sigio():
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGIO})


def run(args):
    return subprocess.Popen(tool + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=unblock_sigio)


def pack_while_changing(change, options):
    """Packs src.bin as p.vypak while holding a write lease on it; once the
    tool opens it, `change` runs and the lease goes.  (exit status, stdout,
    stderr), or None when this system grants no lease."""
    with open("src.bin", "wb") as f:
        f.write(ORIGINAL)
    os.utime("src.bin", ns=(LONG_AGO_NS, LONG_AGO_NS))
    fd = os.open("src.bin", os.O_RDWR)
    try:
        try:
            fcntl.fcntl(fd, F_SETLEASE, fcntl.F_WRLCK)
        except OSError:
            return None
        proc = run(["pack", "src.bin", "p.vypak"] + options)
        # The tool ends without opening the source only when it failed.
        while signal.sigtimedwait({signal.SIGIO}, 1) is None:
            if proc.poll() is not None:
                break
        change(fd)
        fcntl.fcntl(fd, F_SETLEASE, fcntl.F_UNLCK)
    finally:
        os.close(fd)
    out, err = proc.communicate()
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def check_package(raw, digested, problems):
    """The package holds `raw` and, when `digested`, the SHA-256 of it, and
    verifies."""
    restored = subprocess.run(tool + ["restore", "p.vypak", "-"], capture_output=True)
    if restored.stdout != raw:
        problems.append("the raw file holds %d bytes, not the %d expected"
                        % (len(restored.stdout), len(raw)))
    digest = subprocess.run(tool + ["get", "p.vypak", "sha256"], capture_output=True).stdout
    if (digest.decode() if digested else "") != (hashlib.sha256(raw).hexdigest() if digested
                                                 else ""):
        problems.append("the sha256 field holds %r" % digest)
    verified = subprocess.run(tool + ["verify", "p.vypak"], capture_output=True)
    if verified.returncode != 0:
        problems.append("verify: " + verified.stdout.decode(errors="replace").strip())


def check(name, result, status, stderr, raw, packed_line, digested=True):
    code, out, err = result
    problems = []
    if code != status:
        problems.append("exit status %d, expected %d" % (code, status))
    if err != stderr:
        problems.append("stderr %r, expected %r" % (err, stderr))
    if raw is None:
        if os.path.exists("p.vypak"):
            problems.append("a package was left")
    else:
        if out != packed_line % len(raw):
            problems.append("stdout %r" % out)
        check_package(raw, digested, problems)
    leftovers = glob.glob(".*.vypak-tmp-*")
    if leftovers:
        problems.append("temporary files left: %s" % leftovers)
    for path in ("p.vypak", "src.bin"):
        if os.path.exists(path):
            os.unlink(path)
    if problems:
        print("FAIL %s" % name)
        for problem in problems:
            print("  " + problem)
    return not problems


def main():
    # Blocked, so that the lease's SIGIO waits for sigtimedwait instead of
    # ending the test.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})
    failed = ran = skipped = 0
    for name, change, options, status, stderr, raw in CASES:
        result = pack_while_changing(change, options)
        if result is None:
            print("skipped %s: the file system grants no write lease" % name)
            skipped += 1
            continue
        ran += 1
        digested = "--no-digest" not in options
        if not check(name, result, status, stderr, raw, "packed src.bin into p.vypak (%%d bytes, "
                     "%d fields)\n" % (8 if digested else 7), digested):
            failed += 1

    # Files of /proc and /sys: the system's size of them is no promise.
    #   path | exit status | stderr (%d: the bytes it reads) | whether a package is made
    system_files = [
        ("/proc/version", 0, "", True),
        ("/sys/kernel/mm/transparent_hugepage/enabled", 2,
         "vypak: %s: reads shorter than its size (%d of %d bytes); no package was made\n",
         False),
    ]
    for path, status, stderr, made in system_files:
        try:
            with open(path, "rb") as f:
                content = f.read()
            size = os.stat(path).st_size
        except OSError:
            print("skipped %s: not on this system" % path)
            skipped += 1
            continue
        if not made and len(content) >= size:
            print("skipped %s: reads its whole size here" % path)
            skipped += 1
            continue
        ran += 1
        proc = run(["pack", path, "p.vypak"])
        out, err = proc.communicate()
        expected = stderr % (path, len(content), size) if stderr else ""
        if not check(path, (proc.returncode, out.decode(), err.decode()), status, expected,
                     content if made else None,
                     "packed %s into p.vypak (%%d bytes, 8 fields)\n" % path):
            failed += 1

    print("%d cases run, %d failed, %d skipped here" % (ran, failed, skipped))
    if failed:
        return 1
    return SKIPPED if ran == 0 else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    finally:
        os.chdir("/")
        shutil.rmtree(work)
