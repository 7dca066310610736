// Macros: definitions collected into the 52 slots of the state, and the
// expansion of macro calls in the expansion buffer. Every failure ends the run
// through fatal() with an empty detail. Every change of a macro text counts
// up st.macro_generation, which retires the expansions kept from before it.
#pragma once

#include "state/state.h"

namespace zorv {

// Starts a definition from a header token ('#', a letter, an optional count
// read like atoi); empties the slot's text, keeping its block, sets its count
// and returns the slot. Raises "文字変数の宣言が不適当です" when the byte after
// the '#' is no ASCII letter, "引数の数の指定が大きすぎます。" for a count
// outside 0 to 20.
int begin_definition(CalcState& st, const char* header);

// Appends a body token to the open slot's text, after one space unless the
// text is still empty.
void add_body_token(CalcState& st, int slot, const char* token);

// Appends a NUL-terminated piece to a slot's text; when it does not fit, the
// block grows to the needed size plus 100 ("メモリが足りません。" if it cannot).
void append_macro_text(CalcState& st, int slot, const char* piece);

// Expands every macro call in the NUL-terminated text of st.expansion, of
// length len, in place, leftmost call first and searching again from the
// start after each; returns the length of the expanded text.
// Raises the argument-list messages, "マクロが長すぎます" for a body of 4096
// bytes or more, "マクロが長すぎます。" when a text would pass 4095 bytes, and
// "マクロの展開が終わりません。" after 65,536 replacements within one call.
std::size_t expand_macros(CalcState& st, std::size_t len);

// expand_macros for a watched run: each call watched (state/watch.h) gets a
// line with its arguments and expansion, nested calls indented.
std::size_t expand_macros_watched(CalcState& st, std::size_t len);

// Replacements one expand_macros call may make before it gives up.
constexpr long kMaxReplacements = 65536;

}  // namespace zorv
