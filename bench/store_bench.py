#!/usr/bin/env python3
"""Times the vypak tool over a store and beside its floors, and judges each
ratio of medians against its target:

  list -r --json over a store of small packages, against a program that
  opens each file on all cores and reads its first 4 KiB;
  list -r and check -r over that store, against find | xargs -P N head -c
  4096 with N the CPUs the run may use, once on every CPU allowed and once
  pinned to three (taskset);
  pack with the digest, against sha256sum plus pack --no-digest;
  verify, against sha256sum of the raw file;
  restore to a file and to standard output, against cp of the raw file
  (and, for the file, which restore flushes, cp followed by a flush), with
  its digest check, and to standard output without it (--no-verify)
  against cp and with it against sha256sum;
  info --json and verify --json of a package of many fields against
  list --json of it; list --json of a package with one name that needs
  escaping against one without; and list --json's cost per field at the
  largest size against the smallest;
  set of one text field in the package of that file, against a process
  that makes the library's save of the same field (no copy of the raw file).

Every figure comes from repeated runs on page-cached data; the best and
the median are printed."""
import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path


def timed(argv, repetitions, before=None):
    """Seconds of each of `repetitions` runs of argv (stdout discarded)."""
    times = []
    for _ in range(repetitions):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return times


def interleaved(commands, repetitions):
    """Seconds of each of `repetitions` runs of each command, the commands
    taking turns, so that a change in the machine's load meets them alike."""
    times = [[] for _ in commands]
    for _ in range(repetitions):
        for i, argv in enumerate(commands):
            times[i] += timed(argv, 1)
    return times


def make_fields_package(path, count, odd=False):
    """A package of `count` text fields, written byte by byte; with `odd`,
    the first name holds a newline, which JSON must escape."""
    flip = bytes(255 - i for i in range(256))
    parts = [struct.pack("<IIII", 0x56594649, 1, 5, count), b"hello"]
    for i in range(count):
        name = b"f\n%07d" % i if odd and i == 0 else b"f%08d" % i
        value = b"value %d" % i
        parts.append(name.ljust(65, b"\0") + struct.pack("<Ii", len(value), 1) + value)
    path.write_bytes(b"".join(parts).translate(flip))


def cpu_list(cpus):
    return ",".join(str(c) for c in sorted(cpus))


