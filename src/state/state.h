// The calculator state: the one record of a run, built once before the first
// token is read, with its construction, slot numbering and macro-text storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/block.h"
#include "base/fatal.h"
#include "base/run_wide.h"
#include "base/seams.h"
#include "input/byte_source.h"
#include "input/reader.h"
#include "state/item_list.h"
#include "state/limits.h"
#include "state/platform.h"

namespace zorv {

struct Watch;      // state/watch.h
struct PassTrace;  // loop/pass.h
struct PassOp;     // loop/pass.h

struct CalcState;
struct LoopEngine;  // the loop engine's kept work (loop/engine.h)
struct Row;         // a row of a kept text (loop/rows.h)

// The bits of CalcState::flags.
constexpr std::uint8_t kUnsignedResults = 1;  // results as unsigned 32-bit integers
constexpr std::uint8_t kRefuseNegatives = 2;  // a negative result is an error

// The kinds of warning, each with its own once-a-line (driver/warnings.cpp):
// a value after a value (a function written as a call among them), a
// parenthesis left open, a comment left open, a second fraction point.
constexpr int kWarningKinds = 4;

// The stamp of a text that has no rows; no row carries it.
constexpr std::uint32_t kNoStamp = ~0u;

// The text the sub-tokens are taken from (the expansion cursor moves it,
// driver/cursor.h): the expansion buffer, or a text the loop engine keeps,
// with the rows the engine keeps for it.
struct CurrentText {
  const char* text = nullptr;      // the current expanded text, cut into sub-tokens
  Row* rows = nullptr;             // its rows, one per offset; read only with a stamp
  std::uint32_t stamp = kNoStamp;  // the stamp of its rows
  std::uint16_t last_cut_end = 0;  // 1 + the offset of the last cut in the expansion
                                   // buffer's text; 0 none
  int entry = -1;                  // the tape entry of the current raw token; -1 none
};

// Frees the loop engine where its type is whole (loop/engine.cpp).
struct LoopEngineFree {
  void operator()(LoopEngine* engine) const noexcept;
};
using LoopEnginePtr = std::unique_ptr<LoopEngine, LoopEngineFree>;

// One macro: its text in an owned block of `capacity` bytes and its count.
struct MacroSlot {
  Block text;                // the macro text, NUL-terminated
  std::uint8_t argc = 0;     // the declared argument count, 0 to 20
  std::size_t capacity = 0;  // bytes of the block
  std::size_t length = 0;    // the text's length, kept so that appending never measures it
  bool defined = false;      // a definition has given it a text (perhaps an empty one)
};

// Saved whole beside each loop record of the control stack (whose bytes keep
// only the low 32 bits of the mark and the low 16 bits of the line).
struct LoopExtra {
  Mark mark;                    // the loop head's whole mark
  std::uint32_t head_line = 0;  // the whole line number at the loop head
};

struct CalcState {
  double reals[kSlots] = {};           // the real variables A-Z, a-z
  std::int32_t longs[kSlots] = {};     // the integer variables A'-Z', a'-z'
  MacroSlot macros[kSlots];            // the macro texts, by slot
  std::uint64_t macro_generation = 1;  // counts the changes of the macro texts (never wraps)
  Block expansion;                     // the expanded raw token, cut into sub-tokens
  std::uint16_t expansion_size = 0;    // bytes of `expansion` (4096)
  std::uint16_t read_pos = 0;          // offset of the next sub-token in the current text
  std::uint16_t fill_len = 0;  // length of the current text; read_pos >= it: take a raw token
  ByteSource* data_stream = nullptr;       // the data file, lent by the entry; null: standard input
  std::optional<FdSource> default_stream;  // the default file; empty when none is named
  std::uint8_t flags = 0;                  // kUnsignedResults, kRefuseNegatives
  ReaderPtr reader;                        // the reader over the current input
  std::uint8_t control[kStackBytes];       // the control stack of open blocks
  std::uint16_t control_depth = 0;         // bytes of `control` in use, 0 to 150
  std::uint8_t values[kStackBytes];        // the value stack of '@' pushes
  std::uint16_t value_depth = 0;           // bytes of `values` in use, 0 to 150
  bool cond = false;                       // the current condition holds
  bool loop_cond = false;                  // a loop whose body has run may repeat
  std::uint32_t skip_depth = 0;            // blocks being skipped, the outermost included
  std::uint16_t resume_pos = 0;  // where the next raw token's text is entered (a loop's "@")
  bool finished = false;         // the data input is exhausted: the run ends with 0

  RunWide run;                          // the run-wide values the reports read
  Platform platform;                    // sink, standard input, keyboard, clock
  AllocGate gate;                       // counts the allocations of the run
  std::uint32_t random_state = 0;       // the pseudo-random generator's state
  LoopExtra loop_extra[kStackBytes];    // indexed by the offset of a loop record
  std::uint16_t open_loop_records = 0;  // loop records on the control stack
  Block substitution;                   // the macro expansion's work buffer
  ItemList items;                       // the scan's item list, reused by every evaluation
  bool caches_on = true;                // false: every step afresh, no work kept for reuse
  CurrentText current;                  // where the sub-tokens are taken from
  LoopEnginePtr loop;                   // the work kept for loops; made at the first loop
                                        // head with caches on, null before or when refused
  bool recording_pass = false;          // a trace of the loop engine is Recording (set by its
                                        // move_life, loop/pass.h); here so that the sub-token
                                        // loop tests it at no cost
  const PassTrace* running_trace = nullptr;  // the recorded pass being dispatched
                                        // (loop/run_pass.h), for a report made in its midst
  const PassOp* running_op = nullptr;  // the operation of it that may call the math library
  // What the layers above lend to the reports of the lower ones; null: none.
  void (*locate)(const CalcState& st, std::string& report) = nullptr;  // appends where the
                                        // run stands (driver/location.h), when reports are located
  void (*warn)(CalcState& st, Msg warning) = nullptr;  // writes a warning (driver/warnings.h),
                                        // when warnings are asked for
  void (*warn_call)(CalcState& st, const char* text, std::size_t pos) = nullptr;  // warns
                                        // of the call at text[pos] of a macro never defined
                                        // (driver/warnings.h), when warnings are asked for
  Watch* watch = nullptr;              // the watch of the run (--trace), lent by the
                                        // entry (state/watch.h); null: none
  std::uint64_t warned_up_to[kWarningKinds] = {};  // per kind of warning, the last place
                                        // warned of: 1 + (input phase << 32 | line); 0 none
};

// The slot of a byte: 0-25 'A'-'Z', 26-51 'a'-'z', 52 '@', -1 for any other.
inline int var_slot(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c == '@') return kStackSlot;
  return -1;
}

// Builds the state in its fixed order: expansion buffer, macro slots, fields,
// random seed, default file (with its progress line), reader.
// `default_name` may be null. Raises the construction reports.
void build_state(CalcState& st, const Platform& platform, ByteSource* data_stream,
                 const char* default_name, bool show_lines, std::uint8_t flags);

// A catalogue report with an empty detail, at the run's location.
[[noreturn]] inline void fatal(const CalcState& st, Msg message) { fatal(st.run, message); }

// A block of n bytes; raises "メモリが足りません。" when none can be had.
Block alloc_or_fail(CalcState& st, std::size_t n);

// Gives a slot's text a block of `capacity` bytes, the text unchanged; raises
// "メモリが足りません。" (the old block and text still in place) when none can be had.
void grow_text(CalcState& st, MacroSlot& slot, std::size_t capacity);

// The next value 0 to 32767 of the run's pseudo-random generator.
int next_random(CalcState& st);

}  // namespace zorv
