// The loop engine: made at the first loop head of a run with caches on, with
// the pool of compiled forms and the rows of the expansion buffer's text. Its
// record, and the rule of what keeps each kept thing current, are kept.h's.
#pragma once

#include "loop/kept.h"
#include "loop/pass.h"
#include "loop/tape.h"
#include "state/state.h"

namespace zorv {

// The loop engine of a run with caches on, made at the first call; null
// when its memory cannot be had (the run then keeps nothing).
LoopEngine* loop_engine(CalcState& st);

// The pool of compiled forms, made at the first call; null when its memory
// cannot be had (texts are then evaluated afresh each time).
ProgramPool* program_pool(CalcState& st);

// ---- Rows -----------------------------------------------------------------

// Writes the rows of the sub-tokens of the expansion buffer's text, under a
// new stamp, and makes them the current text's: it may now be taken again
// (from a loop head on, or kept in the tape).
void write_rows(CalcState& st);

}  // namespace zorv
