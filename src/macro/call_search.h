// Finding macro calls: whether a letter of an expanded text is a macro call,
// a plain variable, a digit of a '$' number or part of a bracketed function
// name is decided by the bytes next to it.
#pragma once

#include <cstddef>
#include <string_view>

#include "macro/text_edit.h"

namespace zorv {

// The bytes that may stand before a plain variable.
inline constexpr std::string_view variable_lead_chars = "+-*/%\\^><&|?:= (;!]";
// The bytes that may stand after a plain variable.
inline constexpr std::string_view variable_trail_chars = "+-*/%\\^><&|?:= )!.:#&'";
// The bytes that end a macro argument: comma, half-width ideographic comma, ')'.
inline constexpr std::string_view argument_separators = ",\xA4)";

// The position of the first letter of text that is a macro call, or kNoPosition.
// With `from`, the search begins there instead of at 0; that gives the same
// answer when every letter before `from` is no call and the byte before
// `from` is neither a letter nor a digit (see resume_point).
std::size_t find_macro_call(const char* text, std::size_t from = 0);

// The same, for a text whose length is known: the bytes between letters are
// then skipped eight at a time.
std::size_t find_macro_call(const char* text, std::size_t from, std::size_t len);

// Where the search may begin again after the call found at pos was replaced
// (only bytes from pos on changed): the start of the run of letters and
// digits that ends right before pos, whose letters the new bytes may change.
std::size_t resume_point(const char* text, std::size_t pos);

// For the letter at pos: the length from '[' to ']' inclusive of the bracketed
// name of letters and digits around it, or 0 when it lies in none.
std::size_t bracket_name_length(const char* text, std::size_t pos);

// The letter at pos stands at the start or after a lead byte, and at the end
// or before a trail byte.
bool is_plain_variable(const char* text, std::size_t pos);

// The letter at pos is a hex digit letter continuing a '$' number, and no '('
// or '~' follows it.
bool is_dollar_digit(const char* text, std::size_t pos);

}  // namespace zorv
