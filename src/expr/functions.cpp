// Placeholder until the expression subsystem lands.
#include "expr/functions.h"

#include "shell/fatal.h"

namespace zorv {
void install_functions(CalcState&) {}
int lookup_function(const CalcState& st, const char*) { fatal(st, Msg::UnknownFunction); }
double call_function(CalcState& st, int, double) { fatal(st, Msg::ProgramError); }
}  // namespace zorv
