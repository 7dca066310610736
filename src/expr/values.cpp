/*
 * Stores values through slot numbers and keeps the byte stack that some slots lead to. Assignments
 * to slot 52, or to 105 and up, become pushes. Longs and doubles pass through the single-byte push
 * and pop, which alone check the depth, and pops rebuild the image in reverse order.
 */
#include "expr/values.h"

#include <bit>
#include <cmath>

#include "base/check.h"
#include "base/fatal.h"

namespace zorv {

double assign_slot(CalcState& st, double s, double v) {
  // Comes first because NaN fails every comparison below and would reach the integer casts.
  if (std::isnan(s) || std::isnan(v)) fp_trap(FpKind::Domain);
  // Taken literally a slot below 0 would store outside the variables.
  if (s <= -1.0) fatal(st, Msg::BadExpression);
  // The cast truncates toward zero, so -0.5 gets past the check above and selects slot 0.
  if (s < 52.0) {
    st.reals[static_cast<int>(s)] = v;
  } else if (s == 52.0) {
    push_value_double(st, v);
  } else {
    if (v > 2147483647.0 || v < -2147483648.0) fatal(st, Msg::NotAnInteger);
    auto n = static_cast<std::int32_t>(v);
    double t = s - 53.0;
    if (t < 52.0) {
      st.longs[static_cast<int>(t)] = n;  // 52 < s < 53 truncates to slot 0
    } else {
      push_value_long(st, n);
    }
  }
  // Unconverted: 2.7 sent to an integer slot stores 2 yet returns 2.7.
  return v;
}

void push_value_byte(CalcState& st, std::uint8_t b) {
  ZORV_ASSERT(st.value_depth <= kStackBytes);
  if (st.value_depth == kStackBytes) fatal(st, Msg::ValueStackFull);
  st.values[st.value_depth++] = b;
}

std::uint8_t pop_value_byte(CalcState& st) {
  if (st.value_depth == 0) fatal(st, Msg::ValueStackEmpty);
  return st.values[--st.value_depth];
}

void push_value_long(CalcState& st, std::int32_t n) {
  auto image = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) push_value_byte(st, static_cast<std::uint8_t>(image >> (8 * i)));
}

std::int32_t pop_value_long(CalcState& st) {
  std::uint32_t image = 0;
  // 258 is pushed as 2, 1, 0, 0, so the first byte popped goes to the top bits.
  for (int i = 3; i >= 0; --i) image |= std::uint32_t{pop_value_byte(st)} << (8 * i);
  return static_cast<std::int32_t>(image);
}

void push_value_double(CalcState& st, double v) {
  auto image = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) push_value_byte(st, static_cast<std::uint8_t>(image >> (8 * i)));
}

double pop_value_double(CalcState& st) {
  std::uint64_t image = 0;
  for (int i = 7; i >= 0; --i) image |= std::uint64_t{pop_value_byte(st)} << (8 * i);
  return std::bit_cast<double>(image);
}

}  // namespace zorv
