/*
 * Computes elementary functions and powers on doubles, testing for error cases around the standard
 * library calls. Error cases return a substitute, DBL_MAX or a NaN for instance, and some first
 * write a report through the state's sink. Small integral powers are multiplied out instead, and
 * there a finite base whose result exceeds the double range ends in a trap. The state serves only
 * the reports; no result depends on it.
 */
#include "expr/mathlib.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "expr/fpcheck.h"

namespace zorv {
namespace {

constexpr double kHuge = DBL_MAX;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kIntegralPowerLimit = 4096.0;

// Writes "NAME: KIND error\n" to standard error, followed by where the run
// stands when reports are located.
void report(CalcState& st, const char* name, const char* kind) {
  // The longest report built here, "log10: OVERFLOW error\n", takes 22 bytes. Nothing checks the
  // length, so a longer name or kind must still fit; no terminator is stored.
  char line[48];
  std::size_t n = 0;
  for (const char* part : {name, ": ", kind, " error\n"}) {
    std::size_t len = std::strlen(part);
    std::memcpy(line + n, part, len);
    n += len;
  }
  if (!st.locate) {
    st.platform.sink->write_err(line, n);
    return;
  }
  std::string located(line, n);
  st.locate(st, located);
  st.platform.sink->write_err(located.data(), located.size());
}

double logarithm(CalcState& st, const char* name, double x, double (*routine)(double)) {
  // Zero of either sign is SING. Minus infinity meets the negative test before the infinity test,
  // so it is DOMAIN. A NaN fails all three tests and reaches the routine unreported.
  if (x == 0.0) {
    report(st, name, "SING");
    return -kHuge;
  }
  if (x < 0.0) {
    report(st, name, "DOMAIN");
    return kNaN;
  }
  if (std::isinf(x)) {
    report(st, name, "OVERFLOW");
    return kHuge;
  }
  return routine(x);
}

double circular(double x, double (*routine)(double)) {
  if (std::fabs(x) >= kTwo53) return kNaN;  // TLOSS
  return routine(x);
}

bool is_integral(double y) { return std::isfinite(y) && std::trunc(y) == y; }

// fmod keeps the sign of y, so -3 gives -1 and needs the fabs.
bool is_odd_integral(double y) { return is_integral(y) && std::fabs(std::fmod(y, 2.0)) == 1.0; }

// x to the integral power n, |n| < 4096, by square-and-multiply in extended
// precision, then stored as a double.
double integral_power(double x, double y) {
  // The caller's limit on y keeps this conversion in range and the loop within 12 rounds. For y =
  // 10, binary 1010, the result collects x^2 and then x^8.
  auto n = static_cast<long>(std::fabs(y));
  long double base = x;
  long double result = 1.0L;
  while (n != 0) {
    if (n & 1) result *= base;
    n >>= 1;
    if (n != 0) base *= base;
  }
  // The reciprocal is taken last: 2^-3 becomes 1/8 = 0.125.
  if (y < 0.0) result = 1.0L / result;
  return store_extended(result, std::isfinite(x));
}

}  // namespace

double math_exp(CalcState& st, double x) {
  double r = std::exp(x);
  if (std::isinf(r)) {
    report(st, "exp", "OVERFLOW");
    return kHuge;
  }
  // Subnormal results are flushed to zero too; a NaN fails the comparison and is returned below.
  if (r < DBL_MIN) return 0.0;  // UNDERFLOW
  return r;
}

double math_log(CalcState& st, double x) {
  return logarithm(st, "log", x, [](double v) { return std::log(v); });
}

double math_log10(CalcState& st, double x) {
  return logarithm(st, "log10", x, [](double v) { return std::log10(v); });
}

double math_sqrt(CalcState& st, double x) {
  if (x < 0.0) {
    report(st, "sqrt", "DOMAIN");
    return kNaN;
  }
  return std::sqrt(x);
}

double math_sin(CalcState&, double x) {
  return circular(x, [](double v) { return std::sin(v); });
}
double math_cos(CalcState&, double x) {
  return circular(x, [](double v) { return std::cos(v); });
}
double math_tan(CalcState&, double x) {
  return circular(x, [](double v) { return std::tan(v); });
}

double math_asin(CalcState& st, double x) {
  if (x < -1.0 || x > 1.0) {
    report(st, "asin", "DOMAIN");
    return kNaN;
  }
  return std::asin(x);
}

double math_atan(CalcState&, double x) { return std::atan(x); }

double math_sinh(CalcState& st, double x) {
  double r = std::sinh(x);
  if (std::isinf(r)) {
    report(st, "sinh", "OVERFLOW");
    return std::copysign(kHuge, x);
  }
  return r;
}

double math_cosh(CalcState& st, double x) {
  double r = std::cosh(x);
  if (std::isinf(r)) {
    report(st, "cosh", "OVERFLOW");
    return kHuge;
  }
  return r;
}

double math_tanh(CalcState&, double x) { return std::tanh(x); }
double math_fabs(CalcState&, double x) { return std::fabs(x); }
double math_ceil(CalcState&, double x) { return std::ceil(x); }
double math_floor(CalcState&, double x) { return std::floor(x); }

double math_pow(CalcState& st, double x, double y) {
  // A zero base must be settled before the y == 0 test below, which gives 1.0 without a report.
  if (x == 0.0) {
    if (y == 0.0) {
      report(st, "pow", "DOMAIN");
      return 1.0;
    }
    if (y < 0.0) {
      report(st, "pow", "DOMAIN");
      return kHuge;
    }
    return 0.0;
  }
  if (y == 0.0) return 1.0;
  // An infinite y passes this test, so a negative x then goes on by its magnitude.
  if (x < 0.0 && std::isfinite(y) && !is_integral(y)) {
    report(st, "pow", "DOMAIN");
    return kNaN;
  }
  if (is_integral(y) && std::fabs(y) < kIntegralPowerLimit) return integral_power(x, y);
  // Through logarithms: |x| to the y, with the sign of x for an odd y.
  bool negative = x < 0.0 && is_odd_integral(y);
  // An infinite operand is no exception: a result beyond the double range
  // is reported and replaced all the same.
  double r = std::pow(std::fabs(x), y);
  // (-2)^4097 is too large for the multiplying path and overflows here; its odd exponent makes the
  // substitute -DBL_MAX.
  if (std::isinf(r)) {
    report(st, "pow", "OVERFLOW");
    return negative ? -kHuge : kHuge;
  }
  // The sign is dropped on underflow: (-0.5)^4097 gives plain 0.0.
  if (r < DBL_MIN) return 0.0;  // UNDERFLOW
  return negative ? -r : r;
}

}  // namespace zorv
