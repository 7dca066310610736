// Warnings on request (ZORV_WARN=1, --warn): input that is valid but almost
// always a mistake gets a line on standard error with where it stands; the
// run goes on unchanged. A line gets at most one warning of each kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/state.h"

namespace zorv {

// Warns of `warning` (one of the Msg::Warn... entries) at the token the run is at.
void warn(CalcState& st, Msg warning);

// Warns of `warning` at line `line` of the input of phase `phase`.
void warn_at(CalcState& st, Msg warning, std::uint8_t phase, std::uint32_t line);

// Warns of the call of a macro never defined at text[pos], a letter right
// beside a value or a letter: a value after a value, or, where a built-in
// function's name stands there as a call ("sqrt(2)"), how a function is
// written. The two share their once-a-line, so that the name's other
// letters, gone in turn, warn no more.
void warn_undefined_call(CalcState& st, const char* text, std::size_t pos);

}  // namespace zorv
