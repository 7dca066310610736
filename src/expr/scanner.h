// The scan of one expression text into a flat item list: operand cells and
// operator entries with their priorities, read left to right in one pass.
// Variables are read and the value stack popped as the scan meets them.
#pragma once

#include <cstdint>

#include "expr/program.h"
#include "state/item_list.h"
#include "state/state.h"

namespace zorv {

// Stored codes of the two-character comparisons.
constexpr std::uint8_t kCodeLessEqual = '{';
constexpr std::uint8_t kCodeGreaterEqual = '}';
constexpr std::uint8_t kCodeEqual = 'e';
constexpr std::uint8_t kCodeNotEqual = 'n';

// Fills `items` from the NUL-terminated text and returns the highest priority
// given to any entry (0 with no entries). Every error ends the run with its
// catalogue report; popping an empty value stack raises its own report.
// With a builder, the scan also writes the loads and constants of the form.
int scan_expression(CalcState& st, const char* text, ItemList& items,
                    FormBuilder* builder = nullptr);

// The base priority of an operator code: ^ 7, * / % \ 6, + - 5, the
// comparisons 4, & | 3, ? : 2, = 1, any other code 8.
int priority_of(std::uint8_t code);

}  // namespace zorv
