#!/usr/bin/env bash
# Fuzzes whole in-process runs with libFuzzer for SECONDS (default 60) with
# WORKERS processes (default 1), starting from the inputs of every whole-run
# case of the test suite. Builds the harness with clang in build-fuzz/ (or
# $ZORV_FUZZ_DIR); the corpus grows in its corpus/, findings land in findings/.
# ZORV_FUZZ_TARGET=zorv_fuzz_ways fuzzes the caches-on-and-off harness instead.
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
dir=${ZORV_FUZZ_DIR:-build-fuzz}
target=${ZORV_FUZZ_TARGET:-zorv_fuzz}
scripts/deps.sh clang || true
if ! command -v clang++ >/dev/null 2>&1 ||
  ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: SKIPPED: clang++ with its libFuzzer runtime is not installed and could not be" >&2
  exit 0
fi

# The seeds: every input the suite's whole runs are given.
cmake -S . -B build -DZORV_WERROR=ON >/dev/null
cmake --build build -j8 --target zorv_tests >/dev/null
rm -rf "$dir"/seeds && mkdir -p "$dir"/seeds "$dir"/corpus "$dir"/findings
# (The tests of the real process add none and take the longest.)
ZORV_SEED_DIR="$PWD/$dir/seeds" build/zorv_tests --gtest_brief=1 \
  --gtest_filter='-Process.*:TerminalKeyboard.*:FdSink.*:FdSource.*' >/dev/null

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DZORV_FUZZ=ON -DZORV_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j8 --target "$target" >/dev/null
echo "fuzz: $target, $(ls "$dir"/seeds | wc -l) seeds, $seconds s, $workers worker(s)"

# Ten seconds a run, thirty for the harness of the ways, which makes three
# runs of an input (a slow unit is reported from the same time on).
timeout=10
[ "$target" = zorv_fuzz_ways ] && timeout=30
options=(-max_total_time="$seconds" -timeout="$timeout" -report_slow_units="$timeout"
         -rss_limit_mb=2048 -max_len=8192
         -artifact_prefix="$dir"/findings/ -print_final_stats=1)
if [ "$workers" -gt 1 ]; then
  options+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
status=0
"$dir/$target" "${options[@]}" "$dir"/corpus "$dir"/seeds || status=$?
findings=$(find "$dir"/findings -type f | wc -l)
echo "fuzz: $(ls "$dir"/corpus | wc -l) inputs in the corpus, $findings finding(s)"
[ "$status" -eq 0 ] && [ "$findings" -eq 0 ]
