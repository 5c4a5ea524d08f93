"""Crash states: what a folder may hold after a crash at any moment of a
recorded operation.

The recorder (record.c) logs every call that changed storage below the folder;
this module replays that log over a snapshot of the folder taken before the
operation and yields the states a crash or power cut could leave, under the
model file-system crash studies use:

* prefix: the calls up to some point took effect, in order, and no later one;
* torn: a write was cut at a 512-byte boundary of the file (its first k
  sectors landed);
* reorder: at the end of each flush epoch (just before a flush or at a mark),
  what has been made durable, plus any mix of durable and written 4 KiB pages
  (and of the old and new size) of each file, plus any prefix of each
  directory's changes since its last flush;
* final: the same after the operation returned.

A file's data and size become durable at its fsync/fdatasync, a directory's
entries at an fsync of that directory, everything at sync/syncfs;
sync_file_range is no barrier.  A rename that moves a file between folders
counts as a change of the folder it moves to.
"""

from __future__ import annotations

import hashlib
import os
import random
import stat
import struct
from dataclasses import dataclass, field
from typing import Any, Dict, Iterator, List, Optional, Set, Tuple, Union

# struct Record in record.c.
RECORD = struct.Struct("=IIIIQQQQQQqqIIII")

KINDS = {1: "create", 2: "truncate", 3: "write", 4: "fallocate", 5: "fsync", 6: "dirsync",
         7: "sync", 8: "rename", 9: "link", 10: "unlink", 11: "mkdir", 12: "rmdir",
         13: "symlink", 14: "chmod", 15: "mark", 16: "sync_file_range"}
BARRIERS = ("fsync", "dirsync", "sync")

SECTOR = 512
PAGE = 4096
MAX_TORN = 256        # torn states per write at most (evenly spread beyond)
RANDOM_MIXES = 24     # random page/prefix mixes per crash point
SEED = 0x5EED

RENAME_EXCHANGE = 2
FALLOC_KEEP_SIZE, FALLOC_PUNCH_HOLE, FALLOC_ZERO_RANGE = 0x01, 0x02, 0x10

Key = Tuple[int, int]  # (device, inode)


class RecorderGap(Exception):
    """The log cannot be replayed: the recorder missed a call."""


@dataclass
class Event:
    kind: str
    pid: int
    aux: int
    key: Key
    dir: Key
    name: str
    dir2: Key
    name2: str
    off: int
    len: int
    data: bytes

    def describe(self) -> str:
        where = {"write": " of %d bytes at %d" % (len(self.data), self.off),
                 "truncate": " to %d" % self.len,
                 "rename": " %s -> %s" % (self.name or "?", self.name2 or "?"),
                 "link": " -> %s" % self.name2}.get(self.kind, " %s" % self.name if self.name else "")
        return self.kind + where


def read_log(path: str) -> List[Event]:
    events = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        (size, kind, pid, aux, dev, ino, ddev, dino, d2dev, d2ino, off, length,
         nlen, n2len, dlen, _) = RECORD.unpack_from(data, at)
        p = at + RECORD.size
        name = data[p:p + nlen].decode("utf-8", "surrogateescape")
        p += nlen
        name2 = data[p:p + n2len].decode("utf-8", "surrogateescape")
        p += n2len
        events.append(Event(KINDS.get(kind, "kind %d" % kind), pid, aux, (dev, ino), (ddev, dino),
                            name, (d2dev, d2ino), name2, off, length, data[p:p + dlen]))
        at += size
    return events


def mark_record() -> bytes:
    """A mark, as the recorder writes it: the harness adds one between steps."""
    return RECORD.pack(RECORD.size, 15, os.getpid(), *([0] * 13))


# ---------------------------------------------------------------------------
# The folder as objects (files, folders, links) and named entries

# An image is what a state holds: relative path -> ("f", bytes) | ("d",) | ("l", target).
Image = Dict[str, Tuple[Any, ...]]


@dataclass
class Tree:
    """One logical state: objects by id, folders' entries name -> object id."""
    root: int
    kinds: Dict[int, str] = field(default_factory=dict)            # id -> "f" | "d" | "l"
    content: Dict[int, bytes] = field(default_factory=dict)        # files
    entries: Dict[int, Dict[str, int]] = field(default_factory=dict)  # folders
    target: Dict[int, str] = field(default_factory=dict)           # links

    def copy(self) -> "Tree":
        return Tree(self.root, dict(self.kinds), dict(self.content),
                    {d: dict(e) for d, e in self.entries.items()}, dict(self.target))


