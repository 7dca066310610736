// The control words "?", "!", "@", "{" and "}": the control state that the
// previous sub-tokens leave, the skip test, the actions of the words, the
// control stack of open blocks and the repeat test that closes a loop.
#pragma once

#include <cstdint>

#include "state/state.h"

namespace zorv {

// The loop head last seen: the mark of its raw token, the offset of the "@"
// in the expansion buffer, and the line counters when it was met.
struct LoopHead {
  Mark mark;
  std::uint16_t head_pos = 0;
  std::uint32_t head_line = 0;
  bool head_line_start = false;
};

// What one call of the driver carries from sub-token to sub-token.
struct ControlCycle {
  std::uint16_t ctl_state = 0;
  LoopHead head;
};

// Control states: after "?", "@" and "!", the conditions, and the body states
// (those with the bit of value 16).
constexpr std::uint16_t kAfterIf = 1, kAfterLoop = 4, kAfterElse = 10, kIfCondition = 9,
                        kLoopCondition = 12, kIfBody = 25, kElseBody = 26, kLoopBody = 28,
                        kBodyBit = 16;

// 1 -> 9 -> 25 -> 0, 4 -> 12 -> 28 -> 0, 10 -> 26 -> 0.
void advance_ctl_state(std::uint16_t& ctl_state);

// True when the sub-token is skipped: inside a skipped block, or a body whose
// condition is clear, unless it begins with a brace.
bool is_skipped(const CalcState& st, std::uint16_t ctl_state, const char* sub_token);

// True for the one-character sub-tokens ? ! @ { }.
bool is_control_word(const char* sub_token);

// Acts on a control word. Raises the control-stack reports and the Escape abort.
void act_on_control_word(CalcState& st, ControlCycle& cycle, char word);

// After a sub-token: a loop whose body has run goes back to its "@", within
// the expansion buffer or by rewinding the input. Raises "ループの異常です。".
void repeat_test(CalcState& st, ControlCycle& cycle);

// The control stack: pushes raise "{}の数が多く、メモリが足りません。" when the
// 150 bytes are in use, pops "}の数が多すぎます。" when it is empty.
void push_byte(CalcState& st, std::uint8_t b);
std::uint8_t pop_byte(CalcState& st);
void push_loop(CalcState& st, const LoopHead& head);
void pop_loop(CalcState& st, LoopHead& head);

}  // namespace zorv
