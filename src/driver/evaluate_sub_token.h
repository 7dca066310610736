// The value of a sub-token and the line it gives, for the pipeline's
// sub-token loop and for a recorded pass that takes a sub-token apart: from
// its compiled form when its row names one, else evaluated (and compiled at
// its second evaluation from the same place of a kept text, or at its first
// in a pass being recorded).
#pragma once

#include <cstdint>

#include "driver/control.h"
#include "driver/format.h"
#include "driver/watch.h"
#include "expr/evaluate.h"
#include "expr/run_compiled.h"
#include "loop/engine.h"
#include "loop/rows.h"
#include "state/state.h"

namespace zorv {

inline bool is_prefix(char c) { return c == '!' || c == ':' || c == ';'; }

// sub_token_value for a text that has a row and no compiled form yet, and
// has been evaluated before: compiled at its second evaluation from the same
// place of a kept text.
double value_compiling(CalcState& st, const SubToken& sub, std::uint8_t from);

// The value of the sub-token's text from `from` on, as result_value gives it;
// run from its compiled form when it has one.
[[gnu::always_inline]] inline double sub_token_value(CalcState& st, const SubToken& sub,
                                                     std::uint8_t from) {
  Row* row = sub.row;
  if (!row) return result_value(st, sub.text + from);
  if (Program* p = compiled_form(st, *row, from)) return checked(st, run_compiled_inline(st, *p));
  // (A pass being recorded takes its forms compiled at once: a path
  // recorded at the first pass that goes its way can then run as machine code.)
  if (row->uses == 0 && !st.recording_pass) {
    row->uses = 1;
    return result_value(st, sub.text + from);
  }
  return value_compiling(st, sub, from);
}

// Evaluates a sub-token; true when its result is a line to print.
template <bool Watched = false>
[[gnu::always_inline]] inline bool evaluate_sub_token(CalcState& st, Control& control,
                                                      const SubToken& sub, char* result) {
  if (role_of(control.ctl_state) == Role::Condition) {
    // A condition holds when its result text reads back as a number other
    // than 0; nothing is printed for it.
    double value = sub_token_value(st, sub, 0);
    if constexpr (Watched) watch_condition(st, control, sub.text, value);
    bool holds = value != 0.0;
    st.cond = st.loop_cond = holds;
    return false;
  }
  char prefix = sub.text[0];
  if (!is_prefix(prefix)) {
    write_result(st, result, sub_token_value(st, sub, 0));
    if constexpr (Watched) watch_value(st, sub.text, result, true);
    return true;
  }
  // The negative-result check is off for a prefixed sub-token and gets its
  // earlier setting back afterwards. A "!" line is never printed, so its
  // number is not written out.
  double value = allowing_negatives(st, [&] { return sub_token_value(st, sub, 1); });
  if (prefix == '!') {
    if constexpr (Watched) {
      char number[kNumberRoom + 1];
      *format_number(number, value) = '\0';
      watch_value(st, sub.text, number, false);
    }
    return false;
  }
  result[0] = prefix;
  write_result(st, result + 1, value);
  if constexpr (Watched) watch_value(st, sub.text, result, true);
  return true;
}

// evaluate_sub_token and sub_token_value for the repeat of a recorded pass,
// kept out of the sub-token loop where they are inline.
bool evaluate_sub_token_apart(CalcState& st, Control& control, const SubToken& sub, char* result);
double sub_token_value_apart(CalcState& st, const SubToken& sub, std::uint8_t from);

}  // namespace zorv
