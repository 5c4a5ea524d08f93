#!/usr/bin/env python3
"""Turns the raw results of bench/run into the table of operations beside
their floors, judges each ratio against its target and draws the plot of
time per field against field count."""
import argparse
import json
import math
import re
import statistics
import subprocess
import sys
from pathlib import Path

NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load_gb(path):
    """Median figures of a benchmark JSON file by run name: real time in ns
    and the counters.  Without repetitions the single run stands in."""
    runs = {}
    for b in json.loads(path.read_text())["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]
        if name in runs and b.get("run_type") != "aggregate":
            continue
        figures = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        figures["ns"] = b["real_time"] * NS[b["time_unit"]]
        runs[name] = figures
    return runs


def find(runs, base, count=None):
    for name, figures in runs.items():
        parts = name.split("/")
        if parts[0] == base and (count is None or (len(parts) > 1 and parts[1] == str(count))):
            return figures
    raise KeyError(f"no result for {base} {count or ''}")


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def load_side(path):
    figures = {}
    for line in path.read_text().splitlines():
        key, ns = line.split()
        what, size = key.rsplit("/", 1)
        figures[(what, int(size))] = float(ns)
    return figures


def load_stamps(r):
    """The load average (1, 5, 15 minutes) and the CPUs the run might use
    when each part started, by part."""
    stamps = {}
    path = r / "load.txt"
    if path.exists():
        for line in path.read_text().splitlines():
            part, load, cpus = line.split()
            stamps[part] = (load.replace(",", " "), cpus)
    return stamps


def stamp(r, *parts):
    """One line naming the load and the CPUs at the start of `parts`."""
    stamps = load_stamps(r)
    found = [f"{part}: load average {stamps[part][0]}, CPUs {stamps[part][1]}"
             for part in parts if part in stamps]
    return "(" + "; ".join(found) + ")" if found else "(load not recorded)"


def growth_per_tenfold(figures, what, counts):
    """The largest growth of the time per item from one count to ten times
    that count, with the pair it was seen at."""
    worst = (0.0, counts[0], counts[-1])
    for c in counts:
        if 10 * c in counts:
            g = (figures[(what, 10 * c)] / (10 * c)) / (figures[(what, c)] / c)
            worst = max(worst, (g, c, 10 * c))
    if worst[0] == 0.0:  # no tenfold pair: first to last, per tenfold
        a, b = counts[0], counts[-1]
        g = (figures[(what, b)] / b) / (figures[(what, a)] / a)
        worst = (g ** (1 / max(1e-9, math.log10(b / a))), a, b)
    return worst


def shape_rows(nat, win, counts, label):
    """The targets of a field shape: the out-of-order open beside the
    in-order one, the save beside its floor, and how both grow with the
    count."""
    rows = []
    larger = [c for c in counts if c >= 100000] or counts[-1:]
    large = counts[-1]

    def div(a, b):
        return a / b if b else float("inf")

    def both(what, op, base, size, limit, base_what, wine_limit=None):
        wine_limit = limit if wine_limit is None else wine_limit
        n_ratio = div(nat[(op, size)], nat[(base, size)])
        w_ratio = div(win[(op, size)], win[(base, size)])
        rows.append((what, f"{fmt_time(nat[(op, size)])} / {fmt_time(nat[(base, size)])}",
                     f"{n_ratio:.2f}x", f"{fmt_time(win[(op, size)])} / {fmt_time(win[(base, size)])}",
                     f"{w_ratio:.2f}x", f"<= {limit}x ({base_what})",
                     n_ratio <= limit and w_ratio <= wine_limit))

    def growth(what, op):
        n_g, n_a, n_b = growth_per_tenfold(nat, op, counts)
        w_g, w_a, w_b = growth_per_tenfold(win, op, counts)
        rows.append((f"{what} time per field, growth per tenfold fields{label}",
                     f"{nat[(op, n_b)] / n_b:.0f} / {nat[(op, n_a)] / n_a:.0f} ns ({n_a:,} -> {n_b:,})",
                     f"{n_g:.2f}x",
                     f"{win[(op, w_b)] / w_b:.0f} / {win[(op, w_a)] / w_a:.0f} ns ({w_a:,} -> {w_b:,})",
                     f"{w_g:.2f}x", "<= 1.5x", n_g <= 1.5 and w_g <= 1.5))

    for c in larger:
        both(f"VyPakOpenItem out of name order, {c:,} fields{label}", "open_shuffled", "open", c, 2,
             "in name order")
    growth("VyPakOpenItem out of order,", "open_shuffled")
    rows.extend(save_rows(nat, win, counts, label))
    growth("VyPakSaveItem", "save")
    return rows


def save_rows(nat, win, counts, label):
    """The targets of the saves, each beside the floor of every save (the new
    header and field area written once into the same file and one flush),
    with what a flush alone costs printed beside it."""
    rows = []
    large = counts[-1]

    def div(a, b):
        return a / b if b else float("inf")

    def row(what, op, base, size, limit):
        if (op, size) not in nat or (op, size) not in win:
            return
        n_ratio = div(nat[(op, size)], nat[(base, size)])
        w_ratio = div(win[(op, size)], win[(base, size)])

        def text(f):
            return (f"{fmt_time(f[(op, size)])} / {fmt_time(f[(base, size)])} "
                    f"(flush {fmt_time(f[('flush', size)])})")
        rows.append((what, text(nat), f"{n_ratio:.2f}x", text(win), f"{w_ratio:.2f}x",
                     f"<= {limit}x (header and field area written once + flush)",
                     n_ratio <= limit and w_ratio <= limit))

    for c in counts:
        if c in (10, 1000) and c != large:
            row(f"VyPakSaveItem, one value in the middle changed, {c:,} fields{label}", "save",
                "save_floor", c, 3.2)
    row(f"VyPakSaveItem, one value in the middle changed, {large:,} fields{label}", "save",
        "save_floor", large, 2.2)
    row(f"VyPakSaveItem, one field added that sorts last, {large:,} fields{label}", "save_added",
        "save_added_floor", large, 1.3)
    for c in counts:
        row(f"first VyPakSaveItem after a create, {c:,} fields{label}", "first_save",
            "first_save_floor", c, 1.1)
    return rows


def per_count_table(nat, win, counts, with_info):
    """The figures of each field count, native / Wine, as a table."""
    ops = ["open", "open_shuffled", "open_floor", "save", "save_floor", "flush", "flush_grown",
           "save_protocol_floor", "save_added", "save_added_floor", "first_save",
           "first_save_floor"]
    heads = ["open native / Wine", "out of order", "read floor", "save", "write + flush floor",
             "flush alone", "flush after growth", "its system calls", "added last", "its floor",
             "first save", "its floor"]
    if with_info:
        ops += ["field_info", "field_info_floor"]
        heads += ["field info", "its floor"]
    lines = ["| fields | " + " | ".join(heads) + " |", "|" + "---|" * (len(heads) + 1)]
    for c in counts:
        cells = [f"{fmt_time(nat[(op, c)])} / {fmt_time(win[(op, c)])}"
                 if (op, c) in nat and (op, c) in win else "" for op in ops]
        lines.append(f"| {c:,} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def side_table(r, counts):
    """Prints every operation natively and under Wine beside its floor, with
    the targets of each ratio, and returns the rows (the last two columns are
    the target and whether it passed)."""
    nat = load_side(r / "side_native.txt")
    win = load_side(r / "side_win32.txt")
    small, large = counts[0], counts[-1]
    larger = [c for c in counts if c >= 100000] or counts[-1:]

    def div(a, b):
        return a / b if b else float("inf")

    def size_of(figures, what):
        return next(size for (w, size) in figures if w == what)

    rows = []  # what, native text, native ratio, wine text, wine ratio, target, passed

    def ratio_row(what, op, base, limit, size, both=True, base_what="floor", wine_limit=None):
        wine_limit = wine_limit if wine_limit is not None else limit
        n_ratio = div(nat[(op, size)], nat[(base, size)])
        w_ratio = div(win[(op, size)], win[(base, size)])
        target = f"<= {limit}x" + ("" if wine_limit == limit else f" native, <= {wine_limit}x Wine")
        if not both:
            target = f"<= {limit}x native"
        passed = n_ratio <= limit and (not both or w_ratio <= wine_limit)
        rows.append((what, f"{fmt_time(nat[(op, size)])} / {fmt_time(nat[(base, size)])}",
                     f"{n_ratio:.2f}x", f"{fmt_time(win[(op, size)])} / {fmt_time(win[(base, size)])}",
                     f"{w_ratio:.2f}x", target + f" ({base_what})", passed))

    for op, what in (("create", "VyPakCreateFile"), ("unpack", "VyPakUnpackageItem")):
        size = size_of(nat, op)
        ratio_row(f"{what}, {size >> 20} MiB", op, op + "_floor", 1.05, size,
                  base_what="read/write 32767 + flushes")
    size = size_of(nat, "from_buffer")
    ratio_row(f"VyPakCreateFileFromBuffer, {size >> 20} MiB", "from_buffer", "from_buffer_floor",
              1.0, size, base_what="memcpy + write at 16 + flushes")
    ratio_row(f"VyPakSaveItem after one new name, {large:,} fields", "save_one_new", "save_opened",
              1.2, large, base_what="the same save without it")
    rows += shape_rows(nat, win, counts, "")
    for c in larger:
        ratio_row(f"VyPakOpenItem in name order, {c:,} fields", "open", "open_floor", 3, c,
                  both=False, base_what="read 32767 chunks")
    for c in larger:
        n_ratio = div(nat[("open", c)], nat[("open_floor", c)])
        w_ratio = div(win[("open", c)], win[("open_floor", c)])
        rows.append((f"VyPakOpenItem under Wine, {c:,} fields",
                     f"{fmt_time(nat[('open', c)])} / {fmt_time(nat[('open_floor', c)])}",
                     f"{n_ratio:.2f}x",
                     f"{fmt_time(win[('open', c)])} / {fmt_time(win[('open_floor', c)])}",
                     f"{w_ratio:.2f}x", f"Wine ratio <= 1.5 x native ({1.5 * n_ratio:.2f}x)",
                     w_ratio <= 1.5 * n_ratio))
    # References without targets: the least an open and a query must cost in
    # memory on each platform.
    for c in larger:
        if ("open_fill_floor", c) not in nat or ("open_fill_floor", c) not in win:
            continue
        rows.append((f"VyPakOpenItem in name order beside the read and a fresh 64 bytes a field "
                     f"filled once, {c:,} fields",
                     f"{fmt_time(nat[('open', c)])} / {fmt_time(nat[('open_fill_floor', c)])}",
                     f"{div(nat[('open', c)], nat[('open_fill_floor', c)]):.2f}x",
                     f"{fmt_time(win[('open', c)])} / {fmt_time(win[('open_fill_floor', c)])}",
                     f"{div(win[('open', c)], win[('open_fill_floor', c)]):.2f}x",
                     "(no target)", True))
    for c in counts:
        if ("save_protocol_floor", c) not in nat or ("save_protocol_floor", c) not in win:
            continue
        rows.append((f"VyPakSaveItem, one value in the middle changed, beside its own system "
                     f"calls with nothing computed (copy from the change on, trailer and marked "
                     f"header, flush; the area from the change on, flush; header, flush; cut), "
                     f"{c:,} fields",
                     f"{fmt_time(nat[('save', c)])} / "
                     f"{fmt_time(nat[('save_protocol_floor', c)])}",
                     f"{div(nat[('save', c)], nat[('save_protocol_floor', c)]):.2f}x",
                     f"{fmt_time(win[('save', c)])} / "
                     f"{fmt_time(win[('save_protocol_floor', c)])}",
                     f"{div(win[('save', c)], win[('save_protocol_floor', c)]):.2f}x",
                     "(no target)", True))
    if ("query_floor", large) in nat and ("query_floor", large) in win:
        rows.append((f"VyPakQueryItemValue beside its two reads (a slot, then a field, at random, "
                     f"one after the other), {large:,} fields",
                     f"{nat[('query', large)]:.0f} / {nat[('query_floor', large)]:.0f} ns",
                     f"{div(nat[('query', large)], nat[('query_floor', large)]):.2f}x",
                     f"{win[('query', large)]:.0f} / {win[('query_floor', large)]:.0f} ns",
                     f"{div(win[('query', large)], win[('query_floor', large)]):.2f}x",
                     "(no target)", True))
    store = size_of(nat, "store")
    ratio_row(f"small store, {store:,} packages (open, query, release each)", "store",
              "store_floor", 1.6, store, wine_limit=2, base_what="open, read, close")
    n_query, w_query = nat[("query", large)], win[("query", large)]
    rows.append((f"VyPakQueryItemValue, {large:,} fields", f"{n_query:.0f} ns", "",
                 f"{w_query:.0f} ns", "", "<= 250 ns native, <= 300 ns Wine",
                 n_query <= 250 and w_query <= 300))
    rows.append((f"VyPakSetItemValue existing, {large:,} fields", f"{nat[('set', large)]:.0f} ns",
                 "", f"{win[('set', large)]:.0f} ns", "", "(no target)", True))
    for c in counts:
        ratio_row(f"VyPakGetItemFieldInfo, {c:,} fields", "field_info", "field_info_floor", 2, c,
                  base_what="new[] + memcpy")

    print()
    print("Native and vypak.dll under Wine, each beside its own floor (the same program, "
          "built for both; figures are medians; field names random printable strings of 8 "
          "to 32 bytes):")
    print(stamp(r, "side_native", "side_win32"))
    print()
    header = ("operation", "native: library / base", "ratio", "Wine: library / base", "ratio",
              "target", "result")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row[:6]) + " | " + ("PASS" if row[6] else "FAIL") + " |")

    print()
    print(per_count_table(nat, win, counts, with_info=True))
    print("(save: the value in the middle of name order changed, then saved; flush: the header "
          "written again and flushed, alone; flush after growth: 48 bytes written past the end and "
          "flushed, the file cut back after the timing; its system calls: the save's own writes, reads and "
          "flushes with nothing computed; added last: one new field whose name sorts after every "
          "other, then saved, at 100,000 fields and more and at the largest count; first save: into a package just made "
          "with no fields; every floor: the new header and field area written once into the "
          "same file, and one flush)")

    # The second shape: names made from a counter.
    counter_rows = []
    nat_c, win_c = r / "side_native_counter.txt", r / "side_win32_counter.txt"
    if nat_c.exists() and win_c.exists():
        nat_c, win_c = load_side(nat_c), load_side(win_c)
        counter_rows = shape_rows(nat_c, win_c, counts, ", counter names")
        counter_rows.append((f"VyPakQueryItemValue, {large:,} fields, counter names",
                             f"{nat_c[('query', large)]:.0f} ns", "", f"{win_c[('query', large)]:.0f} ns",
                             "", "(no target)", True))
        print()
        print("The same with names made from a counter (field.0000000 on, in random order), "
              "the second shape:")
        print(stamp(r, "side_counter"))
        print()
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for row in counter_rows:
            print("| " + " | ".join(row[:6]) + " | " + ("PASS" if row[6] else "FAIL") + " |")
        print()
        print(per_count_table(nat_c, win_c, counts, with_info=False))
    return [(row[0], row[5], row[6]) for row in rows + counter_rows]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results", type=Path, required=True)
    parser.add_argument("--fields", required=True)
    parser.add_argument("--side-fields", required=True)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--plot", type=Path)
    args = parser.parse_args()
    r = args.results
    counts = [int(c) for c in args.fields.split(",")]
    small, large = counts[0], counts[-1]
    middle = 100000 if 100000 in counts else counts[len(counts) // 2]

    io = load_gb(r / "io.json")
    comp = load_gb(r / "complement.json")
    fields = load_gb(r / "fields.json")
    memory = [json.loads(line) for line in (r / "memory.jsonl").read_text().splitlines()]
    win = {}
    for line in (r / "win32.txt").read_text().splitlines():
        what, size, rate = line.split()
        win[(what, int(size))] = float(rate)
    dd = {}
    for line in (r / "dd.txt").read_text().splitlines():
        bs, seconds = line.split()
        dd.setdefault(bs, []).append(float(seconds) * 1e9)

    rows = []  # operation, library, floor, ratio text, target text, passed

    def div(a, b):
        # Tiny smoke-run sizes can time a floor at 0 ns.
        return a / b if b else float("inf")

    def time_row(what, lib_ns, floor_ns, limit, floor_what):
        ratio = div(lib_ns, floor_ns)
        rows.append((what, fmt_time(lib_ns), f"{fmt_time(floor_ns)} ({floor_what})",
                     f"{ratio:.3f}x", f"<= {limit}x", ratio <= limit))

    def speed_row(what, lib_rate, copy_rate, limit=0.8):
        ratio = div(lib_rate, copy_rate)
        rows.append((what, f"{lib_rate / 1e3:.1f} GB/s", f"{copy_rate / 1e3:.1f} GB/s (memcpy)",
                     f"{ratio:.2f}x speed", f">= {limit}x", ratio >= limit))

    def value_row(what, value, limit, unit, floor_text=""):
        rows.append((what, f"{value:.0f} {unit}", floor_text, "", f"<= {limit} {unit}",
                     value <= limit))

    # The buffer's bytes belong 16 bytes into the package, after the header,
    # so the least work is a memcpy and one write of the buffer at that place
    # (and the flushes that make the new file durable).
    time_row("VyPakCreateFileFromBuffer", find(io, "BM_CreateFileFromBuffer")["ns"],
             find(io, "BM_CreateFileFromBufferFloorAt16")["ns"], 1.05,
             "memcpy + write at 16 + flushes")
    for size, label in ((32 << 10, "32 KiB"), (64 << 20, "64 MiB")):
        lib = find(comp, "BM_ComplementBytes", size)["bytes_per_second"] / 1e6
        copy = find(comp, "BM_Memcpy", size)["bytes_per_second"] / 1e6
        speed_row(f"ComplementBytes {label}, native", lib, copy)
    for size, label in ((32 << 10, "32 KiB"), (64 << 20, "64 MiB")):
        speed_row(f"ComplementBytes {label}, win32/Wine", win[("ComplementBytes", size)],
                  win[("memcpy", size)])
    time_row(f"VyPakOpenItem, {middle:,} fields", find(fields, "BM_OpenItem", middle)["ns"],
             find(fields, "BM_OpenItemFloor", middle)["ns"], 3, "read 32767 chunks")
    value_row(f"VyPakQueryItemValue, {large:,} fields",
              find(fields, "BM_QueryItemValue", large)["ns_per_call"], 500, "ns")
    value_row(f"VyPakSetItemValue existing, {large:,} fields",
              find(fields, "BM_SetItemValueExisting", large)["ns_per_call"], 1000, "ns")
    value_row(f"VyPakSetItemValue new, {large:,} fields",
              find(fields, "BM_SetItemValueNew", large)["ns_per_call"], 1000, "ns")
    # (A save's time per field is left out: at small counts its flushes,
    # not its fields, are most of it.)
    per_small = find(fields, "BM_OpenItem", small)["ns"] / small
    per_large = find(fields, "BM_OpenItem", large)["ns"] / large
    growth = div(per_large, per_small)
    rows.append((f"VyPakOpenItem time per field, {small:,} -> {large:,}",
                 f"{per_large:.0f} ns/field", f"{per_small:.0f} ns/field at {small:,}",
                 f"{growth:.2f}x", "<= 1.5x", growth <= 1.5))
    mem = next(m for m in memory if m["fields"] == large)
    ratio = div(mem["peak_rss_growth_bytes"], mem["field_area_bytes"])
    rows.append((f"open item memory, {large:,} fields",
                 f"{mem['peak_rss_growth_bytes'] / 2**20:.1f} MiB peak RSS",
                 f"{mem['field_area_bytes'] / 2**20:.1f} MiB field area",
                 f"{ratio:.2f}x", "<= 2x", ratio <= 2))

    print()
    print((r / "machine.txt").read_text().rstrip())
    print(stamp(r, "io", "complement", "fields", "memory", "win32"))
    print()
    header = ("operation", "library", "floor", "ratio", "target", "result")
    table = [header] + [row[:5] + (("PASS" if row[5] else "FAIL"),) for row in rows]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in table[1:]:
        print("| " + " | ".join(row) + " |")

    print()
    print("VyPakCreateFileFromBuffer beside memcpy + write at the start of a file instead: "
          "%.3fx (%s; from a page-aligned buffer the kernel's copy into the page cache is "
          "then in step with the pages, which no write 16 bytes into the file is)"
          % (div(find(io, "BM_CreateFileFromBuffer")["ns"], find(io, "BM_CreateFileFromBufferFloor")["ns"]),
             fmt_time(find(io, "BM_CreateFileFromBufferFloor")["ns"])))
    print("references on the same file (median of %d; none flushed):" % len(dd["32767"]))
    print(f"  dd bs=32767: {fmt_time(statistics.median(dd['32767']))}, "
          f"dd bs=256K: {fmt_time(statistics.median(dd['256K']))}, "
          f"plain loop 32767: {fmt_time(find(io, 'BM_CopyLoopNoFlush')['ns'])}")

    # What durability costs beside what the storage costs: each durable
    # operation against the least I/O with the same flushes.
    durable = []
    time_row("VyPakCreateFile", find(io, "BM_CreateFile")["ns"],
             find(io, "BM_CreateFileFloor")["ns"], 1.05,
             "read/write 32767 + fdatasync + folder fsync")
    time_row("VyPakUnpackageItem", find(io, "BM_UnpackageItem")["ns"],
             find(io, "BM_UnpackageItemFloor")["ns"], 1.05,
             "read/write 32767 + fdatasync + folder fsync")
    durable += rows[-2:]
    for n in [c for c in counts if c >= 10000] or counts:
        time_row(f"first VyPakSaveItem after a create, {n:,} fields",
                 find(fields, "BM_FirstSave", n)["ns"], find(fields, "BM_FirstSaveFloor", n)["ns"],
                 1.1, "write once + fdatasync")
        durable.append(rows[-1])
    time_row(f"VyPakSaveItem over committed fields, one value changed, {large:,} fields",
             find(fields, "BM_SaveItem", large)["ns"], find(fields, "BM_SaveItemFloor", large)["ns"],
             2.2, "write once + fdatasync")
    durable.append(rows[-1])
    print()
    print("Durability: each durable operation beside the least I/O with the same flushes")
    print(stamp(r, "io", "fields"))
    print()
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in durable:
        print("| " + " | ".join(row[:5] + ("PASS" if row[5] else "FAIL",)) + " |")
    copy = find(io, "BM_CopyLoopNoFlush")["ns"]
    print()
    print(f"flushes of this machine (medians): fdatasync after a 4 KiB write "
          f"{fmt_time(find(io, 'BM_FlushAfter4KiB')['ns'])}, after a 64 MiB write "
          f"{fmt_time(find(io, 'BM_FlushAfter64MiB')['ns'])}; fsync of a folder after a create "
          f"{fmt_time(find(io, 'BM_FlushFolder')['ns'])}; the copy loop of the source file "
          f"{fmt_time(copy)} unflushed, {fmt_time(find(io, 'BM_CreateFileFloor')['ns'])} flushed "
          f"({div(find(io, 'BM_CreateFileFloor')['ns'], copy):.2f}x)")

    print()
    print(stamp(r, "fields", "memory"))
    print("| fields | open | open ns/field | read floor | save | save ns/field | write + flush floor "
          "| first save | its floor | query ns | set existing ns | set new ns (mean) | first query "
          "| memory / area |")
    print("|" + "---|" * 14)
    series = []
    for n in counts:
        o, of = find(fields, "BM_OpenItem", n)["ns"], find(fields, "BM_OpenItemFloor", n)["ns"]
        s, sf = find(fields, "BM_SaveItem", n)["ns"], find(fields, "BM_SaveItemFloor", n)["ns"]
        q = find(fields, "BM_QueryItemValue", n)["ns_per_call"]
        se = find(fields, "BM_SetItemValueExisting", n)["ns_per_call"]
        sn = find(fields, "BM_SetItemValueNew", n)
        fq = find(fields, "BM_FirstQuery", n)["ns"]
        m = next(x for x in memory if x["fields"] == n)
        mr = div(m["peak_rss_growth_bytes"], m["field_area_bytes"])
        fs, fsf = find(fields, "BM_FirstSave", n)["ns"], find(fields, "BM_FirstSaveFloor", n)["ns"]
        print(f"| {n:,} | {fmt_time(o)} | {o / n:.0f} | {fmt_time(of)} | {fmt_time(s)} | "
              f"{s / n:.0f} | {fmt_time(sf)} | {fmt_time(fs)} | {fmt_time(fsf)} | {q:.0f} | {se:.0f} | "
              f"{sn['ns_per_call']:.0f} ({sn['mean_ns_per_call']:.0f}) | {fmt_time(fq)} | {mr:.2f}x |")
        series.append((n, o / n, of / n, s / n, sf / n, q, se, sn["ns_per_call"]))
    print("(save: one value changed, then saved over the committed fields; first save: into a "
          "package just made; floors: the bytes the save writes, written once, and one fdatasync; "
          "query and set: median over batches of 16 calls on random names; "
          "memory: growth of peak RSS over the field area's size)")

    arch = {name: (r / f"complement_{name}.s").read_text() for name in ("native", "win32")}
    print()
    print("ComplementBytes code (each build has an AVX2 loop chosen at run time and an SSE2 "
          "loop): native %d ymm and %d xmm instructions; win32 DLL %d ymm and %d xmm instructions"
          % tuple(len(re.findall(pattern, arch[name])) for name in ("native", "win32")
                  for pattern in (r"%ymm", r"%xmm")))
    vectors_ok = all("%ymm" in arch[name] and "xor" in arch[name] for name in arch)
    if not vectors_ok:
        print("ComplementBytes shows no AVX2 and SSE2 loops in every build: FAIL")

    python_fields = r / "python_fields.txt"
    if python_fields.exists():
        print("\nPython module, open and dict(item) of every field (median); linear when the "
              "time per field stays flat:")
        print(stamp(r, "python"))
        print(python_fields.read_text().rstrip())

    if args.plot:
        data = r / "fields.dat"
        data.write_text("".join(" ".join(f"{v:g}" for v in row) + "\n" for row in series))
        script = f"""
set terminal pngcairo size 960,640 font ",11"
set output "{args.plot}"
set title "VyPak: time per field (open, save) and per call (query, set) against field count"
set xlabel "fields in the package"
set ylabel "nanoseconds (log scale)"
set logscale xy
set xrange [700:1.5e6]
set yrange [1:10000]
set format x "%.0s%c"
set grid
set key below maxrows 4
set xlabel offset 0,0.6
plot "{data}" using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "VyPakOpenItem, per field", \\
     "{data}" using 1:3 with linespoints dt 2 pt 6 lc rgb "#1f77b4" title "read floor, per field", \\
     "{data}" using 1:4 with linespoints lw 2 pt 5 lc rgb "#d62728" title "VyPakSaveItem, per field", \\
     "{data}" using 1:5 with linespoints dt 2 pt 4 lc rgb "#d62728" title "write + flush floor, per field", \\
     "{data}" using 1:6 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "VyPakQueryItemValue, per call", \\
     "{data}" using 1:7 with linespoints lw 2 pt 11 lc rgb "#9467bd" title "VyPakSetItemValue existing, per call", \\
     "{data}" using 1:8 with linespoints lw 2 pt 13 lc rgb "#ff7f0e" title "VyPakSetItemValue new, per call"
"""
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
        print(f"\nplot: {args.plot}")

    side_rows = side_table(r, [int(c) for c in args.side_fields.split(",")])
    rows_side = [(row[0], "", "", "", row[1], row[2]) for row in side_rows]

    rows += rows_side
    failed = [row[0] for row in rows if not row[5]] + ([] if vectors_ok else ["ComplementBytes vector loops"])
    if args.smoke:
        print("\nsmoke run: every program ran; targets are not judged at these sizes")
        return 0
    print(f"\n{len(rows) - len(failed) + vectors_ok} passed, {len(failed)} failed"
          + (": " + "; ".join(failed) if failed else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
