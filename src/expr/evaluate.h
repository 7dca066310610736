// Expression evaluation: scan one sub-token into the state's item list,
// reduce it by priority, and return its value; or do the same while writing
// the text's compiled form, and run a compiled form.
#pragma once

#include "state/state.h"

namespace zorv {

// The value of a NUL-terminated expression text. Every error ends the run
// (a catalogue report, or a floating-point trap).
double evaluate(CalcState& st, const char* text);

// evaluate, which also writes the compiled form of the text into `program`.
// True in `compiled` when the form is whole and may be run in its place.
double evaluate_compiling(CalcState& st, const char* text, Program& program, bool& compiled);

// The value of a compiled text, with the reports its plain evaluation gives,
// in the same order.
double run_compiled(CalcState& st, Program& program);

}  // namespace zorv
