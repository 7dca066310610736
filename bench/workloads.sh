#!/usr/bin/env bash
# Whole-process workloads, zorv against the peers that are installed (mawk,
# gawk, lua5.4, luajit, python3, bc): each workload is generated at a size, every
# program runs once as a warm-up whose output is compared with the expected
# bytes, then all of them in turn, round after round (A B A B), and the table
# gives the median, the range, the time per unit of work and zorv/peer.
#
#   bench/workloads.sh [-n N] [-r ROUNDS] [-p "PROGRAMS"] [-i] [-z ZORV] [WORKLOAD...]
#
#   W1  N lines like 583*5+508/7.0-0.48, as a data file          unit: line
#   W2  @_(i<N)_{_!(i=i+1)_} then i                               unit: pass
#   W3  @ i<N { / !a=a+i*2 / !b=b+i*i-a+i*5 / !i=i+1 / } i a b    unit: pass
#   W4  the W3 bytes on standard input, through a pipe            unit: pass
#   W5  #H2 ((ｱ)*(ｱ)+(ｲ)*(ｲ)) # then N lines like H(42.85,59.74)/9.61   unit: call
#   S   startup: echo 1 | zorv (a peer prints the 1 back)         unit: run
#
# The loops users write, each as a data file of lines, against lua5.4 and
# luajit only (the same arithmetic in doubles, the final values printed);
# unit: a pass of the innermost loop:
#   L1   @ k<N { !k=k+1 !s=s+1/k }                       a division
#   L2   @ k<N { !k=k+1 !s=s+[sqrt]k }                   a function
#   L3   @ k<N { !k=k+1 ? t<1 { !a=a+k } ! { !b=b+k*2 } !t=1-t }
#                                                        a condition inside, true every other pass
#   L4   @ j<N/100 { !j=j+1 !i=0 @ i<100 { !i=i+1 !s=s+i*j } }
#                                                        a double loop, 100 inner passes
#   L5   the same, three deep: N/1000 outer, 10 middle, 100 inner passes, s=s+i*j+h
#   L6   @ i'<N { !s=s+i'*2 !i'=i'+1 }                   an integer variable
#   L7   @ k<N { !k=k+1 !s=s+1/k^2 }                     a power and a division
#   L8   !k=1 @ k<=N { !s=s+k*2 !k=k+1 }                 <= as the loop's condition
#   L9   #H2 ((ｱ)*(ｱ)+(ｲ)*(ｲ)) # @ k<N { !s=s+H(k,k+1) !k=k+1 }
#                                                        a macro call at each pass
#   L10  @ k<N { !k=k+1 !j=j+1 ? j>999 { !c=c+1 !j=0 } } a condition true once in 1,000 passes
#   L11  @ k<N { !k=k+1 !s=s+k%7 }                      a remainder
#   L12  @ k<N { !k=k+1 !s=s+[sin]k }                    a function by a call
#   L13  @ k<N { !k=k+1 !a=a+k*0.5 !b=b*0.99+a/3 !c=c+[sqrt]k-0.25*b !d=d+(a-b)*(c+2) }
#                                                        more places than registers
#   L14  @ k<N { !k=k+1 !(@=k) !s=s+@ }                 a push and a pop of the value stack
#   L15  @ j<N/20000 { !j=j+1 !i=0 @ i<20000 { !i=i+1 !s=s+i*j } }
#                                                        a double loop, 20,000 inner passes
#   (the word L names them all)
#
# -n N       the size of every workload (default: W1 W5 10^6, W2 10^7, W3 W4 2*10^6,
#            L4 2*10^6 (20,000 outer passes), the other L rows 10^7)
# -r ROUNDS  timed rounds after the warm-up (default 5)
# -p LIST    the peers to run (default: all of them that are installed; the L
#            rows run only lua5.4 and luajit among them)
# -i         also count instructions per unit: the difference between two small
#            sizes, with perf stat -e instructions where it counts, else
#            valgrind --tool=callgrind; for S the whole run
# -z ZORV    the zorv binary to measure (default: build/zorv, built when missing)
#
# Every peer prints "%.15g"; bc has no printf and writes its own decimal
# form, so its output matches only where that is the same text (W2, W3, W4,
# S); a row whose output differs is marked "*". Times are wall-clock
# microseconds of whole processes (bash's EPOCHREALTIME); a unit's time
# includes the process start. Peers run in the C locale.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

