#!/usr/bin/env bash
# Renders a manual page as man does and fails on any warning of the
# formatter, when one of the usual sections is missing, or when its title
# line does not carry the given version.
set -euo pipefail
page=${1:?usage: check_man.sh PAGE [VERSION]}
version=${2:-}
command -v groff >/dev/null || { echo "groff is missing (scripts/deps.sh installs groff-base)" >&2; exit 1; }
warnings=$(LC_ALL=C.UTF-8 groff -ww -k -man -Tutf8 -z "$page" 2>&1 >/dev/null) || true
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
status=0
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES DIAGNOSTICS; do
  if ! grep -q "^\.SH \"\?$section\"\?\$" "$page"; then
    echo "$page: no section $section" >&2
    status=1
  fi
done
if [ -n "$version" ] && ! grep -q "^\.TH .*\"zorv $version\"" "$page"; then
  echo "$page: the title line does not name zorv $version" >&2
  status=1
fi
exit $status
