// Macros: definitions collected into the 52 slots, and the expansion of
// macro calls in the expansion buffer.
#pragma once

#include <cstddef>

#include "state/state.h"

namespace zorv {

// Starts a definition from a header token ("#" then a letter and an optional
// count); empties the slot's text and sets its count. Returns the slot.
int begin_definition(CalcState& st, const char* header);

// Appends a body token to the open slot's text, after one space unless the
// text is still empty.
void add_body_token(CalcState& st, int slot, const char* token);

// Appends a NUL-terminated piece to a slot's text, growing its block by the
// needed size plus 100 when it does not fit.
void append_macro_text(CalcState& st, int slot, const char* piece);

// Expands every macro call in the NUL-terminated text of st.expansion, in place.
void expand_macros(CalcState& st);

}  // namespace zorv
