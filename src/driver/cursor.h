// The expansion cursor: where the next raw token comes from, the text its
// sub-tokens are taken from, and the loop-back to a loop head. It owns
// read_pos and resume_pos, and makes the expansion buffer's text current;
// with caches on, the raw tokens of a running loop and their kept texts are
// taken again through the loop engine (loop/tape.h), which alone reads the
// tape and makes a kept text current.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "loop/engine.h"
#include "loop/rows.h"
#include "loop/tape.h"
#include "state/ctl_state.h"
#include "state/state.h"

namespace zorv {

// True while the current text has a sub-token at read_pos.
inline bool has_sub_token(const CalcState& st) { return st.read_pos < st.fill_len; }

// The sub-token at read_pos.
inline SubToken sub_token_at(CalcState& st) {
  ZORV_ASSERT(st.read_pos < st.fill_len && st.fill_len < kExpansionSize);
  const CurrentText& c = st.current;
  if (st.caches_on && c.stamp != kNoStamp) {
    Row& row = c.rows[st.read_pos];
    if (is_current(row, c.stamp)) return SubToken{c.text + st.read_pos, row.len, row.word, &row};
  }
  const char* sub = c.text + st.read_pos;
  // In the expansion buffer, the sub-tokens after the last cut run to its end.
  std::size_t len = c.text == st.expansion.get() && st.read_pos >= c.last_cut_end
                        ? st.fill_len - st.read_pos
                        : std::strlen(sub);
  ZORV_ASSERT(len == std::strlen(sub));
  return SubToken{sub, len, control_word_of(sub), nullptr};
}

// Moves read_pos past a sub-token and its NUL.
inline void step_past(CalcState& st, const SubToken& sub) {
  st.read_pos = static_cast<std::uint16_t>(st.read_pos + sub.len + 1);
}

// A loop may still go back to a raw token already taken: a loop record is
// open, or a loop head was just met: the next raw token holds its condition
// or its body (the control state is given, advanced past the "@").
inline bool loop_may_go_back(const CalcState& st, CtlState state) {
  return st.open_loop_records != 0 || state == CtlState::LoopCondition ||
         state == CtlState::LoopBody;
}

// take_raw when the tape holds tokens but has none to give again.
const char* read_raw(CalcState& st, CtlState state);

// Takes the next raw token: read, or taken again from the tape. Null at the
// end of the input. When no loop can go back into the tape (see
// loop_may_go_back) it is dropped before the input is read. Raises the
// reader's reports.
inline const char* take_raw(CalcState& st, CtlState state) {
  if (const char* raw = take_raw_again(st)) return raw;
  if (!tape_holds_tokens(st)) {
    // No tape: the common path of a stream.
    TokenReader& r = *st.reader;
    read_token(r);
    st.current.entry = -1;
    return r.eof ? nullptr : r.token;
  }
  return read_raw(st, state);
}

// Enters a raw token just taken: no text yet, and its sub-tokens are taken
// from resume_pos on (0 unless a loop went back to its "@").
inline void enter_raw(CalcState& st) {
  st.fill_len = 0;
  st.read_pos = st.resume_pos;
  st.resume_pos = 0;
}

// Makes the current raw token the current text: copied into the expansion
// buffer, expanded and cut into NUL-separated sub-tokens at blanks, line ends
// and underscores, and kept in the tape when the token is taken from it. (A
// token whose kept text is still valid is taken by take_kept_text instead.)
// Raises the expansion reports.
void expand_current(CalcState& st, const char* raw);

// expand_current for a watched run (its macro calls watched).
void expand_current_watched(CalcState& st, const char* raw);

// In normal mode: when the next raw token is taken again from the tape and
// its kept text is still valid, takes and enters it with that text as the
// current one (what take_raw, enter_raw and expand_current would do) and
// returns true; else does nothing.
inline bool take_kept_text(CalcState& st) {
  if (!take_kept_text_again(st)) return false;
  st.read_pos = st.resume_pos;
  st.resume_pos = 0;
  return true;
}

// Makes the kept text of tape entry `entry` the current text, as taking it
// again would, with the next sub-token at `read_pos`.
inline void resume_kept_text(CalcState& st, std::uint32_t entry, std::uint16_t read_pos) {
  make_kept_text_current(st, entry);
  st.read_pos = read_pos;
  st.resume_pos = 0;
}

// Where the reader began the current raw token at a loop head (its mark by
// take_mark, and the line counters there); from there on, with caches on,
// the raw tokens read are kept in the tape.
TokenMark mark_loop_head(CalcState& st);

// Goes back to a loop head: within the current text when the head is in it,
// else to the head's raw token (taken again from the tape, or by rewinding
// the input), entered at the "@". The line counters stay the reader's: they
// go back with it only when the input is rewound. Raises "ループの異常です。" when the input cannot go back.
void loop_back(CalcState& st, const LoopHead& head);

}  // namespace zorv
