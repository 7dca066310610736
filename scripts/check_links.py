#!/usr/bin/env python3
"""Checks that every relative link of some Markdown files leads to a file or
folder that exists inside a root folder.

Usage: check_links.py ROOT [FILE...]

Without files, checks every .md file under ROOT. A link is the target of
[text](target) or of a reference line "[name]: target", outside code spans
and fenced blocks; anchors (#...) and addresses (https:, mailto:) are not
files and are left alone, and so is the anchor part of a target. Prints each
link that leads nowhere, or out of ROOT; exits 1 when there is one.
"""
import pathlib
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
INLINE_LINK = re.compile(r"\]\(\s*<?([^()<>\s]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?")
ADDRESS = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def link_targets(text: str):
    """(line number, target) of each link outside code."""
    in_fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        line = CODE_SPAN.sub("", line)
        for match in INLINE_LINK.finditer(line):
            yield number, match.group(1)
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)


def faults(root: pathlib.Path, page: pathlib.Path) -> list:
    found = []
    for number, target in link_targets(page.read_text(encoding="utf-8", errors="replace")):
        path = target.split("#", 1)[0]
        if not path or ADDRESS.match(path) or path.startswith("/"):
            continue
        place = (page.parent / path).resolve()
        if not place.is_relative_to(root):
            found.append(f"{page}:{number}: {target} leads out of {root}")
        elif not place.exists():
            found.append(f"{page}:{number}: {target} leads nowhere")
    return found


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [pathlib.Path(name) for name in sys.argv[2:]] or sorted(root.rglob("*.md"))
    found = [fault for page in pages for fault in faults(root, page)]
    for fault in found:
        print(fault, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
