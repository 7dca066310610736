// The 16 built-in functions: a constant table sorted by name, the lookup by
// name and the call by index (a function's index is its row in the table).
#pragma once

#include <cstdint>

#include "state/state.h"

namespace zorv {

constexpr int kFunctionCount = 16;

// The index of each function: its row in the table.
enum class FunctionIndex : std::uint8_t {
  Asin, Atan, Ceil, Cos, Cosh, Exp, Fabs, Floor, Log, Log10, Pow10, Sin, Sinh, Sqrt, Tan, Tanh,
};

// One row of the built-in function table.
struct FunctionEntry {
  const char* name;                             // lower case, as written between brackets
  double (*routine)(CalcState& st, double x);  // the function, with its reports
  double (*bare)(double x) noexcept;            // the same for the machine code: its value,
                                                // or a NaN where it reports, traps or gives
                                                // one (mathlib.h `bare`)
};

// The table, sorted by name.
extern const FunctionEntry kFunctionTable[kFunctionCount];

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
