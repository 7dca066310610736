// The actions of the control words "?", "!", "@", "{" and "}" on the control
// state, the loop head and the control stack of open blocks, and the
// loop-back that closes a loop. The states and their tests: ctl_state.h.
#pragma once

#include <cstdint>

#include "loop/tape.h"
#include "state/ctl_state.h"
#include "state/state.h"

namespace zorv {

// What one call of the driver carries from sub-token to sub-token.
struct Control {
  CtlState ctl_state = CtlState::None;  // what the previous sub-tokens were
  LoopHead head;                        // the loop head last seen or restored
};

// Acts on a control word. Raises the control-stack reports and the Escape abort.
void act_on_control_word(CalcState& st, Control& control, char word);

// The keyboard poll of a loop head: raises the abort at Escape (or Ctrl-C in
// a session at the terminal). A keyboard that will never have a key, or
// whose flag says that no poll is due, is not asked.
inline void poll_keyboard(CalcState& st) {
  Keyboard* keyboard = st.platform.keyboard;
  if (keyboard && keyboard->poll_due() && keyboard->may_have_key() &&
      ends_loop(keyboard->poll_key()))
    fatal(st, Msg::Aborted);
}

// A loop head met at the "@" at offset `pos` of a text whose raw token the
// reader began to read at `at`: the state and the loop head it leaves.
inline void enter_loop_head(Control& control, std::uint16_t pos, const TokenMark& at) {
  control.ctl_state = CtlState::AfterLoop;
  control.head.head_pos = pos;
  control.head.mark = at.mark;
  control.head.head_line = at.line;
  control.head.head_line_start = at.line_start;
}

// What act_on_control_word does for a "@" at offset `pos` of a kept text,
// whose raw token was marked at `at`.
inline void act_on_kept_loop_head(CalcState& st, Control& control, std::uint16_t pos,
                                  const TokenMark& at) {
  poll_keyboard(st);
  enter_loop_head(control, pos, at);
}

// Goes back to the loop head (see loop_back). Raises "ループの異常です。".
void loop_back_to_head(CalcState& st, Control& control);

// The control stack: pushes raise "{}の数が多く、メモリが足りません。" when the
// 150 bytes are in use, pops "}の数が多すぎます。" when it is empty.
void push_byte(CalcState& st, std::uint8_t b);
std::uint8_t pop_byte(CalcState& st);
void push_loop(CalcState& st, const LoopHead& head);
// The "{" that opens a block with a loop record, taken in `state`: the
// record and the state byte. True in loop_block_fits when they fit, else
// the push raises "{}の数が多く、メモリが足りません。".
inline bool loop_block_fits(const CalcState& st) {
  return static_cast<std::size_t>(st.control_depth + kLoopRecordBytes) <= kStackBytes;
}
void push_loop_block(CalcState& st, const LoopHead& head, CtlState state);
void pop_loop(CalcState& st, LoopHead& head);
// The "}" of a loop block whose record is on top: its state byte and the
// record, the head put back.
void pop_loop_block(CalcState& st, LoopHead& head);

// The if record of a "{" of a body taken in `state` with cond set (2 bytes:
// cond, then the state byte); raises as push_byte does where they do not fit.
inline void push_if_record(CalcState& st, CtlState state) {
  if (st.control_depth + 2u > kStackBytes) {  // the byte that does not fit raises
    push_byte(st, 1);
    push_byte(st, static_cast<std::uint8_t>(state));
    return;
  }
  st.control[st.control_depth] = 1;
  st.control[st.control_depth + 1] = static_cast<std::uint8_t>(state);
  st.control_depth = static_cast<std::uint16_t>(st.control_depth + 2);
}

// The "}" of a body whose if record, pushed with cond set, is on top.
inline void pop_if_record(CalcState& st) {
  ZORV_ASSERT(st.control_depth >= 2 && st.control[st.control_depth - 2] == 1 &&
              is_if_body(static_cast<CtlState>(st.control[st.control_depth - 1])));
  st.control_depth = static_cast<std::uint16_t>(st.control_depth - 2);
}

}  // namespace zorv