size=""
rounds=5
peers_wanted="mawk gawk lua5.4 luajit python3 bc"
count_instructions=0
zorv=""
while getopts "n:r:p:iz:" opt; do
  case $opt in
    n) size=$OPTARG ;;
    r) rounds=$OPTARG ;;
    p) peers_wanted=$OPTARG ;;
    i) count_instructions=1 ;;
    z) zorv=$OPTARG ;;
    *) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all_loops=(L1 L2 L3 L4 L5 L6 L7 L8 L9 L10 L11 L12 L13 L14 L15)
workloads=()
for w in "$@"; do
  if [ "$w" = L ]; then workloads+=("${all_loops[@]}"); else workloads+=("$w"); fi
done
[ ${#workloads[@]} -gt 0 ] || workloads=(W1 W2 W3 W4 W5 S "${all_loops[@]}")

if [ -z "$zorv" ] || [ ! -x "$root/build/zorv_workload_gen" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j8 --target zorv zorv_workload_gen >/dev/null
fi
[ -n "$zorv" ] || zorv=build/zorv
zorv=$(realpath "$zorv")
gen=$root/build/zorv_workload_gen

export LC_ALL=C BC_LINE_LENGTH=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # zorv's loop file on standard input lives in the current folder

# The peers that are installed, as full paths (python3 through its real
# executable, not a wrapper script, so that a count sees the interpreter).
declare -A path
peers=()
for p in $peers_wanted; do
  if ! command -v "$p" >/dev/null 2>&1; then
    echo "note: $p is not installed; skipped" >&2
    continue
  fi
  path[$p]=$(command -v "$p")
  if [ "$p" = python3 ]; then path[$p]=$(python3 -c 'import sys; print(sys.executable)'); fi
  peers+=("$p")
done

default_size() {
  case $1 in
    W1 | W5) echo 1000000 ;;
    W2 | L1 | L2 | L3 | L5 | L6 | L7 | L8 | L9 | L10 | L11 | L12 | L13 | L14 | L15) echo 10000000 ;;
    *) echo 2000000 ;;
  esac
}

unit_of() {
  case $1 in
    W1) echo line ;;
    W5) echo call ;;
    S) echo run ;;
    *) echo pass ;;
  esac
}

# ---- the peer programs -------------------------------------------------------

awk_w1='{ printf "%.15g\n", $1 * $2 + $3 / $4 - $5 }'
awk_w2='BEGIN { i = 0; while (i < n) i = i + 1; printf "%.15g\n", i }'
awk_w3='BEGIN { i = 0; a = 0; b = 0
  while (i < n) { a = a + i * 2; b = b + i * i - a + i * 5; i = i + 1 }
  printf "%.15g\n%.15g\n%.15g\n", i, a, b }'
awk_w5='function h(x, y) { return x * x + y * y }
NR > 3 { printf "%.15g\n", h($2, $3) / $5 }'

lua_w1='local fmt, write = string.format, io.write
for line in io.lines(arg[1]) do
  local a, b, c, d, e = line:match("^([^*]+)%*([^+]+)%+([^/]+)/([^-]+)%-(.+)$")
  write(fmt("%.15g\n", tonumber(a) * tonumber(b) + tonumber(c) / tonumber(d) - tonumber(e)))
