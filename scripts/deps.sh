#!/usr/bin/env bash
# Checks for the build's Debian packages and installs the missing ones.
# With "clang", also those of the fuzz harness and the coverage report:
# clang, its sanitizer and fuzzer runtimes, and llvm-cov with llvm-profdata.
set -euo pipefail
missing=()
if [ "${1:-}" = "clang" ]; then
  command -v clang++ >/dev/null 2>&1 || missing+=(clang)
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-dev)
  command -v llvm-cov >/dev/null 2>&1 || missing+=(llvm)
  command -v llvm-profdata >/dev/null 2>&1 || missing+=(llvm)
fi
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
[ -f /usr/include/histedit.h ] || missing+=(libedit-dev)
# Native loops write their machine code through xbyak (headers only).
[ -f /usr/include/xbyak/xbyak.h ] || missing+=(libxbyak-dev)
# The tests make a locale of code page 932 from its character map.
[ -f /usr/share/i18n/charmaps/WINDOWS-31J.gz ] || missing+=(locales)
# The test of the Debian package: dpkg-shlibdeps finds its dependencies,
# lintian checks it.
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
command -v lintian >/dev/null 2>&1 || missing+=(lintian)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
