// The run after a report it goes on from: what the input was doing at the
// error is ended, and what the run has computed and defined is kept.
#pragma once

#include "state/state.h"

namespace zorv {

// Ends what the input was doing: every open block, loop and condition is
// closed (the control stack emptied, nothing skipped, cond and loop_cond
// clear as at the start), the rest of the current text is dropped, a pass
// being recorded stops, the loop engine's tape goes (and with it every
// recorded pass that points into it), and the reader goes on at the next
// line of its input (skip_to_next_line). A comment or a definition under way
// ends with the driver's call the error left, whose token mode that was.
// Kept: the real and integer variables, the macros (a definition cut short
// keeps what it had), the value stack, the flags, the warnings given, the
// compiled forms (whose rows are read only through a current text) and the
// loop file on standard input, which goes on recording.
// Raises "ファイルが読めません。" when the rest of the line cannot be read.
void recover_after_report(CalcState& st);

}  // namespace zorv
