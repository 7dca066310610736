#!/usr/bin/env bash
# Builds the Debian package of a build with cpack in a fresh folder, runs
# lintian on it and fails on any error it reports, or on a relative link of
# a packaged Markdown file that leads nowhere in the package. Where lintian,
# dpkg-deb or dpkg-shlibdeps (which finds the package's dependencies) is not
# installed, prints a SKIPPED line and exits with status 0.
set -euo pipefail
build=${1:?usage: check_deb.sh BUILD-DIR}
for tool in lintian dpkg-deb dpkg-shlibdeps; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/deps.sh installs lintian and dpkg-dev)"
    exit 0
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no .deb" >&2; cat "$out/cpack.log" >&2; exit 1; }
deb=${debs[0]}
# Its findings are on standard output, one "E: ..." line for each error;
# standard error has only notes (such as one on running as root) unless
# lintian itself fails.
if ! report=$(lintian --fail-on none "$deb" 2>"$out/lintian.log"); then
  cat "$out/lintian.log" >&2
  echo "lintian could not check $(basename "$deb")" >&2
  exit 1
fi
printf '%s\n' "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "lintian reports errors on $(basename "$deb")" >&2
  exit 1
fi
dpkg-deb -x "$deb" "$out/root"
python3 "$(dirname "$0")/check_links.py" "$out/root" ||
  { echo "a packaged link leads nowhere" >&2; exit 1; }
echo "$(basename "$deb"): no lintian errors"