end'
lua_w2='local n = tonumber(arg[1]) + 0.0
local i = 0.0
while i < n do i = i + 1.0 end
print(string.format("%.15g", i))'
lua_w3='local n = tonumber(arg[1]) + 0.0
local i, a, b = 0.0, 0.0, 0.0
while i < n do a = a + i * 2; b = b + i * i - a + i * 5; i = i + 1 end
print(string.format("%.15g\n%.15g\n%.15g", i, a, b))'
lua_w5='local fmt, write = string.format, io.write
local function h(x, y) return x * x + y * y end
local k = 0
for line in io.lines(arg[1]) do
  k = k + 1
  if k > 3 then
    local x, y, z = line:match("^H%(([^,]*),([^)]*)%)/(.*)$")
    write(fmt("%.15g\n", h(tonumber(x) + 0.0, tonumber(y) + 0.0) / tonumber(z)))
  end
end'
lua_s='io.write(io.read("L"))'

# The L loops: the same operations in the same order as zorv's, in floats
# (an integer in lua5.4 for L6, as zorv's 32-bit one).
lua_l1='local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do k = k + 1; s = s + 1 / k end
print(string.format("%.15g\n%.15g", k, s))'
lua_l2='local sqrt = math.sqrt
local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do k = k + 1; s = s + sqrt(k) end
print(string.format("%.15g\n%.15g", k, s))'
lua_l3='local n = tonumber(arg[1]) + 0.0
local k, t, a, b = 0.0, 0.0, 0.0, 0.0
while k < n do
  k = k + 1
  if t < 1 then a = a + k else b = b + k * 2 end
  t = 1 - t
end
print(string.format("%.15g\n%.15g\n%.15g", k, a, b))'
lua_l4='local m = math.floor(tonumber(arg[1]) / 100) + 0.0
local j, i, s = 0.0, 0.0, 0.0
while j < m do
  j = j + 1
  i = 0.0
  while i < 100 do i = i + 1; s = s + i * j end
end
print(string.format("%.15g\n%.15g", j, s))'
lua_l5='local p = math.floor(tonumber(arg[1]) / 1000) + 0.0
local h, j, i, s = 0.0, 0.0, 0.0, 0.0
while h < p do
  h = h + 1
  j = 0.0
  while j < 10 do
    j = j + 1
    i = 0.0
    while i < 100 do i = i + 1; s = s + i * j + h end
  end
end
print(string.format("%.15g\n%.15g", h, s))'
lua_l6='local n = tonumber(arg[1])
local i, s = 0, 0.0
while i < n do s = s + i * 2; i = i + 1 end
print(string.format("%.15g\n%.15g", i, s))'
lua_l7='local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do k = k + 1; s = s + 1 / k ^ 2 end
print(string.format("%.15g\n%.15g", k, s))'
lua_l8='local n = tonumber(arg[1]) + 0.0
local k, s = 1.0, 0.0
while k <= n do s = s + k * 2; k = k + 1 end
print(string.format("%.15g\n%.15g", k, s))'
lua_l9='local function h(x, y) return x * x + y * y end
local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do s = s + h(k, k + 1); k = k + 1 end
print(string.format("%.15g\n%.15g", k, s))'
lua_l10='local n = tonumber(arg[1]) + 0.0
local k, j, c = 0.0, 0.0, 0.0
while k < n do
  k = k + 1
  j = j + 1
  if j > 999 then c = c + 1; j = 0.0 end
end
print(string.format("%.15g\n%.15g\n%.15g", k, c, j))'
lua_l11='local fmod = math.fmod
local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do k = k + 1; s = s + fmod(k, 7) end
print(string.format("%.15g\n%.15g", k, s))'
lua_l12='local sin = math.sin
local n = tonumber(arg[1]) + 0.0
local k, s = 0.0, 0.0
while k < n do k = k + 1; s = s + sin(k) end
print(string.format("%.15g\n%.15g", k, s))'
lua_l13='local sqrt = math.sqrt
local n = tonumber(arg[1]) + 0.0
local k, a, b, c, d = 0.0, 0.0, 0.0, 0.0, 0.0
while k < n do
  k = k + 1
  a = a + k * 0.5
  b = b * 0.99 + a / 3
  c = c + sqrt(k) - 0.25 * b
  d = d + (a - b) * (c + 2)
