#!/usr/bin/env python3
"""Sums llvm-cov's JSON export (on standard input) per folder of src/.

Usage: llvm-cov export ... | coverage_summary.py ROOT
Prints covered/total lines and branches per folder and for all of src/, and
the branches outside the invariant checks: a ZORV_ASSERT's failing side is
never taken in a correct run, so its conditions are counted apart.
"""
import json
import os
import sys

CHECKS = os.path.join("src", "base", "check.h")


def pct(covered, total):
    return 100.0 * covered / total if total else 100.0


def check_sides(f):
    """Covered and total branch sides of the invariant checks expanded in f.

    Where llvm-cov's summary counts every expansion (its total is the sum
    of the listed branches), so does this; where it merged the instances of
    a template or an inline function, each place of a check counts once,
    covered where any instance took the side."""
    listed = [(None, b) for b in f["branches"]]
    for e in f.get("expansions", []):
        listed += [(e, b) for b in e["branches"]]
    merged = 2 * len(listed) != f["summary"]["branches"]["count"]
    places = {}
    for i, (e, b) in enumerate(listed):
        names = e["filenames"] if e else []
        if b[6] < len(names) and names[b[6]].endswith(CHECKS):
            key = tuple(e["source_region"][:4]) + tuple(b[:4]) if merged else i
            seen = places.setdefault(key, [False, False])
            seen[0] |= b[4] > 0
            seen[1] |= b[5] > 0
    return sum(t + f for t, f in places.values()), 2 * len(places)


def main():
    root = os.path.join(sys.argv[1], "src") + "/"
    folders = {}
    for f in json.load(sys.stdin)["data"][0]["files"]:
        name = f["filename"]
        if not name.startswith(root):
            continue
        folder = "src/" + name[len(root):].split("/")[0]
        total = folders.setdefault(folder, [0] * 6)
        s = f["summary"]
        covered_checks, checks = check_sides(f)
        total[0] += s["lines"]["covered"]
        total[1] += s["lines"]["count"]
        total[2] += s["branches"]["covered"]
        total[3] += s["branches"]["count"]
        total[4] += s["branches"]["covered"] - covered_checks
        total[5] += s["branches"]["count"] - checks
    print(f"{'folder':<12}{'lines':>20}{'branches':>20}{'outside checks':>22}")
    rows = sorted(folders.items())
    rows.append(("all", [sum(t[i] for _, t in rows) for i in range(6)]))
    for folder, t in rows:
        print(f"{folder:<12}{t[0]:>7}/{t[1]:<5}{pct(t[0], t[1]):6.1f} %"
              f"{t[2]:>7}/{t[3]:<5}{pct(t[2], t[3]):6.1f} %"
              f"{t[4]:>9}/{t[5]:<5}{pct(t[4], t[5]):6.1f} %")


if __name__ == "__main__":
    main()
