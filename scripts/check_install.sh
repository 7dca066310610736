#!/usr/bin/env bash
# Installs a build under a fresh prefix and checks what lands there: the
# binary (which runs), the manual page (which man finds, where man is), the guide and
# the example library, and that every relative link of an installed Markdown
# file leads to something installed.
set -euo pipefail
build=${1:?usage: check_install.sh BUILD-DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/zorv share/man/man1/zorv.1 share/doc/zorv/guide.md share/doc/zorv/README.md \
            share/doc/zorv/examples/library.def; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file" >&2; status=1; }
done
[ "$status" -eq 0 ] || exit 1
"$prefix/bin/zorv" --version | grep -q '^zorv [0-9]' || { echo "the installed zorv does not run" >&2; exit 1; }
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man -w zorv | grep -q "^$prefix/" || { echo "man does not find the page" >&2; exit 1; }
fi
python3 "$(dirname "$0")/check_links.py" "$prefix" || { echo "an installed link leads nowhere" >&2; exit 1; }
