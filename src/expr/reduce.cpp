#include "expr/reduce.h"

#include <cmath>

#include "expr/fpcheck.h"
#include "expr/functions.h"
#include "expr/mathlib.h"
#include "expr/values.h"
#include "shell/fatal.h"

namespace zorv {
namespace {

double quotient(double l, double r) {
  check_divisor(l, r);
  return check_result(l / r, l, r);
}

// One two-operand entry, a prefix, a postfix mark or a function call.
double apply(CalcState& st, std::uint8_t code, double l, double r) {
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
      return r == 0.0 ? 0.0 : check_result(std::fmod(l, r), l, r);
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

// The highest priority below `level` left in the list, or 0.
int next_level(const ItemList& items, int level) {
  int next = 0;
  for (int k = 0; k < items.count; ++k) {
    int p = items.prios[k];
    if (p < level && p > next) next = p;
  }
  return next;
}

}  // namespace

int pick_item(const ItemList& items, int level) {
  if (level % 8 == 0) {
    for (int k = items.count - 1; k >= 0; --k) {
      if (items.prios[k] == level) return k;
    }
  } else {
    for (int k = 0; k < items.count; ++k) {
      if (items.prios[k] == level) return k;
    }
  }
  return -1;
}

double reduce_items(CalcState& st, ItemList& items, int max_prio) {
  double* cells = items.operands;
  int level = max_prio;
  while (level != 0) {
    int k = pick_item(items, level);
    if (k < 0) {
      // No entry has this priority; the levels between hold none either.
      level = next_level(items, level);
      continue;
    }
    std::uint8_t code = items.ops[k];
    int step = 1;
    double result;
    if (code == '?') {
      if (k + 1 >= items.count || items.ops[k + 1] != ':') fatal(st, Msg::QuestionPosition);
      check_operand(cells[k]);  // the test; the branch not taken is dropped unused
      result = cells[k] != 0.0 ? cells[k + 1] : cells[k + 2];
      step = 2;
    } else if (code == ':') {
      fatal(st, Msg::ColonPosition);
    } else {
      result = apply(st, code, cells[k], cells[k + 1]);
    }
    cells[k] = result;

    int count = items.count;
    for (int s = k; s < count - step; ++s) {
      items.prios[s] = items.prios[s + step];
      items.ops[s] = items.ops[s + step];
      cells[s + 1] = cells[s + 1 + step];
    }
    items.prios[count - 1] = 0;
    items.prios[count - step] = 0;
    items.count = count - step;
  }
  return cells[0];
}

}  // namespace zorv
