#include "driver/cursor.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/fatal.h"
#include "base/words.h"
#include "loop/engine.h"
#include "loop/tape.h"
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

}  // namespace

const char* read_raw(CalcState& st, CtlState state) {
  CurrentText& c = st.current;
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

namespace {

template <bool Watched>
void expand_raw(CalcState& st, const char* raw) {
  CurrentText& c = st.current;
  char* text = st.expansion.get();
  // A NUL read with the token ends its text.
  std::size_t raw_len = std::strlen(raw);
  std::memcpy(text, raw, raw_len + 1);
  std::size_t len = Watched ? expand_macros_watched(st, raw_len) : expand_macros(st, raw_len);
  ZORV_ASSERT(len < kExpansionSize && std::strlen(text) == len);
  c.text = text;
  c.last_cut_end = static_cast<std::uint16_t>(cut_sub_tokens(text, len));
  st.fill_len = static_cast<std::uint16_t>(len);
  c.stamp = kNoStamp;
  if (c.entry >= 0) keep_expansion(st);
}

}  // namespace

void expand_current(CalcState& st, const char* raw) { expand_raw<false>(st, raw); }

void expand_current_watched(CalcState& st, const char* raw) { expand_raw<true>(st, raw); }

TokenMark mark_loop_head(CalcState& st) {
  TokenMark at = token_mark_of_current(st);
  if (st.caches_on && loop_engine(st)) {
    const CurrentText& c = st.current;
    if (c.text == st.expansion.get() && c.stamp == kNoStamp) write_rows(st);
    if (c.entry < 0 && !tape_holds_tokens(st)) start_tape(st, at.mark);
  }
  return at;
}

void loop_back(CalcState& st, const LoopHead& head) {
  // A head read from another input cannot be gone back to; no loop file is
  // begun for it.
  if (head.mark.input != st.reader->input_id) fatal(st, Msg::LoopError);
  if (token_mark_of_current(st).mark == head.mark) {
    st.read_pos = head.head_pos;
  } else {
    if (!take_tape_again_from(st, head.mark)) {
      if (!rewind_to(*st.reader, head.mark)) fatal(st, Msg::LoopError);
      drop_tape(st);  // the tape no longer ends where the reader stands
      // The reader reads the head's raw token again: its line counters go
      // back with it. (Taken from the tape, the reader stays, and so do they.)
      st.run.line_no = head.head_line;
      st.run.line_start = head.head_line_start;
    }
    st.fill_len = 0;
    st.resume_pos = head.head_pos;
  }
}

}  // namespace zorv
