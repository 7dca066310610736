// Placeholder until the expression subsystem lands: numbers only.
#include "expr/evaluate.h"

#include <cstdlib>

namespace zorv {
double evaluate(CalcState&, const char* text) { return std::strtod(text, nullptr); }
}  // namespace zorv
