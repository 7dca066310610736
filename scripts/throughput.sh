#!/usr/bin/env bash
# Whole-process throughput: N numbers, one per line, through zorv as a data
# file, against cat and awk on the same file. Prints the medians of 5 runs
# (wall time, microseconds) and their ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-10000000}
cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target zorv >/dev/null
data=$(mktemp)
trap 'rm -f "$data"' EXIT
seq 1 "$n" > "$data"
median() {
  local times=()
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "$@" > /dev/null 2>&1
    t1=$(date +%s%N)
    times+=("$(( (t1 - t0) / 1000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
z=$(median build/zorv "-$data")
c=$(median cat "$data")
a=$(median awk '{print $1}' "$data")
awk -v z="$z" -v c="$c" -v a="$a" 'BEGIN {
  printf "zorv %.3f s, cat %.3f s, awk %.3f s (medians of 5)\n", z / 1e6, c / 1e6, a / 1e6
  printf "zorv/cat %.1f, zorv/awk %.2f\n", z / c, z / a
}'
