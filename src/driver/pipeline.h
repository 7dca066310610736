// The token pipeline: pulls raw tokens, keeps the comment and definition
// modes, expands and cuts tokens into sub-tokens, runs the control words and
// evaluates the rest, and formats the results.
#pragma once

#include "state/state.h"

namespace zorv {

// Fills `result` (at least 24 bytes) with the next line to print, without a
// line end; or sets st.finished when the input is exhausted.
void next_result(CalcState& st, char* result);

}  // namespace zorv
