// The reduction of a scanned item list: entries are applied from the highest
// priority down, each result replacing its left cell, until cell 0 holds the
// value of the expression.
#pragma once

#include "expr/scanner.h"
#include "state/state.h"

namespace zorv {

// The entry to apply next at `level`, or -1 when none has that priority: the
// rightmost at a multiple of 8 (prefixes and function calls, innermost
// first), the leftmost otherwise (two-operand operators, left to right).
int pick_item(const ItemList& items, int level);

// Applies every entry and returns cell 0. Raises "? の位置が不適当です。",
// ": の位置が不適当です。", the reports of assignments and function calls, and
// the floating-point traps.
// With a builder whose scan went well, also writes the steps of the form.
double reduce_items(CalcState& st, ItemList& items, int max_prio, FormBuilder* builder = nullptr);

}  // namespace zorv
