// The listing of a recorded pass: its operations one to a line, with the
// places they read and write and the registers the machine code gives them,
// so that a change of the code's shape shows as text (tests/loop/listing_test.cpp).
#pragma once

#include <string>

#include "loop/pass.h"
#include "state/state.h"

namespace zorv {

// One line per operation of `tr`, then one for the registers of its
// saved values and constants when it runs as machine code:
//
//   3 AddStore  @2 r:i x0, k=1 x1 -> r:i x0, c2 -
//
// the index, the kind, the action it belongs to, the operands it reads and
// after "->" what it writes: r:NAME a real variable, l:NAME an integer
// variable, k=VALUE a constant of a form, cN cell N of a form's frame, each
// with its register (xN; "-" none).
std::string dump(const CalcState& st, const PassTrace& tr);

}  // namespace zorv
