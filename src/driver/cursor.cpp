#include "driver/cursor.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/fatal.h"
#include "base/words.h"
#include "macro/macro.h"

namespace zorv {
namespace {

// The bytes at which the expanded text is cut into sub-tokens.
constexpr std::array<bool, 256> kCutsSubTokens = [] {
  std::array<bool, 256> cuts{};
  cuts[' '] = cuts['\t'] = cuts['\n'] = cuts['_'] = true;
  return cuts;
}();

bool cuts(char c) { return kCutsSubTokens[static_cast<unsigned char>(c)]; }

// Some byte of the eight of w may cut the text: a byte below '!' (the
// blanks and the line end among them) or an underscore.
bool may_cut(std::uint64_t w) { return (bytes_below(w, '!') | bytes_equal(w, '_')) != 0; }

// Cuts the bytes from `from` to `to`; `end` becomes 1 + the offset of the
// last cut, when there is one.
void cut_bytes(char* text, std::size_t from, std::size_t to, std::size_t& end) {
  for (std::size_t i = from; i < to; ++i) {
    if (cuts(text[i])) {
      text[i] = '\0';
      end = i + 1;
    }
  }
}

// Cuts the text of length len into sub-tokens: its blanks, line ends and
// underscores become NULs. Words without any such byte are passed over.
// Returns 1 + the offset of the last cut, or 0 with none.
std::size_t cut_sub_tokens(char* text, std::size_t len) {
  std::size_t end = 0;
  if (len < 8) {
    cut_bytes(text, 0, len, end);
    return end;
  }
  for (std::size_t i = 0; i + 8 <= len; i += 8)
    if (may_cut(load_word(text + i))) cut_bytes(text, i, i + 8, end);
  // The last word, over bytes already cut.
  if (may_cut(load_word(text + len - 8))) cut_bytes(text, len - 8, len, end);
  return end;
}

void drop_tape(CalcState& st) {
  TokenCache& c = st.cache;
  c.entry = -1;
  ++c.tape_epoch;
  if (Tape* t = c.tape.get()) t->count = t->cursor = t->bytes_used = t->infos_used = 0;
}

// Drops the tape where the run stands, maybe in the middle of taking its
// tokens again. The reader, which stands after the last of them, then goes
// back to the current raw token (the one before the cursor) and reads it
// once more, so that it stands just after it, as it did when it first read
// it; the input goes on there. (The tokens are taken again only where the
// reader could go back to the loop head before them without a seek.)
void drop_tape_here(CalcState& st) {
  const Tape* t = st.cache.tape.get();
  if (t && t->cursor < t->count) {
    ZORV_ASSERT(t->cursor > 0 && st.cache.entry == static_cast<int>(t->cursor - 1));
    TokenReader& r = *st.reader;
    if (!rewind_to(r, t->entries[t->cursor - 1].mark)) fatal(st, Msg::LoopError);
    read_token(r);
  }
  drop_tape(st);
}

bool tape_holds_tokens(const CalcState& st) {
  const Tape* t = st.cache.tape.get();
  return t && t->count != 0;
}

// A stamp no row of a kept text carries yet.
std::uint32_t new_stamp(CalcState& st) {
  TokenCache& c = st.cache;
  if (++c.last_stamp == ~0u) {
    // After four thousand million texts the stamps begin again; no row or
    // kept text may carry an old one.
    std::memset(c.fresh, 0, sizeof c.fresh);
    drop_tape_here(st);
    c.last_stamp = 1;
  }
  return c.last_stamp;
}

void write_row(SubInfo& row, std::uint32_t stamp, const char* sub, std::size_t len) {
  row.stamp = stamp;
  row.len = static_cast<std::uint16_t>(len);
  row.word = len == 1 ? control_word_of(sub) : '\0';
  row.uses = 0;
  row.program = 0;
  row.program_from = 0;
}

// Writes the rows of the sub-tokens of the expansion buffer's text, which
// may now be taken again: from a loop head on, or kept in the tape.
void write_rows(CalcState& st) {
  TokenCache& c = st.cache;
  // Every program of the pool belongs to a text that is gone, unless the
  // tape keeps it.
  if (!tape_holds_tokens(st) && c.pool) c.pool->used = 0;
  std::uint32_t stamp = new_stamp(st);
  const char* text = st.expansion.get();
  for (std::size_t pos = 0; pos < st.fill_len;) {
    std::size_t len = std::strlen(text + pos);
    write_row(c.fresh[pos], stamp, text + pos, len);
    pos += len + 1;
  }
  c.stamp = stamp;
}

// Keeps the current text of the expansion buffer in the tape entry of the
// current raw token. False when the tape has no room left.
bool keep_text(CalcState& st, TapeEntry& e, std::uint32_t stamp) {
  Tape& t = *st.cache.tape;
  ZORV_ASSERT(t.bytes_used <= kTapeBytes && t.infos_used <= kTapeInfos);
  std::size_t len = st.fill_len;
  std::size_t rows = len == 0 ? 1 : len;
  if (e.generation == 0 || e.room < len + 1) {
    if (t.bytes_used + len + 1 > kTapeBytes || t.infos_used + rows > kTapeInfos) return false;
    e.text_at = t.bytes_used;
    e.info_at = t.infos_used;
    e.room = static_cast<std::uint16_t>(len + 1);
    t.bytes_used += static_cast<std::uint32_t>(len + 1);
    t.infos_used += static_cast<std::uint32_t>(rows);
  }
  std::memcpy(t.bytes + e.text_at, st.expansion.get(), len + 1);
  std::memcpy(t.infos + e.info_at, st.cache.fresh, len * sizeof(SubInfo));
  e.fill_len = static_cast<std::uint16_t>(len);
  e.stamp = stamp;
  e.generation = st.cache.generation;
  st.cache.text = t.bytes + e.text_at;
  st.cache.infos = t.infos + e.info_at;
  return true;
}

// Appends the raw token just read to the tape. The entry's index, or -1
// when the tape is full (it is then dropped).
int append_token(CalcState& st, const TokenReader& r) {
  Tape& t = *st.cache.tape;
  std::size_t n = r.token_len + 1;
  if (t.count == kTapeEntries || t.bytes_used + n > kTapeBytes) {
    drop_tape(st);
    return -1;
  }
  TapeEntry& e = t.entries[t.count];
  e.mark = Mark{r.token_pos, r.input_id};
  e.raw_at = t.bytes_used;
  std::memcpy(t.bytes + e.raw_at, r.token, n);
  t.bytes_used += static_cast<std::uint32_t>(n);
  e.generation = 0;
  e.text_at = e.info_at = e.stamp = 0;
  e.fill_len = e.room = 0;
  t.cursor = ++t.count;
  return static_cast<int>(t.count - 1);
}

// The mark of the current raw token.
Mark current_mark(CalcState& st) {
  if (st.cache.entry >= 0) return st.cache.tape->entries[st.cache.entry].mark;
  return take_mark(*st.reader);
}

// Begins the tape with the current raw token, just read, and its text.
void start_tape(CalcState& st, const Mark& mark) {
  TokenCache& c = st.cache;
  if (!c.tape) {
    // Without memory for the tape the loop reads its tokens again.
    c.tape = try_make<Tape>(st.gate);
    if (!c.tape) return;
  }
  // An empty tape has room for any raw token.
  int entry = append_token(st, *st.reader);
  Tape& t = *c.tape;
  t.entries[entry].mark = mark;
  if (c.text == st.expansion.get()) {
    if (!keep_text(st, t.entries[entry], c.stamp)) {
      drop_tape(st);
      return;
    }
  }
  c.entry = entry;
}

// Takes the tape again from the entry of `mark`, when it holds one and the
// reader could have gone back there without a seek.
bool replay_from_tape(CalcState& st, const Mark& mark) {
  Tape* t = st.cache.tape.get();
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
  if (!hold_for_replay(*st.reader, mark)) return false;
  t->cursor = low;
  return true;
}

}  // namespace

const char* read_raw(CalcState& st, CtlState state) {
  TokenCache& c = st.cache;
  if (!loop_may_go_back(st, state)) drop_tape(st);
  TokenReader& r = *st.reader;
  read_token(r);
  c.entry = -1;
  if (r.eof) {
    drop_tape(st);
    return nullptr;
  }
  if (tape_holds_tokens(st)) c.entry = append_token(st, r);
  return r.token;
}

void expand_current(CalcState& st, const char* raw) {
  TokenCache& c = st.cache;
  TapeEntry* e = c.entry >= 0 ? &c.tape->entries[c.entry] : nullptr;
  char* text = st.expansion.get();
  // A NUL read with the token ends its text.
  std::size_t raw_len = std::strlen(raw);
  std::memcpy(text, raw, raw_len + 1);
  std::size_t len = expand_macros(st, raw_len);
  ZORV_ASSERT(len < kExpansionSize && std::strlen(text) == len);
  c.text = text;
  c.infos = c.fresh;
  c.last_cut_end = static_cast<std::uint16_t>(cut_sub_tokens(text, len));
  st.fill_len = static_cast<std::uint16_t>(len);
  c.stamp = kNoStamp;
  if (e) {
    write_rows(st);
    // Stamps that began again have dropped the tape, and this entry with it:
    // the text stays in the expansion buffer.
    if (c.entry >= 0 && !keep_text(st, *e, c.stamp)) drop_tape_here(st);
  }
}

Mark mark_loop_head(CalcState& st) {
  Mark mark = current_mark(st);
  if (st.caches_on) {
    TokenCache& c = st.cache;
    if (c.text == st.expansion.get() && c.stamp == kNoStamp) write_rows(st);
    if (c.entry < 0 && !tape_holds_tokens(st)) start_tape(st, mark);
  }
  return mark;
}

void loop_back(CalcState& st, const LoopHead& head) {
  // A head read from another input cannot be gone back to; no loop file is
  // begun for it.
  if (head.mark.input != st.reader->input_id) fatal(st, Msg::LoopError);
  if (current_mark(st) == head.mark) {
    st.read_pos = head.head_pos;
  } else {
    if (!replay_from_tape(st, head.mark)) {
      if (!rewind_to(*st.reader, head.mark)) fatal(st, Msg::LoopError);
      drop_tape(st);  // the tape no longer ends where the reader stands
    }
    st.fill_len = 0;
    st.resume_pos = head.head_pos;
  }
  st.run.line_no = head.head_line;
  st.run.line_start = head.head_line_start;
}

void forget_tape(CalcState& st) { drop_tape(st); }

}  // namespace zorv
