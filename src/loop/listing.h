// The listing of a recorded pass: its operations one to a line, with the
// places they read and write and the registers the machine code gives them,
// so that a change of the code's shape shows as text (tests/loop/listing_test.cpp).
#pragma once

#include <string>

#include "loop/pass.h"
#include "state/state.h"

namespace zorv {

// One line per operation of `tr`, one for its exit records, then one for
// where its saved values, 0.0 and 1.0 are kept and the registers kept for
// operands in the frame, when it runs as machine code:
//
//   3 AddStore  @2 r:i x0, k=1 p0 -> r:i x0, c2 -
//
// the index, the kind, the action it belongs to, the operands it reads and
// after "->" what it writes: r:NAME a real variable, l:NAME an integer
// variable, k=VALUE a constant of a form, cN cell N of a form's frame (cN@K
// of the form of action K where that is another's), each with where the
// machine code keeps it: xN a register, fN a slot of its frame, pN an entry
// of its literal pool, "-" nowhere.
//
//   exits: 1 @1 s12, 4 @4 s9 c0 -> p4:4, 9 @8 s28; writes r:i
//
// each guard's operation, the action left after, the state the host takes
// ("word": the one its control word left), its live cells, the path the
// other way (trace and operation; "none": not to be had), then the reals
// written back.
std::string dump(const CalcState& st, const PassTrace& tr);

}  // namespace zorv
