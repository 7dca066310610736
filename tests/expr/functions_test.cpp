#include "expr/functions.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include "expect.h"
#include "expr/mathlib.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::catch_end;
using test::ended_with;
using test::fatal_report;
using test::TestState;
using test::trap_report;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The row number is the code call_function takes, so a row added or moved renumbers those after
// it. Joining the rows into one string pins order, names and count together.
TEST(FunctionTable, IsSortedByNameAndNumberedByRow) {
  std::string order;
  for (int i = 0; i < kFunctionCount; ++i) {
    order += std::to_string(i) + ":" + kFunctionTable[i].name + " ";
  }
  EXPECT_EQ(order,
            "0:asin 1:atan 2:ceil 3:cos 4:cosh 5:exp 6:fabs 7:floor 8:log 9:log10 10:pow10 "
            "11:sin 12:sinh 13:sqrt 14:tan 15:tanh ");
}

TEST(FunctionTable, LooksUpEveryNameAndNothingElse) {
  TestState ts;
  for (int i = 0; i < kFunctionCount; ++i) {
    EXPECT_EQ(lookup_function(ts.st(), kFunctionTable[i].name), i) << kFunctionTable[i].name;
  }
  // Near misses in each direction: a prefix of a name ("as", "pow"), a name with more after it
  // ("log100", "tanh2"), one between two rows ("log1"), a change of case, a trailing blank and the
  // empty name.
  for (const char* name : {"", "acos", "pow", "sinus", "a", "zzzzzz", "log1", "log100", "Sin",
                           "sin ", "tanh2", "as"}) {
    auto end = catch_end([&] { lookup_function(ts.st(), name); });
    EXPECT_TRUE(ended_with(end, 255, fatal_report("この関数は定義されていません。"))) << name;
  }
}

TEST(FunctionTable, CallsEachFunctionByItsIndex) {
  TestState ts;
  CalcState& st = ts.st();
  struct Row {
    const char* name;
    double x, expected;
  };
  const Row rows[] = {
      {"asin", 1, std::numbers::pi / 2},
      {"atan", 1, std::numbers::pi / 4},
      {"ceil", 1.2, 2},
      {"ceil", -1.2, -1},
      {"cos", 0, 1},
      {"cosh", 0, 1},
      {"exp", 0, 1},
      {"exp", 1, std::numbers::e},
      {"fabs", -3, 3},
      {"floor", -1.2, -2},
      {"floor", 1.8, 1},
      {"log", 1, 0},
      {"log", std::numbers::e, 1},
      {"log10", 1000, 3},
      {"pow10", 3, 1000},
      {"sin", 0, 0},
      {"sin", 1, std::sin(1.0)},
      {"sinh", 0, 0},
      {"sqrt", 16, 4},
      {"tan", 0, 0},
      {"tanh", 0, 0},
      {"tanh", 1e6, 1},
  };
  // The code comes from the lookup, not from a literal, so a row fails if either the name or the
  // dispatch is wrong. EXPECT_DOUBLE_EQ allows four units in the last place.
  for (const Row& r : rows) {
    int code = lookup_function(st, r.name);
    EXPECT_DOUBLE_EQ(call_function(st, code, r.x), r.expected) << r.name << " " << r.x;
  }
  EXPECT_EQ(ts.sink.err, "");
  // The valid codes are 0 to 15; -1 and 16 are the nearest on either side.
  for (int code : {-1, 16, 17, 101, 255}) {
    auto end = catch_end([&] { call_function(st, code, 1.0); });
    EXPECT_TRUE(ended_with(end, 255, fatal_report("プログラムエラーです。"))) << code;
  }
}

TEST(Pow10Entry, TruncatesToSixteenBitsAndCoversTheExtendedRange) {
  TestState ts;
  struct Row {
    double x, expected;
  };
  // The argument loses its fraction toward zero, then keeps its low 16 bits as a signed number:
  // 2.9 gives 2, so 100, and 32768 gives -32768, so 0.
  const Row rows[] = {
      {3, 1000},           {2.9, 100},     {-2.9, 0.01},   {0.5, 1},    {-0.5, 1},    {0, 1},
      {65538, 100},                                         // 2^16 + 2 keeps its low bits, 2
      {65535, 0.1},                                         // low 16 bits 0xFFFF are -1
      {65536, 1},                                           // low 16 bits 0
      {-65534, 100},                                        // two's complement: low bits 2
      {4294967298.0, 100}, {1e20, 1},                       // a multiple of 2^16
      {308, 1e308},        {-307, 1e-307}, {-308, 1e-308},  // a denormal, without a trap
      {-323, 1e-323},      {-4932, 0},     {-4933, 0},     {-30000, 0}, {4933, kInf}, {30000, kInf},
      {32767, kInf},       {32768, 0},  // low 16 bits 0x8000 are -32768
  };
  for (const Row& r : rows) {
    EXPECT_EQ(pow10_entry(ts.st(), r.x), r.expected) << r.x;
  }
  // Every power a double holds comes out within one unit in the last place
  // of the exactly rounded double (the product rounds once per factor).
  for (int n = -307; n <= 308; ++n) {
    std::string text = "1e" + std::to_string(n);
    double exact = std::strtod(text.c_str(), nullptr);
    double got = pow10_entry(ts.st(), n);
    // The gap to the next double above is the unit allowed. At -308 the result is denormal, so
    // that exponent is left to the rows above.
    EXPECT_LE(std::fabs(got - exact), std::nextafter(exact, kInf) - exact) << n;
  }
}

