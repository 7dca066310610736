#!/usr/bin/env python3
"""Sums llvm-cov's JSON export (on standard input) per folder of src/.

Usage: llvm-cov export ... | coverage_summary.py ROOT
Prints covered/total lines and branches per folder and for all of src/.
"""
import json
import os
import sys


def pct(covered, total):
    return 100.0 * covered / total if total else 100.0


def main():
    root = os.path.join(sys.argv[1], "src") + "/"
    folders = {}
    for f in json.load(sys.stdin)["data"][0]["files"]:
        name = f["filename"]
        if not name.startswith(root):
            continue
        folder = "src/" + name[len(root):].split("/")[0]
        total = folders.setdefault(folder, [0] * 4)
        s = f["summary"]
        total[0] += s["lines"]["covered"]
        total[1] += s["lines"]["count"]
        total[2] += s["branches"]["covered"]
        total[3] += s["branches"]["count"]
    print(f"{'folder':<12}{'lines':>20}{'branches':>20}")
    rows = sorted(folders.items())
    rows.append(("all", [sum(t[i] for _, t in rows) for i in range(4)]))
    for folder, t in rows:
        print(f"{folder:<12}{t[0]:>7}/{t[1]:<5}{pct(t[0], t[1]):6.1f} %"
              f"{t[2]:>7}/{t[3]:<5}{pct(t[2], t[3]):6.1f} %")


if __name__ == "__main__":
    main()
