// The loop engine: made at the first loop head of a run with caches on, with
// the pool of compiled forms and the rows of the expansion buffer's text. Its
// record, and the rule of what keeps each kept thing current, are kept.h's.
#pragma once

#include <cstdint>
#include <string_view>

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

// The expansion buffer's text, just made for the current raw token, which
// the tape holds: its rows are written and it is kept in the token's entry,
// the kept copy becoming the current text. Without room for it the tape is
// dropped where the run stands, and the text stays in the expansion buffer.
void keep_expansion(CalcState& st);

// While a recorded pass is dispatched (run_pass.h), the line and the
// sub-token of its operation that may call the math library, and true;
// else false.
bool place_of_running_op(const CalcState& st, std::uint32_t& line, std::string_view& text);

// Evaluates `text`, the text of a row from `from` on, while compiling it
// into the pool, and has the row name the form when it compiled; the value
// is left unchecked in `value`. False, with nothing evaluated, when the pool
// has no room or no memory.
bool compile_row(CalcState& st, Row& row, const char* text, std::uint8_t from, double& value);

}  // namespace zorv
