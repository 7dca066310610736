#include "expr/evaluate.h"

#include <cmath>
#include <cstdint>

#include "base/fatal.h"
#include "expr/fpcheck.h"
#include "expr/reduce.h"
#include "expr/scanner.h"

namespace zorv {
namespace {

// Truncation toward zero to 64 bits; a value beyond that range gives the
// integer indefinite value, whose low 32 bits are 0.
std::uint32_t low_32_bits(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v > -kLimit && v < kLimit)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

}  // namespace

double evaluate(CalcState& st, const char* text) {
  // The scan writes each cell as it reaches it, so nothing is cleared here.
  int max_prio = scan_expression(st, text, st.items);
  return reduce_items(st, st.items, max_prio);
}

double evaluate_compiling(CalcState& st, const char* text, Program& program, bool& compiled) {
  program = Program{};
  FormBuilder builder;
  builder.program = &program;
  int max_prio = scan_expression(st, text, st.items, &builder);
  double value = reduce_items(st, st.items, max_prio, &builder);
  compiled = builder.ok;
  return value;
}

double checked_value(CalcState& st, double v) {
  if (std::isnan(v)) fp_trap(FpKind::Domain);  // the ordered test of the sign
  if (v < 0 && (st.flags & kRefuseNegatives)) fatal(st, Msg::NegativeResult);
  return (st.flags & kUnsignedResults) ? low_32_bits(v) : v;
}

}  // namespace zorv
