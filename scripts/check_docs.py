#!/usr/bin/env python3
"""Runs every example of the README, the guide and the manual page with the
built zorv and compares what it shows with what the documentation says.

Usage: check_docs.py ZORV-BINARY SOURCE-DIR

Examples come in two forms:

- Shell sessions: a ```console block in Markdown, or an .EX/.EE block in the
  manual page. A line beginning with "$ " is a command (a line ending in a
  backslash continues it, and a here-document runs to its end word); the
  lines after it, up to the next command, are what the terminal shows:
  standard output and standard error together, without zorv's banner.
- Tables whose header begins with "| Input | Output |": the Input cell's code
  is written to zorv's standard input, with ZORV_MESSAGES=utf-8, and each code
  span of the Output cell is one line it shows ("nothing" for none).

The commands of one block run one after another in a fresh directory that
holds a copy of examples/, with the binary's folder first on PATH and
neither ZORV_MESSAGES nor ZORV_LINES set. The commands of the manual page
must also appear as typed in the page that groff renders. Prints each
difference; exits 1 when there is one.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

BANNER = re.compile(rb"\nzorv\.exe\n[^\n]*\n\n")
HEREDOC = re.compile(r"<<-?\s*'?\"?(\w+)'?\"?")
TABLE_HEAD = re.compile(r"^\|\s*Input\s*\|\s*Output\s*\|")
CODE_SPAN = re.compile(r"`((?:[^`\\]|\\.)*)`")


class Example:
    def __init__(self, where):
        self.where = where          # "file:line"
        self.commands = []          # (command text, expected lines)


def render(data: bytes) -> list:
    """The lines a terminal shows for these bytes: a carriage return goes back
    to the start of the line, ESC [1K blanks the line up to the cursor."""
    text = data.decode("utf-8", errors="backslashreplace")
    lines, cur, col, i = [], [], 0, 0
    while i < len(text):
        if text.startswith("\x1b[1K", i):
            for j in range(min(col + 1, len(cur))):
                cur[j] = " "
            i += 4
            continue
        c = text[i]
        if c == "\n":
            lines.append("".join(cur).rstrip())
            cur, col = [], 0
        elif c == "\r":
            col = 0
        else:
            if col < len(cur):
                cur[col] = c
            else:
                cur.append(c)
            col += 1
        i += 1
    if "".join(cur).strip():
        lines.append("".join(cur).rstrip())
    return lines


def trim(lines: list) -> list:
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def parse_session(lines: list, where: str) -> Example:
    ex = Example(where)
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            if line.strip():
                raise ValueError(f"{where}: output before any command: {line!r}")
            i += 1
            continue
        command = line[2:]
        i += 1
        while command.endswith("\\") and i < len(lines):
            command += "\n" + lines[i]
            i += 1
        m = HEREDOC.search(command)
        if m:
            while i < len(lines):
                command += "\n" + lines[i]
                i += 1
                if lines[i - 1] == m.group(1):
                    break
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i])
            i += 1
        ex.commands.append((command, trim(expected)))
    return ex


def unescape_roff(line: str) -> str:
    for code, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\(ti", "~"),
                       ("\\(ha", "^"), ("\\(ga", "`"), ("\\&", ""), ("\\e", "\\")):
        line = line.replace(code, text)
    return line


def block_at(lines: list, i: int, closing: str) -> tuple:
    """The lines after lines[i] up to the line `closing`, and the index of that line."""
    end = i + 1
    while end < len(lines) and lines[end].strip() != closing:
        end += 1
    return lines[i + 1:end], end


def markdown_examples(path: pathlib.Path, rel: str) -> list:
    found = []
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```console":
            body, end = block_at(lines, i, "```")
            found.append(parse_session(body, f"{rel}:{i + 1}"))
            i = end
        elif TABLE_HEAD.match(lines[i]):
            i += 2  # the header and its rule
            while i < len(lines) and lines[i].startswith("|"):
                found.append(table_row(lines[i], f"{rel}:{i + 1}"))
                i += 1
            continue
        i += 1
    return found


def table_row(line: str, where: str) -> Example:
    cells = re.split(r"(?<!\\)\|", line.strip().strip("|"))
    spans = [s.replace("\\|", "|") for s in CODE_SPAN.findall(cells[0])]
    if len(spans) != 1:
        raise ValueError(f"{where}: the Input cell holds no single code span")
    outputs = [s.replace("\\|", "|") for s in CODE_SPAN.findall(cells[1])]
    if not outputs and cells[1].strip() != "nothing":
        raise ValueError(f"{where}: the Output cell holds no code span and is not 'nothing'")
    ex = Example(where)
    quoted = "'" + spans[0].replace("'", "'\\''") + "'"
    ex.commands.append((f"printf '%s\\n' {quoted} | ZORV_MESSAGES=utf-8 zorv", outputs))
    return ex


def manual_examples(path: pathlib.Path, rel: str) -> list:
    found = []
    lines = path.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() == ".EX":
            body, end = block_at(lines, i, ".EE")
            found.append(parse_session([unescape_roff(line) for line in body], f"{rel}:{i + 1}"))
            i = end
        i += 1
    return found


def rendered_manual_faults(path: pathlib.Path, examples: list) -> list:
    """Commands as the reader of the rendered page sees them: a quote or a
    minus sign that the formatter turns into another character breaks them."""
    done = subprocess.run(["groff", "-k", "-man", "-Tutf8", "-P-cbou", "-rLL=200n", str(path)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    shown = {line.strip() for line in done.stdout.decode("utf-8", "replace").splitlines()}
    faults = []
    for ex in examples:
        for command, _ in ex.commands:
            first = "$ " + command.split("\n")[0]
            if first not in shown:
                faults.append(f"{ex.where}: the rendered page does not show {first!r}")
    return faults


def run_example(ex: Example, binary: str, source: pathlib.Path) -> list:
    faults = []
    with tempfile.TemporaryDirectory(prefix="zorv-docs-") as work:
        shutil.copytree(source / "examples", pathlib.Path(work) / "examples")
        script = ["exec 2>&1"]
        for n, (command, _) in enumerate(ex.commands):
            # the marker keeps $? for a command that shows the last status
            script.append(f"__zs=$?; printf '\\0%d\\0' {n}; (exit $__zs)")
            script.append(command)
        env = {k: v for k, v in os.environ.items() if k not in ("ZORV_MESSAGES", "ZORV_LINES")}
        env["PATH"] = str(pathlib.Path(binary).resolve().parent) + os.pathsep + env.get("PATH", "")
        env["LC_ALL"] = "C.UTF-8"
        try:
            done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
        except subprocess.TimeoutExpired:
            return [f"{ex.where}: the example did not finish"]
        pieces = re.split(rb"\0(\d+)\0", done.stdout)
        shown = {int(pieces[k]): pieces[k + 1] for k in range(1, len(pieces) - 1, 2)}
        for n, (command, expected) in enumerate(ex.commands):
            got = trim(render(BANNER.sub(b"", shown.get(n, b""))))
            if got != expected:
                faults.append(f"{ex.where}: $ {command}\n  documented: {expected}\n  shown:      {got}")
    return faults


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary, source = sys.argv[1], pathlib.Path(sys.argv[2])
    examples = []
    for rel in ("README.md", "docs/guide.md"):
        examples += markdown_examples(source / rel, rel)
    manual = manual_examples(source / "man/zorv.1", "man/zorv.1")
    examples += manual
    faults = rendered_manual_faults(source / "man/zorv.1", manual)
    for ex in examples:
        faults += run_example(ex, binary, source)
    for fault in faults:
        print(fault)
    commands = sum(len(ex.commands) for ex in examples)
    print(f"{commands} documented commands, {len(faults)} differ")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
