#!/usr/bin/env python3
"""Crash test: does a crash or a power cut at any moment leave a package whole?

What it proves
    The library, the `vypak` tool and the Python package write packages so
    that a crash at any moment leaves the old state or the new state whole
    (never a package mixing fields that were never saved together, nor a
    damaged one), and the new state once the operation has reported success.
    Also, no temporary file remains once an operation has returned.

How
    Each case in CASES sets up a folder, snapshots it, and runs its operation
    with the recorder (record.c, LD_PRELOAD) logging every call that changes
    storage below the folder.  crashstates.py replays the log over the
    snapshot and yields every state a crash could leave (prefixes of the
    calls, writes torn at 512-byte sectors, and at each flush and at the end
    any mix of unflushed 4 KiB pages and directory changes; see its
    docstring).  Replaying the whole log must give the folder the operation
    left, which shows the recorder saw every change.

    Each state's package paths are read three ways: the library (driver.c:
    every field's value and the raw file), the tool (`vypak info --json` and
    `vypak restore PKG -`) and the Python package's read-only reader.  A state
    passes when every reader sees one of the states the operation reported
    done (the old state, for a path that did not exist "absent"; the state at
    each mark between steps; the new state), no earlier one than the last
    step reported before the crash, and the readers agree.  States after the
    operation returned must show the new state.  Cases marked `durable_only`
    (the library writing a path directly) are judged only after they return.
    Readers look at each distinct file content once, in a scratch folder;
    they read only the package, so where it lies does not matter.

    The reference cases replace a package the way a durable writer does
    (temporary file, flush, rename, flush of the folder), so they show that
    the harness passes a right writer; dropping either flush makes them fail.

Run alone
    ctest --test-dir build/native -L crash --output-on-failure
    python3 tests/crash/crash_test.py --build build/native [--case TEXT] [--events] [--keep]

Adding a case
    Append a Case to CASES: setup commands (run plainly in the folder), the
    operation's steps (each a command; the end of each but the last is a
    point where a step has been reported done; a Python step may mark such
    a point itself by opening $VYPAK_CRASH_MARK), and the paths to judge.
    The words @driver, @tool and @python in a command stand for the programs.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashstates  # noqa: E402

PACKAGE, FILE = "package", "file"
TIMEOUT = 60  # seconds for any one program run
DRIVER, TOOL, PYTHON = "@driver", "@tool", "@python"
FORGE = [PYTHON, os.path.join(os.path.dirname(os.path.abspath(__file__)), "forge.py")]

# The folder every case starts from, besides what its setup makes.
SOURCES = {
    "source.bin": bytes((i * 7 + i // 251) & 0xFF for i in range(10000)),
    "other.bin": b"another file to package\n" * 100,
}
MANY_FIELDS = [DRIVER, "make", "source.bin", "pkg.vypak", "300", "40"]  # 9 pages of fields

# Opening this path (named by $VYPAK_CRASH_MARK) tells the recorder that a
# step has been reported done.
PY_MARK = ("import os, vypak\n"
           "def reported():\n"
           "    os.close(os.open(os.environ['VYPAK_CRASH_MARK'], os.O_WRONLY | os.O_CREAT, 0o600))\n")


@dataclass
class Case:
    name: str
    steps: List[List[str]]
    paths: Dict[str, str]                    # relative path -> PACKAGE | FILE
    setup: List[List[str]] = field(default_factory=list)
    durable_only: bool = False


# Writers known to be right, which show that the harness passes what it
# should: next.vypak's bytes replace pkg.vypak through a flushed temporary
# file, renamed into place and the folder flushed.  The file is made by name,
# or unnamed (O_TMPFILE) and linked by its descriptor or its /proc path.
REFERENCE_SETUP = [MANY_FIELDS, [DRIVER, "make", "other.bin", "next.vypak", "300", "40"]]
REFERENCE_WRITER = (
    "import ctypes, os, sys\n"
    "how = sys.argv[1]\n"
    "data = open('next.vypak', 'rb').read()\n"
    "temp = '.pkg.vypak.vypak-tmp-000000'\n"
    "if how == 'named':\n"
    "    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)\n"
    "else:\n"
    "    fd = os.open('.', os.O_WRONLY | os.O_TMPFILE, 0o644)\n"
    "os.write(fd, data[:5000])\n"
    "os.pwrite(fd, data[5000:], 5000)\n"
    "os.fsync(fd)\n"
    "AT_FDCWD, AT_SYMLINK_FOLLOW, AT_EMPTY_PATH = -100, 0x400, 0x1000\n"
    "linkat = ctypes.CDLL(None, use_errno=True).linkat\n"
    "if how == 'descriptor':\n"
    "    assert linkat(fd, b'', AT_FDCWD, temp.encode(), AT_EMPTY_PATH) == 0\n"
    "elif how == 'proc':\n"
    "    proc = b'/proc/self/fd/%d' % fd\n"
    "    assert linkat(AT_FDCWD, proc, AT_FDCWD, temp.encode(), AT_SYMLINK_FOLLOW) == 0\n"
    "os.close(fd)\n"
    "os.rename(temp, 'pkg.vypak')\n"
    "folder = os.open('.', os.O_RDONLY)\n"
    "os.fsync(folder)\n")


def reference(how: str) -> Case:
    return Case("reference: flushed temporary file (%s) renamed into place" % how,
                setup=REFERENCE_SETUP, steps=[[PYTHON, "-c", REFERENCE_WRITER, how]],
                paths={"pkg.vypak": PACKAGE})


CASES = [
    reference("named"),
    reference("descriptor"),
    reference("proc"),
    Case("VyPakSaveItem: add a field in the middle", setup=[MANY_FIELDS],
         steps=[[DRIVER, "set", "pkg.vypak", "f150a=" + "m" * 40]], paths={"pkg.vypak": PACKAGE}),
    Case("VyPakSaveItem: add a field at the end", setup=[MANY_FIELDS],
         steps=[[DRIVER, "set", "pkg.vypak", "zzz=" + "z" * 40]], paths={"pkg.vypak": PACKAGE}),
    Case("VyPakSaveItem: shrink a value", setup=[MANY_FIELDS],
         steps=[[DRIVER, "set", "pkg.vypak", "f150=short"]], paths={"pkg.vypak": PACKAGE}),
    # A last value that spells out a copy and a trailer: the header holds
    # version 1, so no reader and no save may take them.
    Case("VyPakSaveItem: shrink a value that forges a save's tail",
         setup=[MANY_FIELDS, FORGE + ["tail", "pkg.vypak", "zz.subject"]],
         steps=[[DRIVER, "set", "pkg.vypak", "zz.subject=short"]], paths={"pkg.vypak": PACKAGE}),
    Case("VyPakSaveItem: change a value before a forged tail",
         setup=[MANY_FIELDS, FORGE + ["tail", "pkg.vypak", "zz.subject"]],
         steps=[[DRIVER, "set", "pkg.vypak", "f010=" + "c" * 40]], paths={"pkg.vypak": PACKAGE}),
    # A save cut short after its writes in place: the next save puts the
    # copy back first.
    Case("VyPakSaveItem: after a save cut short",
         setup=[MANY_FIELDS, FORGE + ["cut", "pkg.vypak", "f100", "cut short"]],
         steps=[[DRIVER, "set", "pkg.vypak", "f200=" + "n" * 10]], paths={"pkg.vypak": PACKAGE}),
    Case("VyPakSaveItem: first save after VyPakCreateFile",
         setup=[[DRIVER, "create", "source.bin", "pkg.vypak"]],
         steps=[[DRIVER, "set", "pkg.vypak", "origin=mail", "note=first save"]],
         paths={"pkg.vypak": PACKAGE}),
    Case("VyPakCreateFile to a new path", durable_only=True,
         steps=[[DRIVER, "create", "source.bin", "new.vypak"]], paths={"new.vypak": PACKAGE}),
    Case("VyPakUnpackageItem to a new path", setup=[MANY_FIELDS], durable_only=True,
         steps=[[DRIVER, "unpack", "pkg.vypak", "out.bin"]], paths={"out.bin": FILE}),
    Case("vypak set", setup=[MANY_FIELDS],
         steps=[[TOOL, "set", "pkg.vypak", "note", "--text", "set aside for review"]],
         paths={"pkg.vypak": PACKAGE}),
    Case("vypak pack to a new path",
         steps=[[TOOL, "pack", "source.bin", "new.vypak", "--text", "origin=mail"]],
         paths={"new.vypak": PACKAGE}),
    Case("vypak pack --force over a package", setup=[MANY_FIELDS],
         steps=[[TOOL, "pack", "--force", "other.bin", "pkg.vypak"]], paths={"pkg.vypak": PACKAGE}),
    Case("vypak restore to a new path", setup=[MANY_FIELDS],
         steps=[[TOOL, "restore", "pkg.vypak", "out.bin"]], paths={"out.bin": FILE}),
    Case("Python: create, set, save",
         steps=[[PYTHON, "-c", PY_MARK +
                 "with vypak.create('source.bin', 'new.vypak') as item:\n"
                 "    reported()\n"
                 "    item['origin'] = 'mail'\n"
                 "    item.save()\n"]],
         paths={"new.vypak": PACKAGE}),
    Case("Python: open, set, save", setup=[MANY_FIELDS],
         steps=[[PYTHON, "-c",
                 "import vypak\n"
                 "with vypak.open('pkg.vypak') as item:\n"
                 "    item['f150a'] = 'm' * 40\n"
                 "    item.save()\n"]],
         paths={"pkg.vypak": PACKAGE}),
]


# ---------------------------------------------------------------------------
# Fingerprints: what a reader sees in one file

Fields = List[Tuple[bytes, int, bytes]]


def canonical(raw: bytes, fields: Fields) -> str:
    """One line that is equal exactly when two readers saw the same package."""
    h = hashlib.sha256()
    for name, type_, value in sorted(fields):
        if type_ == 1 and value.endswith(b"\0"):  # the library hands texts out with a zero
            value = value[:-1]
        h.update(b"%d:%s:%d:%d:%s" % (len(name), name, type_, len(value), value))
    return "%d fields [%s], raw %d B [%s]" % (len(fields), h.hexdigest()[:10], len(raw),
                                               hashlib.sha256(raw).hexdigest()[:10])


def file_fingerprint(value: Optional[Tuple[Any, ...]]) -> str:
    if value is None:
        return "absent"
    if value[0] != "f":
        return "not a file"
    return "%d bytes [%s]" % (len(value[1]), hashlib.sha256(value[1]).hexdigest()[:10])


class Readers:
    """The three package readers, each asked once per distinct content."""

    NAMES = ("library", "tool", "python")

    def __init__(self, driver: str, tool: str, library: str, python_src: str,
                 scratch: str) -> None:
        self.driver, self.tool, self.scratch = driver, tool, scratch
        os.environ["VYPAK_LIBRARY"] = library
        sys.path.insert(0, python_src)
        import vypak
        self.vypak = vypak
        self.cache: Dict[str, Dict[str, str]] = {}

    def of(self, value: Optional[Tuple[Any, ...]]) -> Dict[str, str]:
        if value is None or value[0] != "f":
            return {r: file_fingerprint(value) for r in self.NAMES}
        return self.cache[hashlib.sha256(value[1]).hexdigest()]

    def prepare(self, contents: List[bytes]) -> None:
        """Reads every content not read yet."""
        todo: Dict[str, str] = {}
        for data in contents:
            digest = hashlib.sha256(data).hexdigest()
            if digest in self.cache or digest in todo:
                continue
            path = os.path.join(self.scratch, digest + ".vypak")
            with open(path, "wb") as f:
                f.write(data)
            todo[digest] = path
        if not todo:
            return
        paths = list(todo.values())
        library = self._library(paths)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            tool = dict(zip(paths, pool.map(self._tool, paths)))
        for digest, path in todo.items():
            self.cache[digest] = {"library": library[path], "tool": tool[path],
                                  "python": self._python(path)}
            os.unlink(path)

    def _library(self, paths: List[str]) -> Dict[str, str]:
        out: Dict[str, str] = {}
        for start in range(0, len(paths), 200):
            batch = paths[start:start + 200]
            run = subprocess.run([self.driver, "read"] + batch, capture_output=True, text=True,
                                 timeout=TIMEOUT)
            if run.returncode != 0 and len(batch) > 1:
                # A package that makes the library fail hard is found alone.
                for path in batch:
                    out.update(self._library([path]))
                continue
            if run.returncode != 0:
                out[batch[0]] = "library ended with %d" % run.returncode
                continue
            for block in run.stdout.split("end\n")[:-1]:
                lines = block.splitlines()
                path = lines[0][len("package "):]
                if lines[1].startswith("status "):
                    out[path] = lines[1]
                    continue
                raw = bytes.fromhex(lines[1][len("raw "):])
                fields = []
                for line in lines[2:]:
                    _, name, type_, value = (line.split(" ") + [""])[:4]
                    fields.append((bytes.fromhex(name), int(type_), bytes.fromhex(value)))
                out[path] = canonical(raw, fields)
        return out

    def _tool(self, path: str) -> str:
        info = subprocess.run([self.tool, "info", "--json", path], capture_output=True,
                              timeout=TIMEOUT)
        if info.returncode != 0:
            return self._tool_failure(info)
        restore = subprocess.run([self.tool, "restore", path, "-"], capture_output=True,
                                 timeout=TIMEOUT)
        if restore.returncode != 0:
            return self._tool_failure(restore)
        try:
            fields = []
            for f in json.loads(info.stdout)["fields"]:
                name = bytes.fromhex(f["nameHex"]) if "nameHex" in f else f["name"].encode()
                value = f["text"].encode() if "text" in f else bytes.fromhex(f["hex"])
                fields.append((name, f["type"], value))
        except (ValueError, KeyError, TypeError) as e:
            return "tool printed unreadable JSON (%s)" % e
        return canonical(restore.stdout, fields)

    @staticmethod
    def _tool_failure(run: "subprocess.CompletedProcess[bytes]") -> str:
        m = re.search(rb"\(status (\d+)\)", run.stderr)
        return "status %s" % m.group(1).decode() if m else "exit %d" % run.returncode

    def _python(self, path: str) -> str:
        try:
            with self.vypak.open(path, readonly=True) as item:
                fields = [(i.name.encode("utf-8", "surrogateescape"), i.type,
                           item.query(i.name, i.type)) for i in item.field_info()]
                return canonical(item.raw_bytes(), fields)
        except self.vypak.VyPakError as e:
            return "status %s" % e.status
        except Exception as e:  # any other failure is a finding, not the harness's end
            return "python raised %s: %s" % (type(e).__name__, e)


# ---------------------------------------------------------------------------
# Running a case


@dataclass
class Programs:
    recorder: str
    driver: str
    tool: str
    library: str
    python_src: str

    def command(self, words: List[str]) -> List[str]:
        names = {DRIVER: self.driver, TOOL: self.tool, PYTHON: sys.executable}
        return [names.get(w, w) for w in words]

    def environment(self) -> Dict[str, str]:
        return dict(os.environ, VYPAK_LIBRARY=self.library, PYTHONPATH=self.python_src,
                    PYTHONDONTWRITEBYTECODE="1")


class CaseError(Exception):
    """The case could not be run or judged (not a crash-state failure)."""


def run_operation(case: Case, programs: Programs, folder: str, work: str) -> str:
    """Runs the case's steps under the recorder; returns the log's path."""
    log, mark = os.path.join(work, "calls.log"), os.path.join(work, "mark")
    env = dict(programs.environment(), LD_PRELOAD=programs.recorder, VYPAK_CRASH_DIR=folder,
               VYPAK_CRASH_LOG=log, VYPAK_CRASH_MARK=mark)
    open(log, "wb").close()
    for n, step in enumerate(case.steps):
        if n:
            with open(log, "ab") as f:
                f.write(crashstates.mark_record())
        run = subprocess.run(programs.command(step), cwd=folder, env=env, capture_output=True,
                             timeout=TIMEOUT)
        if run.returncode != 0:
            raise CaseError("step %d exited with %d: %s" % (n + 1, run.returncode,
                                                           run.stderr.decode(errors="replace")))
    return log


@dataclass
class Failure:
    state: crashstates.State
    reason: str


@dataclass
class Result:
    name: str
    states: int = 0
    failures: List[Failure] = field(default_factory=list)
    error: str = ""


def judge_case(case: Case, programs: Programs, readers: Readers, work: str,
               show_events: bool = False) -> Result:
    result = Result(case.name)
    folder = os.path.join(work, "folder")
    os.makedirs(folder)
    for name, data in SOURCES.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    env = programs.environment()
    for step in case.setup:
        subprocess.run(programs.command(step), cwd=folder, env=env, check=True,
                       capture_output=True, timeout=TIMEOUT)
    tree, ids = crashstates.snapshot(folder)
    # The snapshot is held in memory; this copy is for looking at with --keep.
    shutil.copytree(folder, os.path.join(work, "before"), symlinks=True)
    log = run_operation(case, programs, folder, work)
    events = crashstates.read_log(log)
    if show_events:
        for i, e in enumerate(events):
            print("    %3d  pid %d  %s" % (i, e.pid, e.describe()))
    states, marks = crashstates.crash_states(tree, ids, events, case.durable_only)
    after = crashstates.image_of(crashstates.snapshot(folder)[0])
    if marks[-1][1] != after:
        differ = sorted(p for p in set(after) | set(marks[-1][1])
                        if after.get(p) != marks[-1][1].get(p))
        raise CaseError("replaying the log does not give the folder the operation left (%s): "
                        "the recorder missed a call" % ", ".join(differ))

    images = [img for _, img in marks] + [s.image for s in states]
    readers.prepare([img[p][1] for img in images for p, kind in case.paths.items()
                     if kind == PACKAGE and img.get(p, ("",))[0] == "f"])

    def seen(image: crashstates.Image, path: str) -> Dict[str, str]:
        if case.paths[path] == FILE:
            return {"bytes": file_fingerprint(image.get(path))}
        return readers.of(image.get(path))

    labels = ["old"] + ["step %d" % j for j in range(1, len(marks) - 1)] + ["new"]
    expected = [{p: seen(img, p) for p in case.paths} for _, img in marks]
    for path in case.paths:
        for j, fps in enumerate(expected):
            if len(set(fps[path].values())) > 1:
                raise CaseError("%s: the readers disagree on the %s state: %s"
                                % (path, labels[j], fps[path]))
        if expected[0][path] == expected[-1][path]:
            raise CaseError("%s: the operation left it as it was" % path)

    result.states = len(states)
    for state in states:
        reason = judge_state(state, case, marks, expected, labels, seen)
        if reason:
            result.failures.append(Failure(state, reason))
    leftover = sorted(set(after) - set(marks[0][1]) - set(case.paths))
    if leftover:
        result.failures.append(Failure(
            crashstates.State(after, "listing", len(events), "the folder after the operation"),
            "files left behind: " + ", ".join(leftover)))
    return result


def judge_state(state: crashstates.State, case: Case, marks: List[Tuple[int, crashstates.Image]],
                expected: List[Dict[str, Dict[str, str]]], labels: List[str],
                seen: Callable[[crashstates.Image, str], Dict[str, str]]) -> str:
    """Why the state fails, or "" when it passes."""
    # The last step reported done before the crash; a crash after it must
    # show that step or a later one.
    first = max(j for j, (index, _) in enumerate(marks) if index <= state.index)
    for path in case.paths:
        fps = seen(state.image, path)
        if len(set(fps.values())) > 1:
            return "%s: the readers disagree: %s" % (
                path, "; ".join("%s %s" % item for item in fps.items()))
        for reader, fp in fps.items():
            allowed = [labels[j] for j in range(first, len(marks)) if expected[j][path][reader] == fp]
            if allowed:
                continue
            earlier = [labels[j] for j in range(first) if expected[j][path][reader] == fp]
            if earlier:
                return "%s: shows the %s state after the %s one was reported done" % (
                    path, earlier[-1], labels[first])
            wanted = labels[first:]
            return "%s: %s (%s)" % (path, fp, "not the %s state" % wanted[0] if len(wanted) == 1
                                    else "neither the %s state" % " nor the ".join(wanted))
    return ""


# ---------------------------------------------------------------------------


def report(result: Result, shown: int) -> None:
    if result.error:
        print("%s: ERROR: %s" % (result.name, result.error))
        return
    failed = len(result.failures)
    kinds: Dict[str, int] = {}
    for f in result.failures:
        kinds[f.state.kind] = kinds.get(f.state.kind, 0) + 1
    by_kind = ", ".join("%s %d" % item for item in sorted(kinds.items()))
    print("%s: %d states, %d passed, %d failed%s" % (
        result.name, result.states, result.states - len([f for f in result.failures
                                                         if f.state.kind != "listing"]),
        failed, " (%s)" % by_kind if by_kind else ""))
    for f in result.failures[:shown]:
        print("    event %d, %s (%s): %s" % (f.state.index, f.state.kind, f.state.detail, f.reason))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", help="the build folder (bin/ holds the programs)")
    parser.add_argument("--recorder")
    parser.add_argument("--driver")
    parser.add_argument("--tool")
    parser.add_argument("--library")
    parser.add_argument("--python-src", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python", "src"))
    parser.add_argument("--case", action="append", default=[],
                        help="run only cases whose name holds this text")
    parser.add_argument("--shown", type=int, default=3, help="failing states shown per case")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--events", action="store_true", help="list each operation's recorded calls")
    args = parser.parse_args()
    def program(given: Optional[str], name: str) -> str:
        if given is None and args.build is None:
            parser.error("give --build, or the path of each program")
        return os.path.abspath(given or os.path.join(args.build, "bin", name))

    programs = Programs(
        recorder=program(args.recorder, "vypak_crash_record.so"),
        driver=program(args.driver, "vypak_crash_driver"),
        tool=program(args.tool, "vypak"),
        library=program(args.library, "libvypak.so.1"),
        python_src=os.path.abspath(args.python_src))

    cases = [c for c in CASES if not args.case or any(t in c.name for t in args.case)]
    work = tempfile.mkdtemp(prefix="vypak-crash-")
    readers = Readers(programs.driver, programs.tool, programs.library, programs.python_src,
                      os.path.join(work, "scratch"))
    os.makedirs(readers.scratch)
    results = []
    for n, case in enumerate(cases):
        case_work = os.path.join(work, "case%02d" % n)
        os.makedirs(case_work)
        try:
            result = judge_case(case, programs, readers, case_work, args.events)
        except (CaseError, crashstates.RecorderGap, subprocess.SubprocessError) as e:
            result = Result(case.name, error=str(e))
        report(result, args.shown)
        sys.stdout.flush()
        results.append(result)
    if args.keep:
        print("work folder:", work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    bad = [r for r in results if r.error or r.failures]
    print("%d of %d cases keep every crash state whole" % (len(results) - len(bad), len(results)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
