// The math layer behind the built-in functions and the power operator '^'.
// Each routine checks its argument itself; on an error it writes the report
// "NAME: KIND error\n" to standard error (DOMAIN, SING, OVERFLOW) or stays
// silent (UNDERFLOW, TLOSS), and returns the substitute of its error case.
#pragma once

#include "state/state.h"

namespace zorv {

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

}  // namespace zorv
