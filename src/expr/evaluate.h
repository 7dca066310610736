// Expression evaluation: scan one sub-token into the state's item list,
// reduce it by priority, and return its value; or do the same while writing
// the text's compiled form (run it with run_compiled.h); and the checks of
// a result value.
#pragma once

#include <cmath>
#include <cstdint>

#include "expr/program.h"
#include "state/state.h"

namespace zorv {

// The value of a NUL-terminated expression text. Every error ends the run
// (a catalogue report, or a floating-point trap).
double evaluate(CalcState& st, const char* text);

// evaluate, which also writes the compiled form of the text into `program`.
// True in `compiled` when the form is whole and may be run in its place.
double evaluate_compiling(CalcState& st, const char* text, Program& program, bool& compiled);

// The checks of an expression's result: a NaN traps as an invalid
// operation, a negative value raises "演算の結果がマイナスです" under
// kRefuseNegatives, and under kUnsignedResults the value becomes the number
// its low 32 bits read as unsigned.
double checked_value(CalcState& st, double v);

// checked_value for the hot paths: a value that passes every check (no NaN,
// no flag set) comes back as it is.
inline double checked(CalcState& st, double v) {
  if (st.flags == 0 && !std::isnan(v)) return v;
  return checked_value(st, v);
}

// Runs `value` (a callable giving a double) with kRefuseNegatives cleared,
// then gives the flag its earlier setting back: the value of a prefixed
// sub-token is never refused for its sign.
template <class F>
[[gnu::always_inline]] inline double allowing_negatives(CalcState& st, F&& value) {
  std::uint8_t refuse = st.flags & kRefuseNegatives;
  st.flags = static_cast<std::uint8_t>(st.flags & ~kRefuseNegatives);
  double v = value();
  st.flags = static_cast<std::uint8_t>(st.flags | refuse);
  return v;
}

}  // namespace zorv
