// Result text of a double: the C conversion "%.15g" (15 significant digits,
// trailing zeros dropped, exponent form below 1e-4 and from 1e15 on), with
// "+INF" and "-INF" for the infinities.
#pragma once

namespace zorv {

constexpr int kNumberRoom = 24;  // the longest text, its NUL included

// Writes the text of a finite or infinite v at dest (room for kNumberRoom
// bytes); returns the end of the text, where no NUL is written.
char* format_number(char* dest, double v);

}  // namespace zorv