def snapshot(folder: str) -> Tuple[Tree, Dict[Key, int]]:
    """The folder as it is now, and its objects' identities."""
    ids: Dict[Key, int] = {}
    st = os.lstat(folder)
    tree = Tree(root=0)
    ids[(st.st_dev, st.st_ino)] = 0
    tree.kinds[0] = "d"
    tree.entries[0] = {}

    def walk(path: str, parent: int) -> None:
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            st = os.lstat(full)
            key = (st.st_dev, st.st_ino)
            known = key in ids
            oid = ids.setdefault(key, len(ids))
            tree.entries[parent][name] = oid
            if known:
                continue
            if stat.S_ISDIR(st.st_mode):
                tree.kinds[oid] = "d"
                tree.entries[oid] = {}
                walk(full, oid)
            elif stat.S_ISLNK(st.st_mode):
                tree.kinds[oid] = "l"
                tree.target[oid] = os.readlink(full)
            else:
                tree.kinds[oid] = "f"
                with open(full, "rb") as f:
                    tree.content[oid] = f.read()

    walk(folder, 0)
    return tree, ids


def image_of(tree: Tree, entries: Optional[Dict[int, Dict[str, int]]] = None,
             content: Optional[Dict[int, bytes]] = None) -> Image:
    """What the folder shows, from the root's entries down."""
    names = tree.entries if entries is None else entries
    data = tree.content if content is None else content
    out: Image = {}

    def walk(oid: int, prefix: str) -> None:
        for name, child in sorted(names.get(oid, {}).items()):
            path = prefix + name
            kind = tree.kinds[child]
            if kind == "f":
                out[path] = ("f", data[child])
            elif kind == "l":
                out[path] = ("l", tree.target[child])
            else:
                out[path] = ("d",)
                walk(child, path + "/")

    walk(tree.root, "")
    return out


def image_hash(image: Image) -> str:
    h = hashlib.sha256()
    for path, value in sorted(image.items()):
        h.update(path.encode("utf-8", "surrogateescape") + b"\0" + value[0].encode())
        if len(value) > 1:
            payload = value[1] if isinstance(value[1], bytes) else value[1].encode()
            h.update(hashlib.sha256(payload).digest())
    return h.hexdigest()


def write_at(data: bytes, offset: int, piece: bytes) -> bytes:
    if len(data) < offset:
        data += bytes(offset - len(data))
    return data[:offset] + piece + data[offset + len(piece):]


def resized(data: bytes, size: int) -> bytes:
    return data[:size] if len(data) >= size else data + bytes(size - len(data))


# ---------------------------------------------------------------------------
# Replaying the log

# A directory change: the (folder id, name, object id or None) assignments it makes.
Change = List[Tuple[int, str, Optional[int]]]


@dataclass
class Point:
    """A crash point: the calls before `index` were made.  `tree` is the
    logical state; `durable` and `settled` what has been flushed (file
    contents; folders' entries); `pending` each folder's changes since."""
    index: int
    tree: Tree
    durable: Dict[int, bytes]
    settled: Dict[int, Dict[str, int]]
    pending: Dict[int, List[Change]]


