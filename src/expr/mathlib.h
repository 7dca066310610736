// The math layer behind the built-in functions and the power operator '^'.
// Each routine checks its argument itself; on an error it writes the report
// "NAME: KIND error\n" to standard error (DOMAIN, SING, OVERFLOW) or stays
// silent (UNDERFLOW, TLOSS), and returns the substitute of its error case.
// Each is written once, as X_of, for two hearers: the plain evaluation
// (math_X: reports written, traps raised) and the machine code of loops
// (bare: a NaN wherever anything besides the value is met).
#pragma once

#include <cmath>
#include <limits>

#include "base/fatal.h"
#include "state/state.h"

namespace zorv {

// Who hears what a routine meets besides its value. With a state, reports
// are written and traps end the run; without one, `met` only notes them and
// the routine goes on to a value that nobody takes.
struct Heard {
  CalcState* st;     // where reports go; null: nowhere (the machine code's)
  bool met = false;  // without a state: a report or a trap was met

  // "NAME: KIND error", then the substitute.
  double report(const char* name, const char* kind, double substitute);
  // A floating-point trap: the run ends (with a state), else a NaN.
  double trap(FpKind kind);
  // An extended result stored as a double: beyond the double range from a
  // finite computation traps "Overflow".
  double stored(long double x, bool finite_inputs);
};

// e to the x; OVERFLOW gives 1.7976931348623157e+308, a result below the
// normal range gives 0.0 silently.
double math_exp(CalcState& st, double x);
// Natural and decimal logarithms; 0 is SING (-1.797...e+308), x < 0 DOMAIN
// (NaN), +INF OVERFLOW (1.797...e+308).
double math_log(CalcState& st, double x);
double math_log10(CalcState& st, double x);
// Square root; x < 0 is DOMAIN (NaN).
double math_sqrt(CalcState& st, double x);
// Circular functions; a magnitude of 2^53 or more loses all significance
// (TLOSS: NaN, no report).
double math_sin(CalcState& st, double x);
double math_cos(CalcState& st, double x);
double math_tan(CalcState& st, double x);
// Arc sine; |x| > 1 is DOMAIN (NaN).
double math_asin(CalcState& st, double x);
double math_atan(CalcState& st, double x);
// Hyperbolic functions; an infinite result is OVERFLOW (1.797...e+308, with
// the sign of x for sinh).
double math_sinh(CalcState& st, double x);
double math_cosh(CalcState& st, double x);
double math_tanh(CalcState& st, double x);
double math_fabs(CalcState& st, double x);
double math_ceil(CalcState& st, double x);
double math_floor(CalcState& st, double x);

// x to the y under the name "pow". 0^0 and 0^-y are DOMAIN (1.0 and
// 1.797...e+308), a negative x with a non-integral y is DOMAIN (NaN). An
// integral y below 4096 in magnitude multiplies in extended precision and
// traps "Overflow" beyond the double range; any other y goes through
// logarithms, with OVERFLOW (+-1.797...e+308, infinite operands included)
// and UNDERFLOW (0.0).
double math_pow(CalcState& st, double x, double y);

// The same routines, each telling `heard` what it meets.
double exp_of(double x, Heard& heard);
double log_of(double x, Heard& heard);
double log10_of(double x, Heard& heard);
double sqrt_of(double x, Heard& heard);
double sin_of(double x, Heard& heard);
double cos_of(double x, Heard& heard);
double tan_of(double x, Heard& heard);
double asin_of(double x, Heard& heard);
double atan_of(double x, Heard& heard);
double sinh_of(double x, Heard& heard);
double cosh_of(double x, Heard& heard);
double tanh_of(double x, Heard& heard);
double fabs_of(double x, Heard& heard);
double ceil_of(double x, Heard& heard);
double floor_of(double x, Heard& heard);
double pow_of(double x, double y, Heard& heard);

// A routine as the machine code calls it: its value where the plain
// evaluation takes it with no report, no trap and no NaN (an operand that is
// a NaN traps there); else a NaN, and nothing written or changed.
template <double (*routine)(double, Heard&)>
double bare(double x) noexcept {
  if (std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  Heard heard{nullptr};
  double v = routine(x, heard);
  return heard.met ? std::numeric_limits<double>::quiet_NaN() : v;
}

// x to the y as `bare` gives a routine.
double pow_bare(double x, double y) noexcept;

// The remainder '%': the library's, with the sign of l; 0.0 for a zero divisor.
inline double remainder_of(double l, double r) { return r == 0.0 ? 0.0 : std::fmod(l, r); }

// The remainder as `bare` gives a routine (a NaN where it traps: an infinite l).
double remainder_bare(double l, double r) noexcept;

}  // namespace zorv
