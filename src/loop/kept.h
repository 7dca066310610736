// The loop engine's record: the work a run keeps while a loop runs, so that
// its passes read, expand, cut, scan and look up nothing that has not
// changed. This header holds the one rule of what keeps each kept thing
// current, and the tests of it (those of a kept text and of a pass beside
// their records, in tape.h and pass.h). The engine is made by engine.h.
//
// What is kept, what it depends on, and what retires it:
//
//   rows           One Row per offset where a sub-token begins, in
//                  `fresh` for the expansion buffer's text or in the tape
//                  for a kept text. A row is current while its stamp is the
//                  stamp of the text it is read through (CurrentText::stamp).
//                  Every text whose rows are written takes a new stamp, which
//                  retires every row written for an earlier text; when the
//                  32-bit stamps begin again, `fresh` is cleared and the tape
//                  dropped, so that no old stamp survives.
//   kept texts     The expanded and cut text of a tape entry, with its rows.
//                  Current while the entry's generation is the macro
//                  generation (CalcState::macro_generation), which the macro
//                  layer counts up at every change of a macro text; 0 means
//                  none kept, and the generation starts at 1.
//   compiled forms The Program that a row names (Row::program). Current
//                  while its row is. The pool is emptied only while the tape
//                  is empty, at the write of new rows for the expansion
//                  buffer: then no kept text has rows and `fresh` takes a new
//                  stamp, so no current row names a program of the pool.
//   passes         A PassTrace, which points into kept texts, their rows and
//                  the pool. Current while its epoch is the tape's epoch and
//                  its generation the macro generation. The epoch counts the
//                  drops of the tape, and the tape empties only by a drop: a
//                  pool emptied while the tape is empty has retired every
//                  pass recorded before it. A path linked from a guard's
//                  exit (PassExit) is taken only while it holds the
//                  recording linked (its serial) and is current itself.
//                  An outer pass keeps no link to the inner loop it repeats
//                  (Inner): it looks the inner pass up at each repeat, under
//                  this same rule.
//   machine code   The code of a pass (PassTrace::native), made from it at its
//                  first native run: it holds the addresses its operations
//                  point at and copies of their constants, and those of the
//                  paths that branch from it and of the inner loops' passes
//                  it runs in place, each by its index and serial. Current
//                  while its pass is: it is run only from the dispatch of a
//                  current pass, and freed when its trace records again. It
//                  is made again when the lives of the traces have moved
//                  since it was last found to hold those it would hold now
//                  (PassTraces::moves); the paths and inner loops' passes it
//                  holds were recorded in its pass's epoch and generation,
//                  so they are current while it is.
//   the recording  The pass being recorded stops (is failed) as soon as a
//                  raw token is taken other than as a current kept text, or a
//                  sub-token has no row or room: every action of a recorded
//                  pass lies in a current kept text.
//
// Both counts are 64-bit and never wrap: a 32-bit generation would come back
// to 0, the mark of "none kept", after some 45 minutes of a loop that
// redefines a macro on every pass.
#pragma once

#include <cstdint>
#include <memory>

#include "base/check.h"
#include "expr/program.h"
#include "loop/rows.h"
#include "state/limits.h"
#include "state/state.h"

namespace zorv {

struct Tape;        // tape.h
struct PassTraces;  // pass.h

constexpr std::size_t kProgramPool = 256;

struct ProgramPool {
  Program programs[kProgramPool];  // compiled expressions
  std::uint16_t used = 0;          // programs in use
};

struct LoopEngine {
  Row fresh[kExpansionSize];           // the rows of the expansion buffer's text
  std::uint32_t last_stamp = 0;        // the last stamp handed out
  std::uint64_t tape_epoch = 0;        // counts the drops of the tape (never wraps)
  std::unique_ptr<Tape> tape;          // made at the first loop head
  std::unique_ptr<ProgramPool> pool;   // made at the first compilation
  std::unique_ptr<PassTraces> passes;  // made at the first loop-back
};

// The tape, or null while the run has none.
inline Tape* tape_of(const CalcState& st) { return st.loop ? st.loop->tape.get() : nullptr; }

// ---- The rule: is a kept thing current? ---------------------------------
// (The tests of a kept text and of a pass stand beside their records, in
// tape.h and pass.h.)

// A row read through a text whose rows carry `stamp`.
inline bool is_current(const Row& row, std::uint32_t stamp) { return row.stamp == stamp; }

// The compiled form that a current row names for its text from `from` on, or null.
inline Program* compiled_form(const CalcState& st, const Row& row, std::uint8_t from) {
  if (row.program == 0 || row.program_from != from) return nullptr;
  ZORV_ASSERT(st.loop->pool && row.program <= st.loop->pool->used);
  return &st.loop->pool->programs[row.program - 1];
}

}  // namespace zorv
