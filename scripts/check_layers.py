#!/usr/bin/env python3
"""Fails on an #include in src/ that runs against the layers.

The folders of src/ are layers, lowest first; a file may include files of its
own folder and of the folders below it, never of a folder beside or above it.
Inside a folder the modules (a header and its .cpp, by name) run one way too:
the includes among them form no circle. Prints file:line and the offending
include for each fault, or the circle, and exits 1.
"""
import pathlib
import re
import sys

# Lowest first; folders on one row are side by side and may not include each other.
LAYERS = [
    ["base"],            # catalogue, fatal report, run-wide values, seams
    ["input"],           # byte sources, token reader, loop file
    ["state"],           # the calculator state and its construction
    ["macro", "expr"],   # macro expansion; expressions
    ["loop"],            # the loop engine: tape, recorded passes, compiled forms kept
    ["driver"],          # token pipeline, control words, result text
    ["app"],             # the program: main, command line, main loop, real sinks
]
RANK = {folder: rank for rank, row in enumerate(LAYERS) for folder in row}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


OWN_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"/]+)\.h"')


def circles(src: pathlib.Path, root: pathlib.Path) -> list:
    """The circles among the modules of each folder, one fault each."""
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        edges = {}
        for path in sorted(folder.iterdir()):
            if path.suffix not in (".h", ".cpp"):
                continue
            module = edges.setdefault(path.stem, set())
            for line in path.read_text(errors="replace").splitlines():
                m = OWN_INCLUDE.match(line)
                if m and m.group(1) == folder.name and m.group(2) != path.stem:
                    module.add(m.group(2))
        state = {}  # module -> 1 while on the path, 2 when done

        def visit(module, path):
            state[module] = 1
            for target in sorted(edges.get(module, ())):
                if state.get(target) == 1:
                    ring = path[path.index(target):] + [target]
                    faults.append(f"{folder.relative_to(root)}: the modules run in a circle: "
                                  + " -> ".join(ring))
                elif target not in state:
                    visit(target, path + [target])
            state[module] = 2

        for module in sorted(edges):
            if module not in state:
                visit(module, [module])
    return faults


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    src = root / "src"
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            faults.append(f"{path.relative_to(root)}: folder '{folder}' has no layer")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(1)
            if target == folder:
                continue
            if target not in RANK or RANK[target] >= RANK[folder]:
                faults.append(f"{path.relative_to(root)}:{number}: {folder} may not include "
                              f"{target}: {line.strip()}")
    faults += circles(src, root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s) against the layers "
              + " -> ".join("/".join(row) for row in LAYERS))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
