#!/usr/bin/env bash
# Renders a manual page as man does and fails on any warning of the
# formatter, when one of the usual sections is missing, or when its title
# line does not carry the given version. Given the program too, fails when
# an option its --help lists is missing from the SYNOPSIS or from OPTIONS,
# or an environment variable it lists has no entry under ENVIRONMENT.
set -euo pipefail
page=${1:?usage: check_man.sh PAGE [VERSION [ZORV]]}
version=${2:-}
zorv=${3:-}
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
# The text of one section, with the roff escapes of the options undone.
section() {
  awk -v name="$1" '/^\.SH / { on = ($0 == ".SH " name || $0 == ".SH \"" name "\"") ; next }
                    on' "$page" | sed -e 's/\\-/-/g' -e 's/\\c$//'
}
if [ -n "$zorv" ]; then
  usage=$("$zorv" --help)
  synopsis=$(section SYNOPSIS)
  options=$(section OPTIONS)
  environment=$(section ENVIRONMENT)
  for option in $(grep -oE -- '--[a-z-]*[a-z]=?' <<<"$usage" | sort -u); do
    if ! grep -qF -- "$option" <<<"$synopsis"; then
      echo "$page: $option of --help is not in the SYNOPSIS" >&2
      status=1
    fi
    if ! grep -qE -- "^\.BI? $option" <<<"$options"; then
      echo "$page: $option of --help has no entry under OPTIONS" >&2
      status=1
    fi
  done
  for variable in $(grep -oE 'ZORV_[A-Z_]*[A-Z]' <<<"$usage" | sort -u); do
    if ! grep -qx "\.B $variable" <<<"$environment"; then
      echo "$page: $variable of --help has no entry under ENVIRONMENT" >&2
      status=1
    fi
  done
fi
exit $status
