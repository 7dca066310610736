#!/usr/bin/env bash
# Line and branch coverage of src/ by the whole test suite, per folder and
# per file: builds with clang's source-based coverage in build-coverage/,
# runs the suite (the binary's own runs included), and reports with
# llvm-cov. The per-file table with uncovered lines goes to
# build-coverage/report.txt, an annotated listing to build-coverage/html/.
# The invariant checks are compiled out, as in the release build: the
# failing side of a check is never taken in a correct run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/deps.sh clang
dir=build-coverage
cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DZORV_COVERAGE=ON -DZORV_BENCH=OFF \
  -DZORV_CHECKS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j8 >/dev/null
rm -rf "$dir"/profiles && mkdir -p "$dir"/profiles
LLVM_PROFILE_FILE="$PWD/$dir/profiles/%8m.profraw" ctest --test-dir "$dir" -j8 >/dev/null
llvm-profdata merge -sparse "$dir"/profiles/*.profraw -o "$dir"/all.profdata
objects=("$dir"/zorv_tests -object "$dir"/zorv)
llvm-cov report "${objects[@]}" -instr-profile="$dir"/all.profdata "$PWD"/src >"$dir"/report.txt
llvm-cov show "${objects[@]}" -instr-profile="$dir"/all.profdata "$PWD"/src \
  -format=html -show-branches=count -output-dir="$dir"/html >/dev/null
llvm-cov export "${objects[@]}" -instr-profile="$dir"/all.profdata "$PWD"/src |
  python3 scripts/coverage_summary.py "$PWD"
echo "per file: $dir/report.txt; annotated: $dir/html/index.html"
