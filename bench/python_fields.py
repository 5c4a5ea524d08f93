#!/usr/bin/env python3
"""Times a full read of every field through the Python module, to show that
it grows linearly with the number of fields.

    python_fields.py [--fields 1000,5000,20000] [--repetitions 5] [--data DIR]

For each size, a package of that many fields (names of 12 characters,
16-byte values, half texts and half bytes) is written once; then each
repetition opens it and reads every value with dict(item).  The median is
printed beside the time per field and, as the floor, one listing of the
fields (Item.field_info()).  Linear means the time per field stays flat as
the count grows.  The library comes from VYPAK_LIBRARY as for any user of
the module.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings",
                                "python", "src"))
import vypak  # noqa: E402


def make_package(folder, count):
    path = os.path.join(folder, "fields-%d.vypak" % count)
    if os.path.exists(path):
        os.unlink(path)
    with vypak.create_from_bytes(b"raw file", path, origin=False) as item:
        for i in range(count):
            name = "field-%06d" % (i * 7919 % 1000003)  # not in name order
            if i % 2:
                item[name] = "text-%011d" % i
            else:
                item[name] = b"bytes-%010d" % i
        item.save()
    return path


def median_seconds(action, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fields", default="1000,5000,20000")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--data", help="folder for the packages (default: a temporary one)")
    args = parser.parse_args()
    counts = [int(n) for n in args.fields.split(",")]

    folder = args.data or tempfile.mkdtemp(prefix="vypak-bench-")
    os.makedirs(folder, exist_ok=True)
    print("python %s, vypak module %s, library %s" % (
        sys.version.split()[0], vypak.__version__, vypak._library()._name))
    print("%8s  %12s  %14s  %16s  %10s" % (
        "fields", "dict(item)", "per field", "field_info()", "vs first"))
    first = None
    for count in counts:
        path = make_package(folder, count)

        def read_all():
            with vypak.open(path) as item:
                values = dict(item)
            assert len(values) == count

        def list_fields():
            with vypak.open(path) as item:
                item.field_info()

        whole = median_seconds(read_all, args.repetitions)
        listing = median_seconds(list_fields, args.repetitions)
        per_field = whole / count
        first = first or per_field
        print("%8d  %10.1f ms  %11.2f us  %13.1f ms  %9.2fx" % (
            count, whole * 1e3, per_field * 1e6, listing * 1e3, per_field / first))
        os.unlink(path)


if __name__ == "__main__":
    main()
