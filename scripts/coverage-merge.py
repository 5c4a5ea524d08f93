#!/usr/bin/env python3
"""Merges the coverage of the translation units, each read on its own by
gcovr into one JSON file, into the figures of the sources.

An inline function of a header is compiled into every unit that uses it,
and the linker keeps one copy: the others never run.  gcov names the
branches of a copy that never ran without telling which of them only an
exception takes, so merged as they are, those branches would count as
untaken beside the copy that ran.  Here a line that ran in some unit takes
its branches from the units where it ran only.

  coverage-merge.py OUT.json UNIT.json...
"""
import json
import sys


def main() -> None:
    out, units = sys.argv[1], sys.argv[2:]
    reports = []
    ran = set()  # (file, line) that ran in some unit
    for name in units:
        with open(name, encoding="utf-8") as unit:
            report = json.load(unit)
        reports.append(report)
        for entry in report["files"]:
            for line in entry["lines"]:
                if line["count"] > 0:
                    ran.add((entry["file"], line["line_number"]))
    files = []
    for report in reports:
        for entry in report["files"]:
            for line in entry["lines"]:
                if line["count"] == 0 and (entry["file"], line["line_number"]) in ran:
                    line["branches"] = []
            files.append(entry)
    with open(out, "w", encoding="utf-8") as merged:
        json.dump({"gcovr/format_version": reports[0]["gcovr/format_version"] if reports else "0.3",
                   "files": files}, merged)


if __name__ == "__main__":
    main()
