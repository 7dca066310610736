// Expression evaluation: scan one sub-token into an item list, reduce it by
// priority, and return its value.
#pragma once

#include "state/state.h"

namespace zorv {

// The value of a NUL-terminated expression text. Every error ends the run
// (a catalogue report, or a floating-point trap).
double evaluate(CalcState& st, const char* text);

}  // namespace zorv
