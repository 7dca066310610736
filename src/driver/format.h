// Result text of a double: the C conversion "%.15g" (15 significant digits,
// trailing zeros dropped, exponent form below 1e-4 and from 1e15 on), with
// "+INF" and "-INF" for the infinities; and the result of an expression.
#pragma once

#include "expr/evaluate.h"
#include "state/state.h"

namespace zorv {

constexpr int kNumberRoom = 24;  // the longest text, its NUL included

// Writes the text of a finite or infinite v at dest (room for kNumberRoom
// bytes); returns the end of the text, where no NUL is written.
char* format_number(char* dest, double v);

// Evaluates an expression and writes its result text, NUL-terminated, at dest.
// Raises "演算の結果がマイナスです" for a negative result when flags bit 1 is set.
void format_result(CalcState& st, char* dest, const char* text);

// The two halves of format_result. result_value evaluates and checks, and
// returns the number that the result text reads back as (in unsigned mode the
// unsigned 32-bit value); write_result writes the text of such a number.
double result_value(CalcState& st, const char* text);
void write_result(const CalcState& st, char* dest, double value);

}  // namespace zorv