end
print(string.format("%.15g\n%.15g\n%.15g\n%.15g\n%.15g", k, a, b, c, d))'
lua_l14='local n = tonumber(arg[1]) + 0.0
local k, s, stack, depth = 0.0, 0.0, {}, 0
while k < n do
  k = k + 1
  depth = depth + 1; stack[depth] = k
  s = s + stack[depth]; stack[depth] = nil; depth = depth - 1
end
print(string.format("%.15g\n%.15g", k, s))'
# L15 is L4 with 20,000 inner passes (its 100 stands twice: the divisor and the bound).
lua_l15=${lua_l4//100/20000}

py_w1='import re, sys
write = sys.stdout.write
split = re.compile(r"[-+*/]").split
for line in open(sys.argv[1]):
    a, b, c, d, e = map(float, split(line))
    write("%.15g\n" % (a * b + c / d - e))'
py_w2='import sys
n = float(sys.argv[1])
i = 0.0
while i < n:
    i = i + 1.0
print("%.15g" % i)'
py_w3='import sys
n = float(sys.argv[1])
i = a = b = 0.0
while i < n:
    a = a + i * 2
    b = b + i * i - a + i * 5
    i = i + 1
print("%.15g\n%.15g\n%.15g" % (i, a, b))'
py_w5='import re, sys
write = sys.stdout.write
match = re.compile(r"H\(([^,]*),([^)]*)\)/(.*)").match
def h(x, y):
    return x * x + y * y
for k, line in enumerate(open(sys.argv[1], encoding="latin-1")):
    if k >= 3:
        x, y, z = map(float, match(line).groups())
        write("%.15g\n" % (h(x, y) / z))'
py_s='import sys; sys.stdout.write(sys.stdin.read())'

# The peers' programs, one file each; bc's loops carry their size $1.
write_programs() {
  local w v
  for w in w1 w2 w3 w5; do
    v=awk_$w && printf '%s\n' "${!v}" > "$w.awk"
    v=lua_$w && printf '%s\n' "${!v}" > "$w.lua"
    v=py_$w && printf '%s\n' "${!v}" > "$w.py"
  done
  for w in "${all_loops[@]}"; do
    v=lua_${w,,} && printf '%s\n' "${!v}" > "${w,,}.lua"
  done
  printf '%s\n' "$lua_s" > s.lua
  printf '%s\n' "$py_s" > s.py
  printf 'i=0\nwhile (i<%s) i=i+1\ni\n' "$1" > w2.bc
  printf 'i=0; a=0; b=0\nwhile (i<%s) { a=a+i*2; b=b+i*i-a+i*5; i=i+1 }\ni\na\nb\n' "$1" > w3.bc
}

# run PROGRAM WORKLOAD N: one run, output on standard output. $wrap, when
# set, is put before the measured program (an instruction counter).
wrap=()
run() {
  local prog=$1 w=$2 n=$3 x
  if [ "$prog" = zorv ]; then x=$zorv; else x=${path[$prog]}; fi
  case $prog:$w in
    zorv:W1) "${wrap[@]}" "$x" -w1.calc ;;
    zorv:W2) "${wrap[@]}" "$x" -w2.calc ;;
    zorv:W3) "${wrap[@]}" "$x" -w3.calc ;;
    zorv:W4) cat w3.calc | "${wrap[@]}" "$x" ;;
    zorv:W5) "${wrap[@]}" "$x" -w5.calc ;;
    zorv:S) echo 1 | "${wrap[@]}" "$x" ;;
    zorv:L*) "${wrap[@]}" "$x" "-${w,,}.calc" ;;
    *awk:W1) "${wrap[@]}" "$x" -F'[-+*/]' -f w1.awk w1.calc ;;
    *awk:W2) "${wrap[@]}" "$x" -v n="$n" -f w2.awk ;;
    *awk:W3) "${wrap[@]}" "$x" -v n="$n" -f w3.awk ;;
    *awk:W4) cat w3.awk | "${wrap[@]}" "$x" -v n="$n" -f - ;;
    *awk:W5) "${wrap[@]}" "$x" -F'[(,)/]' -f w5.awk w5.calc ;;
    *awk:S) echo 1 | "${wrap[@]}" "$x" '{print $1}' ;;
    lua5.4:W1 | luajit:W1) "${wrap[@]}" "$x" w1.lua w1.calc ;;
    lua5.4:W2 | luajit:W2) "${wrap[@]}" "$x" w2.lua "$n" ;;
    lua5.4:W3 | luajit:W3) "${wrap[@]}" "$x" w3.lua "$n" ;;
    lua5.4:W4 | luajit:W4) cat w3.lua | "${wrap[@]}" "$x" - "$n" ;;
    lua5.4:W5 | luajit:W5) "${wrap[@]}" "$x" w5.lua w5.calc ;;
    lua5.4:S | luajit:S) echo 1 | "${wrap[@]}" "$x" s.lua ;;
    lua5.4:L* | luajit:L*) "${wrap[@]}" "$x" "${w,,}.lua" "$n" ;;
    python3:W1) "${wrap[@]}" "$x" w1.py w1.calc ;;
    python3:W2) "${wrap[@]}" "$x" w2.py "$n" ;;
    python3:W3) "${wrap[@]}" "$x" w3.py "$n" ;;
    python3:W4) cat w3.py | "${wrap[@]}" "$x" - "$n" ;;
    python3:W5) "${wrap[@]}" "$x" w5.py w5.calc ;;
    python3:S) echo 1 | "${wrap[@]}" "$x" s.py ;;
    bc:W1) "${wrap[@]}" "$x" -q w1.bc </dev/null ;;
    bc:W2) "${wrap[@]}" "$x" -q w2.bc </dev/null ;;
    bc:W3) "${wrap[@]}" "$x" -q w3.bc </dev/null ;;
    bc:W4) cat w3.bc | "${wrap[@]}" "$x" -q ;;
    bc:W5) "${wrap[@]}" "$x" -q w5.bc </dev/null ;;
    bc:S) echo 1 | "${wrap[@]}" "$x" -q ;;
  esac
}

