#!/usr/bin/env python3
"""Saves killed with SIGKILL at random moments, one after another, over one
package: after each kill the package opens with the fields of the last save
that finished or of the one killed, never a mix; and however many saves were
cut short, the file is never longer than the largest package it held or a
save meant to write, plus one copy and its trailer: a killed save's copy is
written over by the next, never appended to.

    kill_test.py --driver build/native/bin/vypak_crash_driver [--rounds N]"""

import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

TRAILER = 48
FIELDS, SIZE = 100000, 40  # an area of 11.3 MB: a save takes long enough to kill


def fingerprint(driver: str, path: str) -> dict:
    out = subprocess.run([driver, "read", path], check=True, capture_output=True).stdout.decode()
    fields = {}
    for line in out.splitlines():
        words = line.split(" ")
        if words[0] == "status":
            raise AssertionError("%s does not open: status %s" % (path, words[1]))
        if words[0] == "field":
            fields[bytes.fromhex(words[1]).decode()] = bytes.fromhex(words[3] if len(words) > 3 else "")
    return fields


def area_size(fields: dict) -> int:
    # Texts come back with room for their zero, which is not stored.
    return sum(73 + len(v) - (name == "f000") for name, v in fields.items())


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--rounds", type=int, default=24)
    args = parser.parse_args()
    rng = random.Random(int(os.environ.get("VYPAK_KILL_SEED", "1")))
    with tempfile.TemporaryDirectory() as work:
        source, pkg = os.path.join(work, "source.bin"), os.path.join(work, "pkg.vypak")
        with open(source, "wb") as f:
            f.write(bytes(range(256)) * 40)
        subprocess.run([args.driver, "make", source, pkg, str(FIELDS), str(SIZE)], check=True)
        committed = fingerprint(args.driver, pkg)
        largest_package = os.path.getsize(pkg)
        largest_area = area_size(committed)
        started = time.monotonic()
        subprocess.run([args.driver, "set", pkg, "f000=x"], check=True)
        full_save = time.monotonic() - started
        committed = fingerprint(args.driver, pkg)
        killed = cut_short = 0
        for round_ in range(args.rounds):
            # The first field in name order, to a new length: the save copies
            # nearly the whole area.
            value = "v%d-" % round_ + "y" * rng.randrange(1, 200)
            attempt = dict(committed, f000=value.encode() + b"\0")  # a text, as queried
            largest_package = max(largest_package, 16 + 10240 + area_size(attempt))
            # A process killed while it writes coverage counters at its
            # exit would spoil the ones every other test adds to: its own go
            # to a folder of their own.
            run = subprocess.Popen([args.driver, "set", pkg, "f000=" + value],
                                   env=dict(os.environ, GCOV_PREFIX=os.path.join(work, "gcov")))
            time.sleep(rng.uniform(0, full_save * 1.2))
            run.send_signal(signal.SIGKILL)
            status = run.wait()
            killed += status == -signal.SIGKILL
            now = fingerprint(args.driver, pkg)
            if now not in (committed, attempt):
                print("round %d: a mix of fields" % round_, file=sys.stderr)
                return 1
            cut_short += now == committed and status == -signal.SIGKILL
            committed = now
            largest_package = max(largest_package, 16 + 10240 + area_size(now))
            largest_area = max(largest_area, area_size(now))
            size = os.path.getsize(pkg)
            bound = largest_package + largest_area + TRAILER
            if size > bound:
                print("round %d: %d bytes, more than %d" % (round_, size, bound), file=sys.stderr)
                return 1
        print("%d saves, %d killed, %d of them cut short; the file stayed within its bound"
              % (args.rounds, killed, cut_short))
        subprocess.run([args.driver, "set", pkg, "f000=last"], check=True)
        if fingerprint(args.driver, pkg)["f000"] != b"last\0":
            print("the save after the kills did not hold", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
