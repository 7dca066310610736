// The application of one entry by the full rule, shared by the reduction and
// the run of a compiled form: a two-operand operator, a prefix, a postfix
// mark or a function call, with every check and trap of the plain evaluation.
#pragma once

#include <cmath>
#include <cstdint>

#include "expr/fpcheck.h"
#include "expr/functions.h"
#include "expr/mathlib.h"
#include "expr/scanner.h"
#include "expr/values.h"
#include "state/state.h"

namespace zorv {

inline double quotient(double l, double r) {
  check_divisor(l, r);
  return check_result(l / r, l, r);
}

// One two-operand entry, a prefix, a postfix mark or a function call.
[[gnu::always_inline]] inline double apply(CalcState& st, std::uint8_t code, double l, double r) {
  check_operand(l);
  check_operand(r);
  switch (code) {
    case '+':
      return check_result(l + r, l, r);
    case '-':
      return check_result(l - r, l, r);
    case '*':
      return check_result(l * r, l, r);
    case '/':
      return quotient(l, r);
    case '\\':
      return std::floor(quotient(l, r));
    case '%':
      return check_result(remainder_of(l, r), l, r);
    case '^':
      return math_pow(st, l, r);
    case '<':
      return l < r ? 1.0 : 0.0;
    case '>':
      return l > r ? 1.0 : 0.0;
    case kCodeLessEqual:
      return l <= r ? 1.0 : 0.0;
    case kCodeGreaterEqual:
      return l >= r ? 1.0 : 0.0;
    case kCodeEqual:
      return l == r ? 1.0 : 0.0;
    case kCodeNotEqual:
      return l != r ? 1.0 : 0.0;
    case '&':
      return l != 0.0 && r != 0.0 ? 1.0 : 0.0;
    case '|':
      return l != 0.0 || r != 0.0 ? 1.0 : 0.0;
    case '=':
      return assign_slot(st, l, r);
    default:
      return call_function(st, code, r);  // raises for a code that is no function
  }
}

// The conditional's value; the branch not taken is dropped unused.
inline double choose(double test, double yes, double no) {
  check_operand(test);
  return test != 0.0 ? yes : no;
}

}  // namespace zorv
