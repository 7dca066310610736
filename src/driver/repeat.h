// The driver's side of the loop passes: the repeat of a loop, which acts on
// recorded passes (loop/run_pass.h) with the driver's control words, its
// evaluation of a sub-token and its cursor as their host.
#pragma once

#include <cstdint>

#include "driver/control.h"
#include "state/state.h"

namespace zorv {

// The repeat test has passed: goes back to the loop head, and with caches on
// acts on a pass recorded from the same head instead, for as long as it runs
// the same way. `prints` as the sub-token before gave a line; the result is
// the same for the last sub-token acted on.
bool repeat_passes(CalcState& st, Control& control, bool prints, char* result);

}  // namespace zorv
