// The calculator state: the one record of a run, built once before the first
// token is read, with its construction, slot numbering and macro-text storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/block.h"
#include "base/fatal.h"
#include "base/run_wide.h"
#include "base/seams.h"
#include "input/byte_source.h"
#include "input/reader.h"
#include "state/platform.h"

namespace zorv {

struct CalcState;

// One macro: its text in an owned block of `capacity` bytes and its count.
// `length` is the text's length, kept so that appending never measures it.
struct MacroSlot {
  Block text;
  std::uint8_t argc = 0;
  std::size_t capacity = 0;
  std::size_t length = 0;
};

constexpr int kSlots = 52;
constexpr int kStackSlot = 52;
constexpr std::size_t kExpansionSize = 4096;
constexpr std::size_t kStackBytes = 150;
constexpr std::size_t kMacroBlock = 100;

// Saved whole beside each loop record of the control stack (whose bytes keep
// only the low 32 bits of the mark and the low 16 bits of the line).
struct LoopExtra {
  Mark mark;
  std::uint32_t head_line = 0;
};

struct CalcState {
  double reals[kSlots] = {};
  std::int32_t longs[kSlots] = {};
  MacroSlot macros[kSlots];
  Block expansion;
  std::uint16_t expansion_size = 0;
  std::uint16_t read_pos = 0;
  std::uint16_t fill_len = 0;
  ByteSource* data_stream = nullptr;           // lent by the entry
  std::optional<FdSource> default_stream;      // the default file, when one is named
  std::uint8_t flags = 0;                      // bit 0 unsigned output, bit 1 refuse negatives
  ReaderPtr reader;                            // the token reader
  std::uint8_t control[kStackBytes];
  std::uint16_t control_depth = 0;
  std::uint8_t values[kStackBytes];
  std::uint16_t value_depth = 0;
  bool cond = false;
  bool loop_cond = false;
  std::uint32_t skip_depth = 0;
  std::uint16_t resume_pos = 0;
  bool finished = false;

  RunWide run;
  Platform platform;
  AllocGate gate;
  std::uint32_t random_state = 0;
  LoopExtra loop_extra[kStackBytes];  // indexed by the offset of a loop record
  Block substitution;  // the macro expansion's work buffer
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
