// The recording of the passes of a loop and their replay (replay.cpp), and
// what the sub-token pipeline (pipeline.cpp) shares with it: the record of one
// call of the driver, the checks of a value and the evaluators kept apart.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/check.h"
#include "driver/control.h"
#include "driver/cursor.h"
#include "driver/format.h"
#include "state/state.h"

namespace zorv {

enum class TokenMode { Normal, Definition, Comment };

// What one call of the driver carries from raw token to raw token.
struct Cycle {
  TokenMode token_mode = TokenMode::Normal;  // how the next raw token is taken
  int open_slot = 0;                         // the macro slot being defined
  ControlCycle control;                      // control state and loop head
};

// The checks of result_value: a value that passes them all (no NaN, no
// refused negative, no unsigned mode) comes back as it is.
inline double checked(CalcState& st, double v) {
  if (st.flags == 0 && !std::isnan(v)) return v;
  return checked_value(st, v);
}

// evaluate_sub_token and sub_token_value for the replay, kept out of the
// sub-token loop where they are inline (pipeline.cpp).
bool evaluate_sub_token_apart(CalcState& st, Cycle& cycle, const SubToken& sub, char* result);
double sub_token_value_apart(CalcState& st, const SubToken& sub, std::uint8_t from);

// The pass being recorded cannot be acted on again: its head is left to the
// sub-token by sub-token road.
inline void stop_recording(CalcState& st) {
  PassTraces& p = *st.cache.passes;
  ZORV_ASSERT(p.recording >= 0 && p.recording < kPassTraces);
  p.traces[p.recording].failed = true;
  p.recording = -1;
  st.cache.recording_pass = false;
}

// Begins the record of a sub-token about to be acted on in the pass being
// recorded, `taken` the state it is taken in; end_record completes it once
// the sub-token has been acted on. (In two halves, so that the sub-token loop
// keeps nothing of it meanwhile.)
void begin_record(CalcState& st, CtlState taken, const SubToken& sub);

// Completes the record begun by begin_record: `prints` as the sub-token gave
// a line, `after` the state it left.
void end_record(CalcState& st, bool prints, CtlState after);

// The repeat test has passed: goes back to the loop head, and with caches on
// acts on a pass recorded from the same head instead, for as long as it runs
// the same way. `prints` as the sub-token before gave a line; the result is
// the same for the last sub-token acted on.
bool repeat_passes(CalcState& st, Cycle& cycle, bool prints, char* result);

}  // namespace zorv
