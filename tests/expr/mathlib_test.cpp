/*
 * Pins what each math routine returns and what it writes to the error sink, at ordinary arguments
 * and on both sides of its limits. A library error writes a line and returns a substitute, so
 * evaluation goes on; an integral power too large for a double traps instead and ends with status
 * 3. Results are compared as text, which tells -0 from 0 and lets NaN equal NaN. Each row has its
 * own state, so the sink holds the report of one call.
 */
#include "expr/mathlib.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "expect.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::catch_end;
using test::ended_with;
using test::num;
using test::TestState;
using test::trap_report;

constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^53: from this magnitude on sin, cos and tan give NaN without a report. The rows at kTwo53 - 1,
// still an exact double, show the last argument that is computed.
constexpr double kTwo53 = 9007199254740992.0;

// Keeps the compiler from folding a libm call at compile time, where it may
// round differently from the library at run time.
double at_run_time(double x) {
  // A volatile read has to happen at run time, so the value passed on is not a constant to the
  // compiler.
  volatile double v = x;
  return v;
}

// A result as text, NaN included, so that rows compare as strings.
std::string show(double x) { return std::isnan(x) ? "nan" : num(x); }

TEST(MathLibrary, ReportsAndSubstitutesOfEveryFunction) {
  struct Row {
    double (*routine)(CalcState&, double);
    const char* call;
    double x;
    std::string result;
    const char* err;
  };
  // The substitute for an overflow is the largest finite double, not infinity; a minus sign put
  // before its text gives the negative one.
  const std::string huge = num(DBL_MAX);
  // The limits come in pairs. e^709 fits a double and e^710 does not; sinh and cosh, about half of
  // e^x, still fit at 710 and overflow at 711. At the low end e^-708 is a normal double, while
  // e^-709 would be denormal and comes out as 0 with no report. An infinite argument is an
  // overflow for exp and the logarithms, but sqrt passes it through.
  const Row rows[] = {
      {math_exp, "exp", 0, "1", ""},
      {math_exp, "exp", 709, num(std::exp(at_run_time(709.0))), ""},
      {math_exp, "exp", 710, huge, "exp: OVERFLOW error\n"},
      {math_exp, "exp", kInf, huge, "exp: OVERFLOW error\n"},
      {math_exp, "exp", -708, num(std::exp(at_run_time(-708.0))), ""},  // still a normal double
      {math_exp, "exp", -709, "0", ""},                                 // below the normal range
      {math_exp, "exp", -800, "0", ""},
      {math_exp, "exp", -kInf, "0", ""},
      {math_log, "log", 1, "0", ""},
      {math_log, "log", 0, "-" + huge, "log: SING error\n"},
      {math_log, "log", -0.0, "-" + huge, "log: SING error\n"},
      {math_log, "log", -1, "nan", "log: DOMAIN error\n"},
      {math_log, "log", -kInf, "nan", "log: DOMAIN error\n"},
      {math_log, "log", kInf, huge, "log: OVERFLOW error\n"},
      {math_log, "log", DBL_TRUE_MIN, num(std::log(at_run_time(DBL_TRUE_MIN))), ""},
      {math_log10, "log10", 1000, "3", ""},
      {math_log10, "log10", 0, "-" + huge, "log10: SING error\n"},
      {math_log10, "log10", -5, "nan", "log10: DOMAIN error\n"},
      {math_log10, "log10", kInf, huge, "log10: OVERFLOW error\n"},
      {math_sqrt, "sqrt", 16, "4", ""},
      {math_sqrt, "sqrt", -0.0, "-0", ""},
      {math_sqrt, "sqrt", kInf, "inf", ""},
      {math_sqrt, "sqrt", -1, "nan", "sqrt: DOMAIN error\n"},
      {math_sqrt, "sqrt", -DBL_TRUE_MIN, "nan", "sqrt: DOMAIN error\n"},
      {math_asin, "asin", 1, num(std::numbers::pi / 2), ""},
      {math_asin, "asin", -1, num(-std::numbers::pi / 2), ""},
      {math_asin, "asin", std::nextafter(1.0, 2.0), "nan", "asin: DOMAIN error\n"},
      {math_asin, "asin", -1.5, "nan", "asin: DOMAIN error\n"},
      {math_atan, "atan", kInf, num(std::numbers::pi / 2), ""},
      {math_sin, "sin", kTwo53 - 1, num(std::sin(at_run_time(kTwo53 - 1))), ""},
      {math_sin, "sin", kTwo53, "nan", ""},
      {math_sin, "sin", -kTwo53, "nan", ""},
      {math_sin, "sin", kInf, "nan", ""},
      {math_cos, "cos", kTwo53 - 1, num(std::cos(at_run_time(kTwo53 - 1))), ""},
      {math_cos, "cos", kTwo53, "nan", ""},
      {math_tan, "tan", -(kTwo53 - 1), num(std::tan(at_run_time(-(kTwo53 - 1)))), ""},
      {math_tan, "tan", 1e300, "nan", ""},
      {math_sinh, "sinh", 710, num(std::sinh(at_run_time(710.0))), ""},
      {math_sinh, "sinh", 711, huge, "sinh: OVERFLOW error\n"},
      {math_sinh, "sinh", -711, "-" + huge, "sinh: OVERFLOW error\n"},
      {math_cosh, "cosh", -710, num(std::cosh(at_run_time(710.0))), ""},
      {math_cosh, "cosh", 711, huge, "cosh: OVERFLOW error\n"},
      {math_cosh, "cosh", -711, huge, "cosh: OVERFLOW error\n"},
      {math_tanh, "tanh", -kInf, "-1", ""},
      {math_fabs, "fabs", -kInf, "inf", ""},
      {math_ceil, "ceil", -0.5, "-0", ""},
      {math_floor, "floor", 0.5, "0", ""},
  };
  for (const Row& r : rows) {
    TestState ts;
    // The routine has to run before the sink is read in the next check, since the report is
    // written during the call.
    EXPECT_EQ(show(r.routine(ts.st(), r.x)), r.result) << r.call << " " << r.x;
    EXPECT_EQ(ts.sink.err, r.err) << r.call << " " << r.x;
  }
}

