// The statement driver: pulls raw tokens, keeps the comment and definition
// modes, expands and cuts tokens into sub-tokens, runs the control words and
// evaluates the rest, and formats the results.
#pragma once

#include "state/state.h"

namespace zorv {

// Fills `result` (at least 24 bytes) with the next line to print, without a
// line end; or sets st.finished when the input is exhausted.
void next_result(CalcState& st, char* result);

// Evaluates an expression and writes its result text, NUL-terminated, at dest.
// Raises "演算の結果がマイナスです" for a negative result when flags bit 1 is set.
void format_result(CalcState& st, char* dest, const char* text);

// The two halves of format_result. result_value evaluates and checks, and
// returns the number that the result text reads back as (in unsigned mode the
// unsigned 32-bit value); write_result writes the text of such a number.
double result_value(CalcState& st, const char* text);
void write_result(const CalcState& st, char* dest, double value);

}  // namespace zorv
