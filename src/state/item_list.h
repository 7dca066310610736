// The item list of one expression: the flat list of operand cells and
// prioritised operator entries that the scan fills and the reduction reads.
// The state owns the one list of a run, sized for the longest sub-token.
#pragma once

#include <cstdint>

#include "state/limits.h"

namespace zorv {

// Room for the longest sub-token: every entry takes at least one character
// of the text, so 4095 characters give at most 4095 entries and 4096 cells,
// and the priority 0 after the last entry needs one row more.
constexpr int kItemCapacity = static_cast<int>(kExpansionSize) + 1;

// Entry k combines cell k (left) with cell k+1 (right); prios[count] is 0.
// Only the cells and entries the scan reaches are written.
struct ItemList {
  double operands[kItemCapacity];   // operand cells; cell 0 ends up holding the value
  std::uint8_t ops[kItemCapacity];  // an operator character, a stored code, or a function index
  int prios[kItemCapacity];         // each entry's priority, 0 after the last one
  int count;                        // entries in the list
};

}  // namespace zorv