generate() {  # generate WORKLOAD N: the input files and WORKLOAD.expected
  local w=$1 n=$2
  case $w in
    W1) "$gen" W1 "$n" . && mv w1.expected W1.expected ;;
    W2) "$gen" W2 "$n" . && mv w2.expected W2.expected ;;
    W3 | W4) "$gen" W3 "$n" . && cp w3.expected "$w.expected" ;;
    W5) "$gen" W5 "$n" . && mv w5.expected W5.expected ;;
    S) echo 1 > S.expected ;;
    L*) "$gen" "$w" "$n" . && mv "${w,,}.expected" "$w.expected" ;;
  esac
  write_programs "$n"
}

median_of() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
min_of() { printf '%s\n' "$@" | sort -n | head -1; }
max_of() { printf '%s\n' "$@" | sort -n | tail -1; }
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# time_once PROGRAM WORKLOAD N: microseconds of one run (for S: the mean of
# 50 runs, so that the clock's own cost stays small beside it).
time_once() {
  local reps=1 t0 t1
  [ "$2" = S ] && reps=50
  t0=$(now_us)
  for ((k = 0; k < reps; k++)); do run "$1" "$2" "$3" >/dev/null 2>&1 || true; done
  t1=$(now_us)
  echo $(((t1 - t0) / reps))
}

# The instruction counter: perf where it counts instructions, else callgrind.
counter=none
if perf stat -x, -e instructions:u -o "$work/probe" -- true >/dev/null 2>&1 &&
  grep -Eq '^[0-9]+,' "$work/probe"; then
  counter=perf
elif command -v valgrind >/dev/null 2>&1; then
  counter=callgrind
fi

count_once() {  # count_once PROGRAM WORKLOAD N: instructions of one run
  local log=$work/count.log
  if [ $counter = perf ]; then
    wrap=(perf stat -x, -e instructions:u -o "$log" --)
  else
    wrap=(valgrind --tool=callgrind --callgrind-out-file=/dev/null --log-file="$log")
  fi
  run "$1" "$2" "$3" >/dev/null 2>&1 || true
  wrap=()
  if [ $counter = perf ]; then
    grep -E '^[0-9]+,' "$log" | head -1 | cut -d, -f1
  else
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log"
  fi
}

