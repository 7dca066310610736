// The loop caches at their limits: more expressions than the pool of
// compiled forms holds, a pass longer than its record can hold, a tape that
// runs out of bytes or of rows, a text that expands to nothing,
// stamps that begin again, refused negatives at passes acted on again. Each
// case gives the exact bytes with every cache on and off.
#include <gtest/gtest.h>

#include <string>

#include "driver/driver.h"
#include "support/golden.h"

namespace zorv {
namespace {

using test::GoldenCase;

// `count` words made by `make(k)`, blank-separated.
template <typename F>
std::string words(int count, F make) {
  std::string out;
  for (int k = 0; k < count; ++k) out += make(k) + " ";
  return out;
}

TEST(Replay, LoopsAtTheLimitsOfTheCaches) {
  // 300 distinct expressions, more than the pool of compiled forms holds,
  // in a pass longer than its record keeps.
  std::string adds = words(300, [](int k) { return "!(a=a+" + std::to_string(k) + ")"; });
  // 200 expanded tokens of 92 bytes: more rows than the tape keeps.
  std::string long_adds = words(200, [](int) { return "!(j=j+" + std::string(85, '0') + "1)"; });
  // 3000 ignored tokens of 100 bytes: more bytes than the tape keeps, in
  // fewer entries than it has.
  std::string ignored = words(3000, [](int) { return "'" + std::string(99, 'y'); });
  const GoldenCase cases[] = {
      {"pool full and pass too long", "!(i=0) @ (i<3) { " + adds + "!(i=i+1) } a\n", "134550\n",
       "\r"},
      {"tape rows run out", "!(i=0) @ (i<2) { " + long_adds + "!(i=i+1) } j\n", "400\n", "\r"},
      {"tape bytes run out", "!(i=0) @ (i<2) { " + ignored + "!(i=i+1) } i\n", "2\n", "\r"},
      {"a token that expands to nothing", "#P0 # !(i=0) @ (i<3) { P !(i=i+1) } i\n", "0\n0\n0\n3\n",
       "\r"},
  };
  for (const GoldenCase& c : cases) test::expect_golden_both_routes(c);
}

// What a state built with `flags` prints for `input`, with caches on or off:
// its lines, then the report that ended it, if any.
std::string lines_with_flags(const std::string& input, std::uint8_t flags, bool caches) {
  test::MemorySink sink;
  MemorySource in(input);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &in;
  platform.caches = caches;
  CalcState st;
  build_state(st, platform, nullptr, nullptr, false, flags);
  char result[64] = {};
  std::string lines;
  test::Ending end = test::catch_end([&] {
    for (next_result(st, result); !st.finished; next_result(st, result))
      lines += std::string(result) + " ";
  });
  if (end.ended) lines += "| " + test::from_sjis(end.report);
  return lines;
}

// Refused negatives hold at passes acted on again: a prefixed expression
// there is not refused, an unprefixed negative is, and every condition and
// print goes through the same checks.
TEST(Replay, OutputFlagsAtPassesActedOnAgain) {
  struct Row {
    std::uint8_t flags;
    const char* input;
    std::string lines;
  } rows[] = {
      {2, "!(a=2) !(i=0) @ (i<5) { !(a=a-1) !(i=i+1) } i a\n", "5 | \r演算の結果がマイナスです\n"},
      {2, "!(a=9) !(i=0) @ (a) { !(a=a-1) !(i=i+1) } i\n", "9 "},
      {2, "!(i=0) @ (i<4) { !(b=b-i) :(i+b) !(i=i+1) } ;b b\n",
       ":0 :0 :-1 :-3 ;-6 | \r演算の結果がマイナスです\n"},
  };
  for (const Row& row : rows) {
    for (bool caches : {true, false})
      EXPECT_EQ(lines_with_flags(row.input, row.flags, caches), row.lines)
          << row.input << (caches ? " (caches on)" : " (caches off)");
  }
}

// Every operation a recorded pass is acted on again by, and every way of
// leaving it: conditions that end in a comparison, in another step, in a
// variable or in a form that loads, and one that traps; "!" expressions with
// and without steps and with loads; products read by the step after them
// and one that overflows; a pair of braces inside a block, a "@"
// inside the pass, prints; and a pass of more steps than its operations
// hold. Each gives the same lines with caches on and off.
TEST(Replay, EveryOperationOfAPass) {
  std::string steps = words(150, [](int k) { return "!(a=a+" + std::to_string(k) + "*2+1)"; });
  struct Row {
    std::uint8_t flags;
    std::string input;
    std::string lines;
  } rows[] = {
      {0, "!(i=5) @ (i>0) { !(i=i-1) } i\n", "0 "},
      {0, "!(i=0) @ (i<3)&(i>-1) { !(i=i+1) } i\n", "3 "},
      {0, "!(a=3) @ a { !(a=a-1) } a\n", "0 "},
      {0, "!(n'=3) @ (i<n') { !(i=i+1) !(s=s+n') } i s\n", "3 9 "},
      {0, "@ (i<5)&([sqrt](2-i)+1) { !(i=i+1) } i\n",
       "| Floating point error: Domain.\nAbnormal program termination\r\n"},
      {0, "@ (i<3) { !i !(i=i+1) !(7) } i\n", "3 "},
      {0, "@ (i<3) { { !(i=i+1) } } i\n", "3 "},
      {0, "@ (i<3) { { !(i=i+1) } !(j=j+2) } i j\n", "3 6 "},
      {0, "@ (i<3) { !(i=i+1) @ 0 5 } i\n", "3 "},
      {0, "@ (i<3) { :i !(i=i+1) } i\n", ":0 :1 :2 3 "},
      {0,
       "@ (i<3) { !(a=a-i*2) !(b=b+i*3) !(c=c-(i*2)*i) !(d=i*2-d) !(e=e+(f-i*3)) !(i=i+1) } a b c "
       "d "
       "e\n",
       "-6 9 -10 2 -9 "},
      {0, "!(m=10^200) @ (i<3) { !(a=a+m*m) !(i=i+1) } a\n",
       "| Floating point error: Overflow.\nAbnormal program termination\r\n"},
      {0, "@ (i<4) { " + steps + "!(i=i+1) } a\n", "90000 "},
      {1, "@ (1.5-i/2) { !(i=i+1) } i\n", "2 "},
      {2, "@ (5-i*2) { !(i=i+1) } i\n", "| \r演算の結果がマイナスです\n"},
      {2, "!(n'=2) @ (i<3) { !(s=s-n') !(i=i+1) } i\n", "3 "},
  };
  for (const Row& row : rows) {
    for (bool caches : {true, false})
      EXPECT_EQ(lines_with_flags(row.input, row.flags, caches), row.lines)
          << row.input.substr(0, 60) << (caches ? " (caches on)" : " (caches off)");
  }
}

// After four thousand million kept texts the stamps begin again; the texts
// kept so far are dropped and the loop goes on to the same lines.
TEST(Replay, StampsBeginAgain) {
  test::TestState ts("!(i=0) @ (i<6) { #M1 (\xB1+i) # M(i) !(i=i+1) } i\n");
  CalcState& st = ts.st();
  st.cache.last_stamp = ~0u - 4;
  char result[64] = {};
  std::string lines;
  for (next_result(st, result); !st.finished; next_result(st, result))
    lines += std::string(result) + " ";
  EXPECT_EQ(lines, "0 2 4 6 8 10 6 ");
  EXPECT_LT(st.cache.last_stamp, 100u);
}

}  // namespace
}  // namespace zorv
