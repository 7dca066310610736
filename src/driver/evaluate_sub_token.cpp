#include "driver/evaluate_sub_token.h"

#include "driver/format.h"
#include "expr/evaluate.h"
#include "loop/engine.h"

namespace zorv {

[[gnu::noinline]] double value_compiling(CalcState& st, const SubToken& sub, std::uint8_t from) {
  const char* text = sub.text + from;
  Row* row = sub.row;
  if (row->uses == 2) return result_value(st, text);
  row->uses = 2;
  double v = 0;
  if (!compile_row(st, *row, text, from, v)) return result_value(st, text);
  return checked_value(st, v);
}

[[gnu::noinline]] bool evaluate_sub_token_apart(CalcState& st, Control& control,
                                                const SubToken& sub, char* result) {
  return evaluate_sub_token(st, control, sub, result);
}

[[gnu::noinline]] double sub_token_value_apart(CalcState& st, const SubToken& sub,
                                               std::uint8_t from) {
  return sub_token_value(st, sub, from);
}

}  // namespace zorv