// Two routes meet here: integral exponents below 4096 in magnitude, and the rest through
// logarithms. They differ when the result is too large: the first can trap, as the next test
// shows, the second reports and substitutes. A result too small is a silent 0 on both.
TEST(MathLibrary, PowerReportsSubstitutesAndTheIntegralLimit) {
  struct Row {
    double x, y;
    std::string result;
    const char* err;
  };
  const std::string huge = num(DBL_MAX);
  // The sign of a negative base follows the parity of the exponent on both routes: (-2)^3 is -8,
  // and (-2)^4097 gives the negative substitute where 4096 gives the positive one. A fractional
  // exponent of a negative base is a domain error with NaN. A zero base reports for a zero or
  // negative exponent, yet still returns a number: 1 for 0^0, the largest double for 0^-1.
  const Row rows[] = {
      {0, 0, "1", "pow: DOMAIN error\n"},
      {0, -1, huge, "pow: DOMAIN error\n"},
      {0, -0.5, huge, "pow: DOMAIN error\n"},
      {0, 2, "0", ""},
      {0, 0.5, "0", ""},
      {0, kInf, "0", ""},
      {5, 0, "1", ""},
      {kInf, 0, "1", ""},
      {2, 0.5, num(std::sqrt(2.0)), ""},
      {-8, 1.0 / 3, "nan", "pow: DOMAIN error\n"},
      {-2, 0.5, "nan", "pow: DOMAIN error\n"},
      {2, 10, "1024", ""},
      {2, -2, "0.25", ""},
      {-2, 3, "-8", ""},
      {-2, -3, "-0.125", ""},
      {10, 22, "1e+22", ""},
      {3, 40, num(12157665459056928801.0), ""},  // 3^40 rounded once, from extended
      {2, 1023, num(std::ldexp(1.0, 1023)), ""},
      {2, -1074, num(DBL_TRUE_MIN), ""},  // a denormal, without a trap
      {2, -1080, "0", ""},
      {1e300, -2, "0", ""},
      {kInf, 2, "inf", ""},
      {-kInf, 3, "-inf", ""},
      {kInf, -1, "0", ""},
      // Through logarithms an infinite result is an overflow, whatever the
      // operands; the integral powers above leave it to the reduction.
      {kInf, 0.5, huge, "pow: OVERFLOW error\n"},
      {2, kInf, huge, "pow: OVERFLOW error\n"},
      {-2, kInf, huge, "pow: OVERFLOW error\n"},
      {0.5, -kInf, huge, "pow: OVERFLOW error\n"},
      {kInf, 5000, huge, "pow: OVERFLOW error\n"},
      {kInf, kInf, huge, "pow: OVERFLOW error\n"},
      {-kInf, 5001, "-" + huge, "pow: OVERFLOW error\n"},
      {-kInf, 5000, huge, "pow: OVERFLOW error\n"},
      {0.5, kInf, "0", ""},
      {2, -kInf, "0", ""},
      {kInf, -0.5, "0", ""},
      {1, kInf, "1", ""},
      {2, 4095.5, huge, "pow: OVERFLOW error\n"},  // through logarithms
      {2, 4096, huge, "pow: OVERFLOW error\n"},    // from 4096 on through logarithms
      {-2, 4096, huge, "pow: OVERFLOW error\n"},
      {-2, 4097, "-" + huge, "pow: OVERFLOW error\n"},
      {0.5, 4096, "0", ""},  // below the double range
      {2, -5000, "0", ""},
      {-2, -5001, "0", ""},
      {1.0001, 5000, num(std::pow(at_run_time(1.0001), 5000.0)), ""},
      {-1, 1e300, "1", ""},
      {-1, 5001, "-1", ""},  // through logarithms, the sign of x kept
  };
  for (const Row& r : rows) {
    TestState ts;
    // -0 and 0 differ as text, so the row for (-2)^-5001 also holds that a vanished negative
    // result loses its sign.
    EXPECT_EQ(show(math_pow(ts.st(), r.x, r.y)), r.result) << r.x << "^" << r.y;
    EXPECT_EQ(ts.sink.err, r.err) << r.x << "^" << r.y;
  }
}

TEST(MathLibrary, IntegralPowerBeyondTheDoubleRangeTrapsOverflow) {
  struct Row {
    double x, y;
  };
  // Finite operands whose exact power passes the double range, with exponents that stay on the
  // integral route. 2^1024 is the first power of two too large, and 4095 the last exponent before
  // logarithms take over: 2^4095 traps, where 2^4096 in the test above returns a substitute. Small
  // bases with negative exponents get there too, since 0.5^-4095 is 2^4095.
  const Row rows[] = {{2, 1024}, {2, 4095},    {-2, 4095},  {1e300, 2},
                      {10, 309}, {1e-300, -2}, {0.5, -4095}};
  for (const Row& r : rows) {
    TestState ts;
    auto end = catch_end([&] { math_pow(ts.st(), r.x, r.y); });
    EXPECT_TRUE(ended_with(end, 3, trap_report("Overflow"))) << r.x << "^" << r.y;
    // The sink must stay empty, because a trap takes the place of the library's OVERFLOW line;
    // both together would mean the power had gone through the two routes' error handling.
    EXPECT_EQ(ts.sink.err, "") << "no library report for " << r.x << "^" << r.y;
  }
}

}  // namespace
}  // namespace zorv