fmt_s() { awk -v u="$1" 'BEGIN { printf "%.4f", u / 1e6 }'; }

printf '%-4s %-8s %-9s %-19s %12s %10s\n' workload program "median s" "min-max s" "ns/unit" "zorv/peer"
declare -A ipu
for w in "${workloads[@]}"; do
  n=${size:-$(default_size "$w")}
  [ "$w" != S ] || n=1
  generate "$w" "$n"
  progs=(zorv)
  for p in "${peers[@]}"; do
    case $w:$p in L*:lua5.4 | L*:luajit | [!L]*) progs+=("$p") ;; esac
  done
  declare -A marked=()
  # Warm-up, and the one check of each output.
  for p in "${progs[@]}"; do
    run "$p" "$w" "$n" > "out.$p" 2>/dev/null || true
    if ! cmp -s "out.$p" "$w.expected"; then
      marked[$p]="*"
      echo "note: $w $p: output differs from the expected bytes: $(diff "out.$p" "$w.expected" | head -3 | tr '\n' ' ')" >&2
    fi
  done
  declare -A times=()
  for ((r = 0; r < rounds; r++)); do
    for p in "${progs[@]}"; do times[$p]="${times[$p]:-} $(time_once "$p" "$w" "$n")"; done
  done
  zmed=$(median_of ${times[zorv]})
  for p in "${progs[@]}"; do
    # shellcheck disable=SC2086
    med=$(median_of ${times[$p]})
    lo=$(min_of ${times[$p]})
    hi=$(max_of ${times[$p]})
    per=$(awk -v m="$med" -v n="$n" 'BEGIN { printf "%.1f", m * 1000 / n }')
    ratio=-
    [ "$p" = zorv ] || ratio=$(awk -v z="$zmed" -v m="$med" 'BEGIN { printf "%.2f", z / m }')
    printf '%-4s %-8s %-9s %-19s %12s %10s\n' "$w" "$p${marked[$p]:-}" "$(fmt_s "$med")" \
      "$(fmt_s "$lo")-$(fmt_s "$hi")" "$per" "$ratio"
  done
  unset marked times
  if [ $count_instructions = 1 ] && [ $counter != none ]; then
    for p in "${progs[@]}"; do
      if [ "$w" = S ]; then
        ipu[$w:$p]=$(count_once "$p" S 1)
        continue
      fi
      case $w in W1 | W5) n1=10000 ;; *) n1=100000 ;; esac
      generate "$w" "$n1"
      c1=$(count_once "$p" "$w" "$n1")
      generate "$w" $((2 * n1))
      c2=$(count_once "$p" "$w" $((2 * n1)))
      ipu[$w:$p]=$(awk -v a="$c1" -v b="$c2" -v n="$n1" 'BEGIN { printf "%.0f", (b - a) / n }')
    done
  fi
done
echo "ns/unit: median wall time over the units of work, process start included;" \
  "* output differs from the expected bytes"

if [ $count_instructions = 1 ]; then
  if [ $counter = none ]; then
    echo "note: neither perf stat nor valgrind counts instructions here" >&2
    exit 0
  fi
  echo
  echo "instructions per unit ($counter; the difference between two sizes; S: one whole run)"
  # The programs that ran in any of the rows.
  columns=()
  for p in zorv "${peers[@]}"; do
    for w in "${workloads[@]}"; do
      if [ -n "${ipu[$w:$p]:-}" ]; then columns+=("$p") && break; fi
    done
  done
  printf '%-4s' workload
  for p in "${columns[@]}"; do printf ' %12s' "$p"; done
  echo
  for w in "${workloads[@]}"; do
    printf '%-4s' "$w"
    for p in "${columns[@]}"; do printf ' %12s' "${ipu[$w:$p]:--}"; done
    echo
  done
fi