class Replay:
    def __init__(self, tree: Tree, ids: Dict[Key, int], events: List[Event]) -> None:
        self.events = events
        self.tree = tree.copy()
        self.ids = dict(ids)
        self.next_id = max(tree.kinds) + 1
        self.durable = dict(tree.content)
        self.settled = {d: dict(e) for d, e in tree.entries.items()}
        self.pending: Dict[int, List[Change]] = {}

    def point(self, index: int) -> Point:
        return Point(index, self.tree.copy(), dict(self.durable),
                     {d: dict(e) for d, e in self.settled.items()},
                     {d: list(c) for d, c in self.pending.items() if c})

    def id_of(self, key: Key, what: str) -> int:
        if key not in self.ids:
            raise RecorderGap("%s of a file the log never created (device %d, inode %d)"
                              % (what, key[0], key[1]))
        return self.ids[key]

    def _new(self, key: Key, kind: str) -> int:
        oid = self.next_id
        self.next_id += 1
        self.ids[key] = oid
        self.tree.kinds[oid] = kind
        if kind == "f":
            self.tree.content[oid] = self.durable[oid] = b""
        elif kind == "d":
            self.tree.entries[oid] = {}
            self.settled[oid] = {}
        return oid

    def _change(self, folder: int, change: Change) -> None:
        for d, name, oid in change:
            if oid is None:
                self.tree.entries[d].pop(name, None)
            else:
                self.tree.entries[d][name] = oid
        self.pending.setdefault(folder, []).append(change)

    def _folder(self, key: Key) -> Optional[int]:
        return self.ids.get(key) if key != (0, 0) else None

    def apply(self, e: Event) -> None:
        t = self.tree
        k = e.kind
        if k in ("create", "mkdir", "symlink"):
            oid = self._new(e.key, {"create": "f", "mkdir": "d", "symlink": "l"}[k])
            if k == "symlink":
                t.target[oid] = e.name2
            folder = self.id_of(e.dir, k)
            if e.name:
                self._change(folder, [(folder, e.name, oid)])
        elif k == "write":
            oid = self.id_of(e.key, k)
            t.content[oid] = write_at(t.content[oid], e.off, e.data)
        elif k == "truncate":
            oid = self.id_of(e.key, k)
            t.content[oid] = resized(t.content[oid], e.len)
        elif k == "fallocate":
            oid = self.id_of(e.key, k)
            if e.aux & ~(FALLOC_KEEP_SIZE | FALLOC_PUNCH_HOLE | FALLOC_ZERO_RANGE):
                raise RecorderGap("fallocate mode %#x is not modelled" % e.aux)
            data, end = t.content[oid], e.off + e.len
            if e.aux & FALLOC_KEEP_SIZE:
                end = min(end, len(data))
            if e.aux & (FALLOC_PUNCH_HOLE | FALLOC_ZERO_RANGE):
                data = write_at(data, e.off, bytes(max(end - e.off, 0)))
            t.content[oid] = resized(data, max(len(data), end))
        elif k == "fsync":
            oid = self.id_of(e.key, k)
            if t.kinds[oid] == "f":
                self.durable[oid] = t.content[oid]
        elif k == "dirsync":
            oid = self.id_of(e.key, k)
            self.settled[oid] = dict(t.entries[oid])
            self.pending.pop(oid, None)
        elif k == "sync":
            self.durable = dict(t.content)
            self.settled = {d: dict(x) for d, x in t.entries.items()}
            self.pending = {}
        elif k == "rename":
            oid = self.id_of(e.key, k)
            source, dest = self._folder(e.dir), self._folder(e.dir2)
            change: Change = []
            if e.aux & RENAME_EXCHANGE:
                if source is None or dest is None:
                    raise RecorderGap("an exchange with a file outside the folder")
                other = self.id_of((e.key[0], e.off), k)
                change = [(source, e.name, other), (dest, e.name2, oid)]
            else:
                if source is not None:
                    change.append((source, e.name, None))
                if dest is not None:
                    change.append((dest, e.name2, oid))
            owner = dest if dest is not None else source
            if owner is None:
                raise RecorderGap("a rename with neither name in the folder")
            self._change(owner, change)
        elif k == "link":
            oid = self.id_of(e.key, k)
            dest = self.id_of(e.dir2, k)
            self._change(dest, [(dest, e.name2, oid)])
        elif k in ("unlink", "rmdir"):
            folder = self.id_of(e.dir, k)
            self._change(folder, [(folder, e.name, None)])
        # chmod, mark and sync_file_range change nothing a reader sees.


@dataclass
class State:
    image: Image
    kind: str      # prefix | torn | reorder | final
    index: int     # the crash point: calls before it were made
    detail: str


