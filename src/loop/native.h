// Native loops: a recorded pass made only of steps of compiled forms, its
// conditions and its loop-back is turned into x86-64 machine code (written
// through xbyak, then made executable, never both at once) that runs pass
// after pass with its values in registers. It leaves to the dispatch loop
// (run_pass.h) at exactly the operation where the dispatch would leave, with
// the memory as the dispatch would have it there. Where the backend is
// missing (another processor, no xbyak, the setting off, memory refused), the
// dispatch runs as always.
#pragma once

#include "loop/pass.h"
#include "state/state.h"

namespace zorv {

// What a run of native passes ends with, besides the index of the operation
// at which the dispatch goes on.
constexpr int kNativeRerun = -1;   // an IEEE flag rose during the pass: its start is back
                                   // in memory, and it is to be run again by the dispatch
constexpr int kNativeEscape = -2;  // Escape was pressed at the poll of a loop head
constexpr int kNativeNotRun = -3;  // nothing was run: the dispatch goes on at operation 1

// The registers the machine code that runs a trace takes, for its listing: the
// xmm register of each place its operations read or write (-1: none, a cell
// never read) and of a written real's or integer variable's saved value, or
// else its slot of the frame; the entries of the literal pool that hold the
// constants, 0.0 and 1.0.
constexpr int kPlanPlaces = 128;
constexpr int kPlanTraces = 1 + kPassPaths;  // a root and its paths
constexpr int kPlanInners = 8;               // inner loops run in place
struct RegisterPlan {
  const double* at[kPlanPlaces];  // the places, in the order first met
  int reg[kPlanPlaces];           // their registers
  int saved[kPlanPlaces];         // the register of a written real's saved value; -1 none
  int slot[kPlanPlaces];          // the slot of an integer variable (whose `at` is null); -1
                                  // for another place
  int frame[kPlanPlaces];         // the frame slot of a place without a register; -1 none
  int saved_frame[kPlanPlaces];   // the frame slot of a saved value without one; -1 none
  int pool[kPlanPlaces];          // the pool entry of a constant; -1 for another place
  int count = 0;                  // places in use
  int zero = -1;                  // the pool entry of 0.0; -1 none
  int one = -1;                   // the pool entry of 1.0; -1 none
  int temps = 0;                  // registers below xmm15 kept for operands in the frame
  int tree_count = 0;             // the traces the code runs: its top, then the paths
  int tree_trace[kPlanTraces];    // that follow from its guards (indexes in PassTraces),
  int tree_from[kPlanTraces];     // and the operation after which each one's code begins
  int inner_count = 0;            // the inner loops the code runs in place, each by the
  int inner_member[kPlanInners];  // trace whose Inner it is (an index in PassTraces),
  int inner_op[kPlanInners];      // that operation,
  int inner_trace[kPlanInners];   // and the inner loop's trace (an index too)
  bool ok = false;                // the code can be made (kinds, registers)
};

// The plan of `tr`, as its machine code would take it; not ok in a build
// without native loops.
RegisterPlan plan_registers(const CalcState& st, const PassTrace& tr);

// True when this build and processor can run native loops at all.
bool native_loops_built();

// Runs the native passes of `tr` from its operation 1 (its head's poll just
// made), assembling them at the first call: the code of the root it
// branches from, or its own, which holds the paths that follow from its
// guards and is made again when they change. The traces stay where they
// are and may be acted on by the dispatch. Gives the index of the operation
// to go on with, in the trace `where` (that of a path the code went on in),
// or one of the values above.
int run_native(CalcState& st, PassTrace& tr, const PassTrace*& where);

}  // namespace zorv
