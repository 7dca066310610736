// The 16 built-in functions: the table in its stored order, its sort at
// construction, the lookup by name and the call by index.
#pragma once

#include "state/state.h"

namespace zorv {

// Copies the table into the state, sorts it by name and numbers its rows.
void install_functions(CalcState& st);

// The index of the named function (lower case, 0 to 6 characters); raises
// "この関数は定義されていません。" for a name not in the table.
int lookup_function(const CalcState& st, const char* name);

// The function with that index applied to x; raises "プログラムエラーです。"
// for a code outside 0 to 15.
double call_function(CalcState& st, int code, double x);

// 10 to the power of x truncated to its low 16 bits as a signed number n:
// 0.0 below -4932, +INF above 4932, otherwise computed in extended precision
// and stored as a double, which traps "Overflow" for n from 309 on.
double pow10_entry(CalcState& st, double x);

}  // namespace zorv
