/*
 * Computes the elementary functions, the power and the remainder, deciding for itself which
 * arguments are errors. The X_of routines hold the numeric rules and hand each report or trap to a
 * Heard, then return whatever value it gives back. The math_X wrappers fill that Heard with the
 * state, so reports are written and traps end the run; pow_bare leaves it null and turns anything
 * noted into a NaN. A routine must therefore send its reports and traps through Heard and never
 * straight to the state.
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

// The finite substitute for an infinite result.
constexpr double kHuge = DBL_MAX;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// From 2^53 on, neighbouring doubles lie at least 2 apart.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kIntegralPowerLimit = 4096.0;

// Writes "NAME: KIND error\n" to standard error, followed by where the run
// stands when reports are located.
void report(CalcState& st, const char* name, const char* kind) {
  // The longest line, "log10: OVERFLOW error\n", takes 22 bytes. The copy below does not check the
  // size, so a new name or kind has to fit.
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

}  // namespace

// The member hides the free function of the same name, hence the qualified call.
double Heard::report(const char* name, const char* kind, double substitute) {
  if (st)
    zorv::report(*st, name, kind);
  else
    met = true;
  return substitute;
}

double Heard::trap(FpKind kind) {
  if (st) fp_trap(kind);
  met = true;
  return kNaN;
}

// As store_extended, but through trap, so that without a state the run goes on. An infinity that
// comes from an infinite input is a plain value.
double Heard::stored(long double x, bool finite_inputs) {
  auto d = static_cast<double>(x);
  if (std::isinf(d) && finite_inputs) return trap(FpKind::Overflow);
  return d;
}

namespace {

// The order matters: minus infinity is caught as DOMAIN before the infinity test, and -0.0 counts
// as zero. A NaN fails all three tests and reaches the routine.
double logarithm(const char* name, double x, double (*routine)(double), Heard& heard) {
  if (x == 0.0) return heard.report(name, "SING", -kHuge);
  if (x < 0.0) return heard.report(name, "DOMAIN", kNaN);
  if (std::isinf(x)) return heard.report(name, "OVERFLOW", kHuge);
  return routine(x);
}

// Infinities are caught by the same limit. The NaN is not noted in a Heard; it is itself the
// signal.
double circular(double x, double (*routine)(double)) {
  if (std::fabs(x) >= kTwo53) return kNaN;  // TLOSS
  return routine(x);
}

bool is_integral(double y) { return std::isfinite(y) && std::trunc(y) == y; }

// fmod keeps the sign, so -3 leaves -1; hence the second fabs.
bool is_odd_integral(double y) { return is_integral(y) && std::fabs(std::fmod(y, 2.0)) == 1.0; }

// x to the integral power n, |n| < 4096, by square-and-multiply in extended
// precision, then stored as a double.
double integral_power(double x, double y, Heard& heard) {
  auto n = static_cast<long>(std::fabs(y));
  long double base = x;
  long double result = 1.0L;
  // For n = 13, binary 1101, the result collects x, x^4 and x^8.
  while (n != 0) {
    if (n & 1) result *= base;
    n >>= 1;
    if (n != 0) base *= base;
  }
  // If the power went beyond the extended range, 1 over infinity gives 0.0 and no trap.
  if (y < 0.0) result = 1.0L / result;
  return heard.stored(result, std::isfinite(x));
}

}  // namespace

double exp_of(double x, Heard& heard) {
  double r = std::exp(x);
  if (std::isinf(r)) return heard.report("exp", "OVERFLOW", kHuge);
  // Drops subnormal results too: exp(-740) is about 4e-322 and becomes 0.0.
  if (r < DBL_MIN) return 0.0;  // UNDERFLOW
  return r;
}

double log_of(double x, Heard& heard) {
  return logarithm("log", x, [](double v) { return std::log(v); }, heard);
}

double log10_of(double x, Heard& heard) {
  return logarithm("log10", x, [](double v) { return std::log10(v); }, heard);
}

double sqrt_of(double x, Heard& heard) {
  if (x < 0.0) return heard.report("sqrt", "DOMAIN", kNaN);
  return std::sqrt(x);
}

double sin_of(double x, Heard&) {
  return circular(x, [](double v) { return std::sin(v); });
}
double cos_of(double x, Heard&) {
  return circular(x, [](double v) { return std::cos(v); });
}
double tan_of(double x, Heard&) {
  return circular(x, [](double v) { return std::tan(v); });
}

double asin_of(double x, Heard& heard) {
  if (x < -1.0 || x > 1.0) return heard.report("asin", "DOMAIN", kNaN);
  return std::asin(x);
}

double atan_of(double x, Heard&) { return std::atan(x); }

double sinh_of(double x, Heard& heard) {
  double r = std::sinh(x);
  // sinh is odd, so -1000 gives -kHuge.
  if (std::isinf(r)) return heard.report("sinh", "OVERFLOW", std::copysign(kHuge, x));
  return r;
}

double cosh_of(double x, Heard& heard) {
  double r = std::cosh(x);
  if (std::isinf(r)) return heard.report("cosh", "OVERFLOW", kHuge);
  return r;
}

double tanh_of(double x, Heard&) { return std::tanh(x); }
double fabs_of(double x, Heard&) { return std::fabs(x); }
double ceil_of(double x, Heard&) { return std::ceil(x); }
double floor_of(double x, Heard&) { return std::floor(x); }

// The special cases run from narrow to wide: a zero base first, so that 0^0 is reported before the
// y == 0 rule can answer 1.0, then the negative base with a fractional exponent, then the two ways
// of computing.
double pow_of(double x, double y, Heard& heard) {
  if (x == 0.0) {
    if (y == 0.0) return heard.report("pow", "DOMAIN", 1.0);
    if (y < 0.0) return heard.report("pow", "DOMAIN", kHuge);
    return 0.0;
  }
  if (y == 0.0) return 1.0;
  // An infinite y is let through to the logarithm path, where it counts as not odd.
  if (x < 0.0 && std::isfinite(y) && !is_integral(y)) return heard.report("pow", "DOMAIN", kNaN);
  // The path decides how overflow shows: 2^2000 multiplies and traps, while 2^5000 goes on below
  // and is reported with a substitute.
  if (is_integral(y) && std::fabs(y) < kIntegralPowerLimit) return integral_power(x, y, heard);
  // Through logarithms: |x| to the y, with the sign of x for an odd y.
  bool negative = x < 0.0 && is_odd_integral(y);
  // An infinite operand is no exception: a result beyond the double range
  // is reported and replaced all the same.
  double r = std::pow(std::fabs(x), y);
  // The power was taken of |x|, so the sign is put back here: (-2)^5001 gives -kHuge.
  if (std::isinf(r)) return heard.report("pow", "OVERFLOW", negative ? -kHuge : kHuge);
  if (r < DBL_MIN) return 0.0;  // UNDERFLOW
  return negative ? -r : r;
}


// This and the wrappers below differ from the X_of routines only in giving Heard a state; `met`
// then stays false and is not read.
double math_exp(CalcState& st, double x) {
  Heard heard{&st};
  return exp_of(x, heard);
}
double math_log(CalcState& st, double x) {
  Heard heard{&st};
  return log_of(x, heard);
}

double math_log10(CalcState& st, double x) {
  Heard heard{&st};
  return log10_of(x, heard);
}

double math_sqrt(CalcState& st, double x) {
  Heard heard{&st};
  return sqrt_of(x, heard);
}

double math_sin(CalcState& st, double x) {
  Heard heard{&st};
  return sin_of(x, heard);
}

double math_cos(CalcState& st, double x) {
  Heard heard{&st};
  return cos_of(x, heard);
}

double math_tan(CalcState& st, double x) {
  Heard heard{&st};
  return tan_of(x, heard);
}

double math_asin(CalcState& st, double x) {
  Heard heard{&st};
  return asin_of(x, heard);
}

double math_atan(CalcState& st, double x) {
  Heard heard{&st};
  return atan_of(x, heard);
}

double math_sinh(CalcState& st, double x) {
  Heard heard{&st};
  return sinh_of(x, heard);
}

double math_cosh(CalcState& st, double x) {
  Heard heard{&st};
  return cosh_of(x, heard);
}

double math_tanh(CalcState& st, double x) {
  Heard heard{&st};
  return tanh_of(x, heard);
}

double math_fabs(CalcState& st, double x) {
  Heard heard{&st};
  return fabs_of(x, heard);
}

double math_ceil(CalcState& st, double x) {
  Heard heard{&st};
  return ceil_of(x, heard);
}

double math_floor(CalcState& st, double x) {
  Heard heard{&st};
  return floor_of(x, heard);
}

double math_pow(CalcState& st, double x, double y) {
  Heard heard{&st};
  return pow_of(x, y, heard);
}

double pow_bare(double x, double y) noexcept {
  // Has to come before the call: pow_of gives 1.0 for a NaN to the 0 and 0.0 for 0 to a NaN, which
  // would hide the operand.
  if (std::isnan(x) || std::isnan(y)) return kNaN;  // a NaN operand traps
  Heard heard{nullptr};
  double v = pow_of(x, y, heard);
  // Discards substitutes: 0^0 yields 1.0 with `met` set, so the caller sees a NaN.
  return heard.met ? kNaN : v;
}

// Needs no Heard, as fmod itself gives a NaN for an infinite l. A zero divisor is answered first,
// with 0.0, even then; -7 and 3 give -1.
double remainder_bare(double l, double r) noexcept {
  if (std::isnan(l) || std::isnan(r)) return kNaN;  // a NaN operand traps
  return remainder_of(l, r);  // a NaN where it traps; never beyond the range
}

}  // namespace zorv
