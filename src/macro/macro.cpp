// Placeholder until the macro subsystem lands.
#include "macro/macro.h"

namespace zorv {
int begin_definition(CalcState&, const char*) { return 0; }
void add_body_token(CalcState&, int, const char*) {}
void append_macro_text(CalcState&, int, const char*) {}
void expand_macros(CalcState&) {}
}  // namespace zorv
