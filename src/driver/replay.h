// The driver's side of the loop passes: the record of one call of the
// driver, the evaluators the replay takes apart from the sub-token loop,
// and the repeat of a loop, which acts on recorded passes (loop/run_pass.h)
// with the driver's control words as their host.
#pragma once

#include <cstdint>

#include "driver/control.h"
#include "loop/rows.h"
#include "state/state.h"

namespace zorv {

enum class TokenMode { Normal, Definition, Comment };

// What one call of the driver carries from raw token to raw token.
struct Cycle {
  TokenMode token_mode = TokenMode::Normal;  // how the next raw token is taken
  int open_slot = 0;                         // the macro slot being defined
  std::uint8_t comment_phase = 0;            // the input phase of the comment's opening
  std::uint32_t comment_line = 0;            // and its line (warned of if it stays open)
  ControlCycle control;                      // control state and loop head
};

// evaluate_sub_token and sub_token_value for the replay, kept out of the
// sub-token loop where they are inline (pipeline.cpp).
bool evaluate_sub_token_apart(CalcState& st, Cycle& cycle, const SubToken& sub, char* result);
double sub_token_value_apart(CalcState& st, const SubToken& sub, std::uint8_t from);

// The repeat test has passed: goes back to the loop head, and with caches on
// acts on a pass recorded from the same head instead, for as long as it runs
// the same way. `prints` as the sub-token before gave a line; the result is
// the same for the last sub-token acted on.
bool repeat_passes(CalcState& st, Cycle& cycle, bool prints, char* result);

}  // namespace zorv