def fmt(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.2f} us"
    return f"{seconds * 1e3:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=Path, required=True, help="folder of vypak and the bench programs")
    parser.add_argument("--data", type=Path, required=True)
    parser.add_argument("--results", type=Path, required=True)
    parser.add_argument("--packages", type=int, default=100000)
    parser.add_argument("--file-mib", type=int, default=1024)
    parser.add_argument("--repetitions", type=int, default=7)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    vypak = str(args.bin / "vypak")
    data = args.data
    data.mkdir(parents=True, exist_ok=True)

    # The store, made once for a given count.
    store = data / "store"
    stamp = data / "store.count"
    if not stamp.exists() or stamp.read_text() != str(args.packages):
        shutil.rmtree(store, ignore_errors=True)
        subprocess.run([str(args.bin / "vypak_bench_make_store"), str(store), str(args.packages)],
                       check=True)
        stamp.write_text(str(args.packages))
    # The big file, made once for a given size.
    source = data / f"digest-source-{args.file_mib}m.bin"
    if not source.exists() or source.stat().st_size != args.file_mib << 20:
        with open(source, "wb") as out:
            for _ in range(args.file_mib):
                out.write(os.urandom(1 << 20))
    package = data / "digest.vypak"
    plain = data / "plain.vypak"

    # Warm the page cache and check that the tool works on the data at all.
    subprocess.run(["cat", str(source)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(args.bin / "vypak_bench_list_floor"), str(store)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([vypak, "pack", "--force", str(source), str(package)], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([vypak, "verify", str(package)], check=True, stdout=subprocess.DEVNULL)

    reps = args.repetitions
    rows = []  # operation, tool times, floor times, floor text, target
    load_before = os.getloadavg()

    # list -r and check -r beside the shell's way of reading the first 4 KiB
    # of every file, with as many readers as CPUs: on all the CPUs this run
    # may use, then on three of them.
    allowed = sorted(os.sched_getaffinity(0))
    cpu_sets = [(None, len(allowed))]
    if len(allowed) > 3 and shutil.which("taskset"):
        cpu_sets.append((cpu_list(allowed[:3]), 3))
    for cpus, n in cpu_sets:
        pin = ["taskset", "-c", cpus] if cpus else []
        where = f"{n} CPUs" + (f" (taskset -c {cpus})" if cpus else "")
        floor_argv = pin + ["sh", "-c", f'find "$1" -type f -print0 | xargs -0 -P {n} head -c 4096',
                            "sh", str(store)]
        list_t, check_t, floor_t = interleaved(
            [pin + [vypak, "list", "-r", str(store)], pin + [vypak, "check", "-r", str(store)],
             floor_argv], reps)
        floor_text = f"find | xargs -P {n} head -c 4096"
        rows.append((f"list -r, {args.packages} packages, {where}", list_t, floor_t, floor_text, 1.5))
        rows.append((f"check -r, {args.packages} packages, {where}", check_t, floor_t, floor_text,
                     1.5))

    list_times = timed([vypak, "list", "-r", "--json", str(store)], reps)
    floor_times = timed([str(args.bin / "vypak_bench_list_floor"), str(store)], reps)
    rows.append((f"list -r --json, {args.packages} packages", list_times, floor_times,
                 "open + read 4 KiB, all cores", 2.0))

    def remove_packages():
        for p in (package, plain):
            if p.exists():
                p.unlink()

    pack_times = timed([vypak, "pack", str(source), str(package)], reps, remove_packages)
    sum_times = timed(["sha256sum", str(source)], reps)
    plain_times = timed([vypak, "pack", "--no-digest", str(source), str(plain)], reps,
                        remove_packages)
    floor = [a + b for a, b in zip(sorted(sum_times), sorted(plain_times))]
    subprocess.run([vypak, "pack", "--force", str(source), str(package)], check=True,
                   stdout=subprocess.DEVNULL)
    rows.append((f"pack with sha256, {args.file_mib} MiB", pack_times, floor,
                 "sha256sum + pack --no-digest", 1.5))

    verify_times = timed([vypak, "verify", str(package)], reps)
    rows.append((f"verify, {args.file_mib} MiB", verify_times, sum_times, "sha256sum", 1.5))

    # Restoring the raw file beside cp of the same bytes.  Restore flushes
    # its output before it names it; cp does not, so a second floor is cp
    # followed by a flush of the copy.  Every run starts with nothing left
    # to write back, or it would pay for the run before it.
    restored = data / "restored.bin"
    copied = data / "copied.bin"

    def remove_outputs():
        for p in (restored, copied):
            if p.exists():
                p.unlink()
        os.sync()

    restore_times = timed([vypak, "restore", "-q", str(package), str(restored)], reps,
                          remove_outputs)
    cp_times = timed(["cp", str(source), str(copied)], reps, remove_outputs)
    cp_sync_times = timed(["sh", "-c", 'cp "$0" "$1" && sync "$1"', str(source), str(copied)],
                          reps, remove_outputs)
    stream_times = timed(["sh", "-c", f'"$0" restore -q "$1" - > "$2"', vypak, str(package),
                          str(restored)], reps, remove_outputs)
    unverified_times = timed(["sh", "-c", f'"$0" restore -q --no-verify "$1" - > "$2"', vypak,
                              str(package), str(restored)], reps, remove_outputs)
    remove_outputs()
    rows.append((f"restore to a file, {args.file_mib} MiB", restore_times, cp_times, "cp", 1.1))
    rows.append((f"restore to a file, {args.file_mib} MiB", restore_times, cp_sync_times,
                 "cp, then sync of the copy", 1.1))
    rows.append((f"restore --no-verify - > file, {args.file_mib} MiB", unverified_times,
                 cp_times, "cp", 1.1))
    # The digest check costs what hashing the bytes costs: beside the
    # system's own hashing program.
    rows.append((f"restore - > file (digest checked), {args.file_mib} MiB", stream_times,
                 sum_times, "sha256sum", 1.1))

    # JSON of a package of many fields, beside list --json of it.
    small, large = (100, 1000) if args.smoke else (1000, 1000000)
    fields = data / f"fields-{large}.vypak"
    odd = data / f"fields-{large}-odd.vypak"
    few = data / f"fields-{small}.vypak"
    for path, count, escaped in ((fields, large, False), (odd, large, True), (few, small, False)):
        if not path.exists():
            make_fields_package(path, count, escaped)
    info_t, verify_t, list_t, odd_t = interleaved(
        [[vypak, "info", "--json", str(fields)], [vypak, "verify", "--json", str(fields)],
         [vypak, "list", "--json", str(fields)], [vypak, "list", "--json", str(odd)]], reps)
    rows.append((f"info --json, {large} fields", info_t, list_t, "list --json", 1.5))
    rows.append((f"verify --json, {large} fields", verify_t, list_t, "list --json", 1.5))
    rows.append((f"list --json, {large} fields, one name escaped", odd_t, list_t,
                 "list --json, no name escaped", 1.1))
    few_t = timed([vypak, "list", "--json", str(few)], reps)
    # Per field: at most 1.2x per tenfold fields.
    growth = 1.2 ** round(math.log10(large / small))
    rows.append((f"list --json per field, {large} against {small} fields",
                 [t / large for t in list_t], [t / small for t in few_t],
                 f"per field at {small}", round(growth, 3)))

    # The package was made durable by pack, so no save below flushes its raw
    # file; each saves over the committed fields, the two taking turns.
    set_times, save_times = [], []
    for rep in range(reps):
        set_times += timed([vypak, "set", str(package), "note", "--text", f"set {rep}"], 1)
        save_times += timed([str(args.bin / "vypak_bench_set_floor"), str(package), "note",
                             f"saved {rep}"], 1)
    rows.append((f"set one text field, {args.file_mib} MiB raw file", set_times, save_times,
                 "the library's open, set and save", 1.0))
    remove_packages()

    header = ("operation", "vypak best / median", "floor best / median", "floor", "ratio",
              "target", "result")
    table = [header]
    failed = False
    for what, tool, base, floor_text, target in rows:
        ratio = statistics.median(tool) / statistics.median(base)
        ok = ratio <= target
        failed |= not ok
        table.append((what, f"{fmt(min(tool))} / {fmt(statistics.median(tool))}",
                      f"{fmt(min(base))} / {fmt(statistics.median(base))}", floor_text,
                      f"{ratio:.2f}", f"<= {target:g}",
                      "PASS" if ok or args.smoke else "FAIL"))
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in table]
    text = "\n".join(lines)
    load = "load average {:.2f} before, {:.2f} after (1 minute)".format(load_before[0],
                                                                        os.getloadavg()[0])
    text += "\n" + load
    print("\nstore: the tool over a store, medians of " + str(reps) + " runs")
    print(text)
    (args.results / "store.txt").write_text(text + "\n")
    if args.smoke:
        print("smoke run: the store figures are not judged at these sizes")
        return 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
