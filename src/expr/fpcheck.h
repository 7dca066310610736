// Explicit checks for the floating-point exceptions that end a run: a NaN
// that is used, an invalid operation, a finite nonzero divided by zero and a
// finite result beyond the double range. Underflow never traps.
#pragma once

#include <cmath>

#include "base/fatal.h"

namespace zorv {

// A NaN operand is an invalid operation as soon as anything uses it.
inline void check_operand(double x) {
  if (std::isnan(x)) fp_trap(FpKind::Domain);
}

// The divisor check before l / r: 0 / 0 is invalid, a finite nonzero over 0
// divides by zero; an infinity over 0 stays infinite.
inline void check_divisor(double l, double r) {
  if (r != 0.0) return;
  if (l == 0.0) fp_trap(FpKind::Domain);
  if (std::isfinite(l)) fp_trap(FpKind::DivideByZero);
}

// The result of an operation on non-NaN operands l and r: a NaN means the
// operation was invalid; an infinity from finite operands is an overflow.
inline double check_result(double result, double l, double r) {
  if (std::isnan(result)) fp_trap(FpKind::Domain);
  if (std::isinf(result) && std::isfinite(l) && std::isfinite(r)) fp_trap(FpKind::Overflow);
  return result;
}

// An extended result stored as a double: beyond the double range from a
// finite computation is an overflow.
inline double store_extended(long double x, bool finite_inputs) {
  auto d = static_cast<double>(x);
  if (std::isinf(d) && finite_inputs) fp_trap(FpKind::Overflow);
  return d;
}

}  // namespace zorv