TEST(Pow10Entry, TrapsBeyondTheDoubleRangeAndOnInfinity) {
  TestState ts;
  struct Row {
    double x;
    const char* kind;
  };
  // Exponents 309 to 4932 trap, while 4933, in the test before, returns infinity: the trap is for
  // a finite power too large for a double.
  const Row rows[] = {
      {309, "Overflow"}, {400, "Overflow"}, {4932, "Overflow"},
      {kInf, "Domain"},  {-kInf, "Domain"}, {std::numeric_limits<double>::quiet_NaN(), "Domain"},
  };
  for (const Row& r : rows) {
    auto end = catch_end([&] { pow10_entry(ts.st(), r.x); });
    EXPECT_TRUE(ended_with(end, 3, trap_report(r.kind))) << r.x;
  }
  EXPECT_EQ(ts.sink.err, "");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// What a plain call gave: its bits when it reported nothing, raised no end
// and gave no NaN; else none.
struct PlainOutcome {
  bool clean = false;  // a value and nothing else
  double value = 0.0;  // that value
};

template <class Call>
PlainOutcome plain_outcome(Call call) {
  test::TestState ts;
  PlainOutcome o;
  double v = 0.0;
  auto end = test::catch_end([&] { v = call(ts.st()); });
  o.clean = !end.ended && ts.sink.err.empty() && !std::isnan(v);
  o.value = v;
  return o;
}

// The routines the machine code calls give the plain call's bits wherever
// it gives a value and nothing else, and a NaN wherever it reports, traps or
// gives a NaN, for every function, the power and the remainder.
TEST(BareRoutines, GiveThePlainValueOrANaN) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double xs[] = {0.0,  -0.0,   0.5,  -0.5,   1.0,     -1.0,  2.0,    -2.0,   2.5,
                       -7.0, 3.0,    1e-300, 1e300, -1e300, 709.0, 710.0,  -708.5, -800.0,
                       711.0, -711.0, 9007199254740992.0, 309.0, 400.0, 4932.0, 4933.0,
                       kInf, -kInf,  kNaN,   DBL_TRUE_MIN, 65538.0};
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (int code = 0; code < kFunctionCount; ++code) {
    for (double x : xs) {
      PlainOutcome p = plain_outcome([&](CalcState& st) { return call_function(st, code, x); });
      double bare = kFunctionTable[code].bare(x);
      if (p.clean)
        EXPECT_TRUE(same(bare, p.value)) << kFunctionTable[code].name << " " << x;
      else
        EXPECT_TRUE(std::isnan(bare)) << kFunctionTable[code].name << " " << x;
    }
  }
  for (double x : xs) {
    for (double y : {0.0, 1.0, 2.0, 3.0, -1.0, -2.0, 0.5, -0.5, 1e300, 4095.0, 4096.0, 1024.0,
                     -1080.0, kInf, -kInf, kNaN, 0.0 - 0.0, 7.0, -3.0}) {
      PlainOutcome p = plain_outcome([&](CalcState& st) { return math_pow(st, x, y); });
      if (std::isnan(x) || std::isnan(y)) p.clean = false;  // the operand traps first
      double bare = pow_bare(x, y);
      if (p.clean)
        EXPECT_TRUE(same(bare, p.value)) << x << "^" << y;
      else
        EXPECT_TRUE(std::isnan(bare)) << x << "^" << y;
      double rem = remainder_bare(x, y);
      if (std::isnan(x) || std::isnan(y) || (std::isinf(x) && y != 0.0))
        EXPECT_TRUE(std::isnan(rem)) << x << "%" << y;
      else
        EXPECT_TRUE(same(rem, y == 0.0 ? 0.0 : std::fmod(x, y))) << x << "%" << y;
    }
  }
}

}  // namespace
}  // namespace zorv
