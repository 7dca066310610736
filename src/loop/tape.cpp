#include "loop/tape.h"

#include <cstring>

#include "base/bounds.h"
#include "base/check.h"
#include "base/fatal.h"
#include "base/seams.h"
#include "loop/kept.h"

namespace zorv {

void drop_tape(CalcState& st) {
  st.current.entry = -1;
  if (!st.loop) return;
  ++st.loop->tape_epoch;
  if (Tape* t = st.loop->tape.get()) t->count = t->cursor = t->bytes_used = t->rows_used = 0;
}

// The reader, which stands after the last token taken again, goes back to
// the current raw token (the one before the cursor) and reads it once more,
// so that it stands just after it, as it did when it first read it; the
// input goes on there. (The tokens are taken again only where the reader
// could go back to the loop head before them without a seek.)
void drop_tape_here(CalcState& st) {
  const Tape* t = tape_of(st);
  if (t && t->cursor < t->count) {
    ZORV_ASSERT(t->cursor > 0 && st.current.entry == static_cast<int>(t->cursor - 1));
    TokenReader& r = *st.reader;
    const TapeEntry& e = t->entries[t->cursor - 1];
    if (!rewind_to(r, e.mark)) fatal(st, Msg::LoopError);
    st.run.line_no = e.mark_line;
    st.run.line_start = e.mark_line_start;
    read_token(r);
  }
  drop_tape(st);
}

bool keep_text(CalcState& st, std::uint32_t entry, std::uint32_t stamp) {
  Tape& t = *st.loop->tape;
  ZORV_ASSERT(entry < t.count && t.cursor == entry + 1);
  TapeEntry& e = t.entries[entry];
  ZORV_ASSERT(t.bytes_used <= kTapeBytes && t.rows_used <= kTapeRows);
  std::size_t len = st.fill_len;
  std::size_t rows = len == 0 ? 1 : len;
  if (e.generation == 0 || e.room < len + 1) {
    if (t.bytes_used + len + 1 > kTapeBytes || t.rows_used + rows > kTapeRows) {
      if (t.bytes_used + len + 1 > kTapeBytes) ZORV_BOUND_REACHED(TapeTextBytes);
      if (t.rows_used + rows > kTapeRows) ZORV_BOUND_REACHED(TapeRows);
      return false;
    }
    e.text_at = t.bytes_used;
    e.rows_at = t.rows_used;
    e.room = static_cast<std::uint16_t>(len + 1);
    t.bytes_used += static_cast<std::uint32_t>(len + 1);
    t.rows_used += static_cast<std::uint32_t>(rows);
  }
  std::memcpy(t.bytes + e.text_at, st.expansion.get(), len + 1);
  std::memcpy(t.rows + e.rows_at, st.loop->fresh, len * sizeof(Row));
  e.fill_len = static_cast<std::uint16_t>(len);
  e.stamp = stamp;
  e.generation = st.macro_generation;
  make_kept_text_current(st, entry);
  return true;
}

TokenMark token_mark_of_current(CalcState& st) {
  if (st.current.entry >= 0)
    return token_mark_of(*st.loop->tape, static_cast<std::uint32_t>(st.current.entry));
  TokenReader& r = *st.reader;
  return TokenMark{take_mark(r), r.mark_line, r.mark_line_start};
}

const char* kept_raw_of_current(const CalcState& st) {
  const Tape* t = tape_of(st);
  return t && st.current.entry >= 0 ? t->bytes + t->entries[st.current.entry].raw_at : nullptr;
}

bool kept_line_of_current(const CalcState& st, std::uint32_t& line) {
  const Tape* t = tape_of(st);
  if (!t || st.current.entry < 0) return false;
  line = t->entries[st.current.entry].line;
  return true;
}

int append_token(CalcState& st, const TokenReader& r) {
  Tape& t = *st.loop->tape;
  std::size_t n = r.token_len + 1;
  if (t.count == kTapeEntries || t.bytes_used + n > kTapeBytes) {
    if (t.count == kTapeEntries)
      ZORV_BOUND_REACHED(TapeEntries);
    else
      ZORV_BOUND_REACHED(TapeBytes);
    drop_tape(st);
    return -1;
  }
  TapeEntry& e = t.entries[t.count];
  e.mark = Mark{r.token_pos, r.input_id};
  e.line = line_of_last_token(r);
  e.mark_line = r.mark_line;
  e.mark_line_start = r.mark_line_start;
  e.raw_at = t.bytes_used;
  std::memcpy(t.bytes + e.raw_at, r.token, n);
  t.bytes_used += static_cast<std::uint32_t>(n);
  e.generation = 0;
  e.text_at = e.rows_at = e.stamp = 0;
  e.fill_len = e.room = 0;
  t.cursor = ++t.count;
  return static_cast<int>(t.count - 1);
}

void start_tape(CalcState& st, const Mark& mark) {
  LoopEngine& engine = *st.loop;
  if (!engine.tape) {
    // Without memory for the tape the loop reads its tokens again.
    engine.tape = try_make<Tape>(st.gate);
    if (!engine.tape) return;
  }
  // An empty tape has room for any raw token.
  int entry = append_token(st, *st.reader);
  Tape& t = *engine.tape;
  t.entries[entry].mark = mark;
  if (st.current.text == st.expansion.get()) {
    if (!keep_text(st, static_cast<std::uint32_t>(entry), st.current.stamp)) {
      drop_tape(st);
      return;
    }
  }
  st.current.entry = entry;
}

bool take_tape_again_from(CalcState& st, const Mark& mark) {
  Tape* t = tape_of(st);
  if (!t || t->count == 0) return false;
  // The entry found last time, most often the same loop head; else a search:
  // marks grow along the tape, which holds consecutive tokens of one input.
  std::uint32_t low = 0, high = t->count;
  if (t->last_found < t->count && t->entries[t->last_found].mark == mark)
    low = high = t->last_found;
  while (low < high) {
    std::uint32_t mid = (low + high) / 2;
    if (t->entries[mid].mark.pos < mark.pos)
      low = mid + 1;
    else
      high = mid;
  }
  if (low == t->count || !(t->entries[low].mark == mark)) return false;
  t->last_found = low;
  if (!hold_for_tape(*st.reader, mark)) return false;
  t->cursor = low;
  return true;
}

}  // namespace zorv
