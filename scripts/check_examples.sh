#!/usr/bin/env bash
# Runs zorv on every data file of examples/ with the library as default file,
# from inside examples/, and compares standard output with NAME.out and the
# status with 0.
set -uo pipefail
zorv=$(realpath "${1:?usage: check_examples.sh ZORV-BINARY SOURCE-DIR}")
cd "${2:?usage: check_examples.sh ZORV-BINARY SOURCE-DIR}/examples" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for expected in *.out; do
  data=${expected%.out}.txt
  "$zorv" library.def "-$data" > "$work/out" 2> "$work/err"
  code=$?
  if [ $code -ne 0 ]; then
    echo "examples/$data: status $code" >&2
    status=1
  fi
  if ! cmp -s "$work/out" "$expected"; then
    echo "examples/$data: output differs from examples/$expected:" >&2
    diff "$expected" "$work/out" >&2
    status=1
  fi
done
exit $status
