// Where a report stands, for a person to find it: the location line (the
// input and the line of the token the run was at, or that none has been read
// yet) and the token line (the sub-token, or the raw token, the report is
// about, as it was read), each ending in LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "state/state.h"

namespace zorv {

// Appends the location line and the token line of a report made now.
void append_location(const CalcState& st, std::string& report);

// The same for the end at a raw token of 101 bytes, whose first 100 bytes
// the reader holds.
void append_location_of_long_token(const CalcState& st, std::string& report);

// The location line alone, of line `line` of the input of phase `phase`
// (0 the default file, 1 the data input).
void append_line_of_input(const CalcState& st, std::uint8_t phase, std::uint32_t line,
                          std::string& report);

// Where the raw token the run is at was read, in short: the input's name
// (standard input by its catalogue name), ':' and the line.
void append_place(const CalcState& st, std::string& line);

// The line of the raw token the run is at: the line it was read from, also
// when it is taken again from the loop engine's tape.
std::uint32_t line_of_current_token(const CalcState& st);

}  // namespace zorv
