// The tape: the raw tokens of a running loop as they were read, each with
// its expanded and cut text and that text's rows once kept, so that a pass
// reads, expands and cuts nothing. It begins at a loop head and is dropped
// as soon as no open loop can go back into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/reader.h"
#include "loop/kept.h"
#include "loop/rows.h"
#include "state/state.h"

namespace zorv {

// One raw token of a running loop, as it was read.
struct TapeEntry {
  Mark mark;                 // the mark take_mark gives for it
  std::uint64_t generation;  // macro generation of the kept text; 0: none kept
  std::uint32_t raw_at;      // its bytes (NUL-terminated) in the tape's bytes
  std::uint32_t text_at;     // its expanded and cut text in the tape's bytes
  std::uint32_t rows_at;     // the rows of that text's offsets, in `rows`
  std::uint32_t stamp;       // stamp of the kept text's rows
  std::uint32_t line;        // the line it was read from
  std::uint32_t mark_line;   // the run-wide line_no where the reader began to read it
  bool mark_line_start;      // and line_start: what a rewind to its mark puts back
  std::uint16_t fill_len;    // length of the kept text
  std::uint16_t room;        // bytes (and rows) kept for a text; an expansion that fits replaces it
};

constexpr std::size_t kTapeEntries = 4096;
constexpr std::size_t kTapeBytes = 1 << 18;
constexpr std::size_t kTapeRows = 1 << 14;

// The raw tokens read since the "@" that began it, contiguous in the input
// and ending with the last token the reader delivered. It is empty unless a
// loop may go back into it.
struct Tape {
  TapeEntry entries[kTapeEntries];  // the tokens in reading order
  char bytes[kTapeBytes];           // raw tokens and expanded texts
  Row rows[kTapeRows];              // the rows of the kept texts
  std::uint32_t count = 0;          // entries in use
  std::uint32_t bytes_used = 0;     // bytes in use
  std::uint32_t rows_used = 0;      // rows in use
  std::uint32_t cursor = 0;         // the next entry to take again; count: read the input
  std::uint32_t last_found = 0;     // the entry a loop-back found last
};

// True when the tape holds raw tokens.
inline bool tape_holds_tokens(const CalcState& st) {
  const Tape* t = tape_of(st);
  return t && t->count != 0;
}

// The kept text of a tape entry is current (the rule is kept.h's).
inline bool is_current(const CalcState& st, const TapeEntry& e) {
  return e.generation == st.macro_generation;
}

// Where the reader began to read a raw token: the mark take_mark gives for
// it and the run-wide line counters there, which a rewind to it puts back.
struct TokenMark {
  Mark mark;           // the mark
  std::uint32_t line;  // line_no there
  bool line_start;     // line_start there
};

// The TokenMark of tape entry `entry`.
inline TokenMark token_mark_of(const Tape& t, std::uint32_t entry) {
  const TapeEntry& e = t.entries[entry];
  return TokenMark{e.mark, e.mark_line, e.mark_line_start};
}

// ---- The current raw token, taken again ------------------------------------
// Only the loop engine reads the tape's entries: the driver's cursor takes
// raw tokens and kept texts again through these.

// The next raw token taken again from the tape, which becomes the current
// raw token; null when the tape has none to give (it is empty, or all of it
// has been taken again).
inline const char* take_raw_again(CalcState& st) {
  Tape* t = tape_of(st);
  ZORV_ASSERT(!t || t->cursor <= t->count);
  if (!t || t->cursor >= t->count) return nullptr;
  st.current.entry = static_cast<int>(t->cursor++);
  return t->bytes + t->entries[st.current.entry].raw_at;
}

// Makes the current kept text of tape entry `entry` the current text (its
// bytes, rows, stamp and length), the tape going on after it: the one place
// where a kept text becomes current.
inline void make_kept_text_current(CalcState& st, std::uint32_t entry) {
  Tape& t = *st.loop->tape;
  ZORV_ASSERT(entry < t.count && is_current(st, t.entries[entry]));
  const TapeEntry& e = t.entries[entry];
  CurrentText& c = st.current;
  c.entry = static_cast<int>(entry);
  t.cursor = entry + 1;
  c.text = t.bytes + e.text_at;
  c.rows = t.rows + e.rows_at;
  c.stamp = e.stamp;
  st.fill_len = e.fill_len;
}

// When the next raw token is taken again from the tape and its kept text is
// current, makes that text current and returns true; else does nothing.
// (Only a raw token taken in normal mode with a plain first byte has a kept
// text, and its bytes do not change.)
inline bool take_kept_text_again(CalcState& st) {
  Tape* t = tape_of(st);
  if (!t || t->cursor >= t->count || !is_current(st, t->entries[t->cursor])) return false;
  make_kept_text_current(st, t->cursor);
  return true;
}

// Where the reader began to read the current raw token: its tape entry's
// TokenMark, or the reader's mark (take_mark, which may raise the loop
// file's reports) with the counters where its last read began.
TokenMark token_mark_of_current(CalcState& st);

// The bytes of the current raw token when it is taken from the tape, and
// the line it was read from; null and false when the tape does not hold it.
const char* kept_raw_of_current(const CalcState& st);
bool kept_line_of_current(const CalcState& st, std::uint32_t& line);

// ---- Filling and dropping the tape ---------------------------------------

// Begins the tape with the current raw token, just read, whose mark is
// `mark`, and its text when that is the expansion buffer's. Without memory
// for the tape, or without room for the text, there is none.
void start_tape(CalcState& st, const Mark& mark);

// Appends the raw token the reader just read. The entry's index, or -1 when
// the tape is full (it is then dropped).
int append_token(CalcState& st, const TokenReader& r);

// Keeps the expansion buffer's text, whose rows carry `stamp`, in tape entry
// `entry` (the current raw token's), and makes the kept copy the current
// text. False when there is no room for it.
bool keep_text(CalcState& st, std::uint32_t entry, std::uint32_t stamp);

// Empties the tape: every kept text and recorded pass is retired (engine.h).
void drop_tape(CalcState& st);

// Drops the tape where the run stands, maybe in the middle of taking its
// tokens again: the reader is brought back to just after the current raw
// token, with the line counters it had there. Raises "ループの異常です。" when it cannot go back.
void drop_tape_here(CalcState& st);

// Takes the tape again from the entry of `mark`, when it holds one and the
// reader could have gone back there without a seek. False otherwise.
bool take_tape_again_from(CalcState& st, const Mark& mark);

}  // namespace zorv
