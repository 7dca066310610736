// The scan of one expression text into a flat item list: operand cells and
// operator entries with their priorities, read left to right in one pass.
// Variables are read and the value stack popped as the scan meets them.
#pragma once

#include <cstdint>

#include "state/state.h"

namespace zorv {

// Room for the longest sub-token: every entry takes at least one character
// of the text, so 4095 characters give at most 4095 entries and 4096 cells,
// and the priority 0 after the last entry needs one row more.
constexpr int kItemCapacity = static_cast<int>(kExpansionSize) + 1;

// Entry k combines cell k (left) with cell k+1 (right); prios[count] is 0.
// Only the cells and entries the scan reaches are written.
struct ItemList {
  double operands[kItemCapacity];
  std::uint8_t ops[kItemCapacity];  // an operator character, a stored code, or a function index
  int prios[kItemCapacity];
  int count;
};

// Stored codes of the two-character comparisons.
constexpr std::uint8_t kCodeLessEqual = '{';
constexpr std::uint8_t kCodeGreaterEqual = '}';
constexpr std::uint8_t kCodeEqual = 'e';
constexpr std::uint8_t kCodeNotEqual = 'n';

// Fills `items` from the NUL-terminated text and returns the highest priority
// given to any entry (0 with no entries). Every error ends the run with its
// catalogue report; popping an empty value stack raises its own report.
int scan_expression(CalcState& st, const char* text, ItemList& items);

// The base priority of an operator code: ^ 7, * / % \ 6, + - 5, the
// comparisons 4, & | 3, ? : 2, = 1, any other code 8.
int priority_of(std::uint8_t code);

}  // namespace zorv