def _torn(tree: Tree, e: Event, oid: int) -> Iterator[Tuple[int, bytes]]:
    """The contents of e's file with the first k sectors of the write landed."""
    cuts = [c for c in range((e.off // SECTOR + 1) * SECTOR, e.off + len(e.data), SECTOR)]
    if len(cuts) > MAX_TORN:
        cuts = [cuts[i * len(cuts) // MAX_TORN] for i in range(MAX_TORN)]
    for n, cut in enumerate(cuts, 1):
        yield n, write_at(tree.content[oid], e.off, e.data[:cut - e.off])


def _mixed(old: bytes, new: bytes, pages: Set[int], new_size: bool) -> bytes:
    """Old content with the chosen pages (and maybe the size) of the new."""
    out = bytearray(resized(old, max(len(old), len(new))))
    padded = resized(new, len(out))
    for p in pages:
        out[p * PAGE:(p + 1) * PAGE] = padded[p * PAGE:(p + 1) * PAGE]
    return resized(bytes(out), len(new) if new_size else len(old))


# What may land on its own: a page (by index) or the size of a file.
Unit = Union[int, str]
FileUnit = Tuple[int, Unit]  # (file id, unit)


def _units(old: bytes, new: bytes) -> List[Unit]:
    """What may land independently: each differing page, and the size."""
    size = max(len(old), len(new))
    a, b = resized(old, size), resized(new, size)
    units: List[Unit] = [p for p in range((size + PAGE - 1) // PAGE)
                           if a[p * PAGE:(p + 1) * PAGE] != b[p * PAGE:(p + 1) * PAGE]]
    if len(old) != len(new):
        units.append("size")
    return units


def mixes(point: Point, rng: random.Random) -> Iterator[Tuple[str, Image]]:
    """The states of crash point `point` where flushed data is kept and unflushed
    data and directory changes may or may not have landed."""
    tree = point.tree
    dirty = {oid: _units(point.durable[oid], data) for oid, data in tree.content.items()
             if point.durable.get(oid) != data}
    units = [(oid, u) for oid, us in dirty.items() for u in us]
    folders = sorted(point.pending)

    def build(chosen: Set[FileUnit], prefix: Dict[int, int]) -> Image:
        entries = {d: dict(e) for d, e in point.settled.items()}
        for d in folders:
            for change in point.pending[d][:prefix.get(d, 0)]:
                for f, name, oid in change:
                    if oid is None:
                        entries.setdefault(f, {}).pop(name, None)
                    else:
                        entries.setdefault(f, {})[name] = oid
        content = dict(point.durable)
        for oid in dirty:
            picked = {u for o, u in chosen if o == oid}
            content[oid] = _mixed(point.durable[oid], tree.content[oid],
                                  {u for u in picked if isinstance(u, int)}, "size" in picked)
        return image_of(tree, entries, content)

    everything = set(units)
    nothing: Set[FileUnit] = set()
    full = {d: len(point.pending[d]) for d in folders}
    ends: List[Tuple[str, Dict[int, int]]] = [("no directory change", {}),
                                              ("all directory changes", full)]
    for name, prefix in ends:
        yield "flushed data only, " + name, build(nothing, prefix)
        yield "all data, " + name, build(everything, prefix)
        for u in units:
            yield "only %s landed, %s" % (_unit_name(u), name), build({u}, prefix)
            yield "all but %s landed, %s" % (_unit_name(u), name), build(everything - {u}, prefix)
    for d in folders:
        for k in range(len(point.pending[d]) + 1):
            for data_name, chosen in (("flushed data", nothing), ("all data", everything)):
                yield ("%s, %d of %d changes of a folder" % (data_name, k, full[d]),
                       build(chosen, {**full, d: k}))
    for i in range(RANDOM_MIXES if units or folders else 0):
        chosen = {u for u in units if rng.random() < 0.5}
        prefix = {d: rng.randint(0, full[d]) for d in folders}
        yield "random mix %d" % i, build(chosen, prefix)


def _unit_name(unit: FileUnit) -> str:
    return "page %d" % unit[1] if isinstance(unit[1], int) else "the size"


def crash_states(tree: Tree, ids: Dict[Key, int], events: List[Event],
                 final_only: bool = False) -> Tuple[List[State], List[Tuple[int, Image]]]:
    """Every crash state of the recorded operation, deduplicated by content
    between marks, and the points where the operation reported a step done,
    with the logical state there: the start, each mark, and the end.  With
    `final_only`, only the states at marks and at the end."""
    replay = Replay(tree, ids, events)
    rng = random.Random(SEED)
    seen: Set[Tuple[str, int]] = set()
    states: List[State] = []
    marks = [(0, image_of(replay.tree))]

    def add(image: Image, kind: str, index: int, detail: str) -> None:
        # One content is judged once per stretch between marks: the same
        # content may be fine before a step is reported done and wrong after.
        key = (image_hash(image), len(marks))
        if key not in seen:
            seen.add(key)
            states.append(State(image, kind, index, detail))

    def add_mixes(index: int, kind: str, what: str) -> None:
        for detail, image in mixes(replay.point(index), rng):
            add(image, kind, index, "%s: %s" % (what, detail))

    for i, e in enumerate(events):
        if not final_only:
            add(image_of(replay.tree), "prefix", i, "before " + e.describe())
            if e.kind == "write":
                oid = replay.id_of(e.key, "write")
                pieces = list(_torn(replay.tree, e, oid))
                for n, data in pieces:
                    content = dict(replay.tree.content)
                    content[oid] = data
                    add(image_of(replay.tree, content=content), "torn", i,
                        "%s torn after %d of %d sectors" % (e.describe(), n, len(pieces) + 1))
            if e.kind in BARRIERS:
                add_mixes(i, "reorder", "before " + e.describe())
        if e.kind == "mark":
            marks.append((i, image_of(replay.tree)))
            add_mixes(i, "final", "at a mark")
        replay.apply(e)
    n = len(events)
    marks.append((n, image_of(replay.tree)))
    if not final_only:
        add(image_of(replay.tree), "prefix", n, "all calls made")
    add_mixes(n, "final", "after the operation returned")
    return states, marks
