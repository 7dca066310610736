#!/usr/bin/env bash
# Builds zorv and runs it on the shipped example: a default file of macros,
# then a data file that uses them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target zorv
cd examples
ZORV_MESSAGES=${ZORV_MESSAGES:-utf-8} ../build/zorv library.def -numbers.txt
