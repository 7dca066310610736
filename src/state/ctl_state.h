// The control states and what a sub-token is to them: the table of the
// control machine, the control words, the skip and repeat tests, and the
// record of a loop head. Only values here; control.h acts on them.
#pragma once

#include <cstdint>

#include "base/check.h"
#include "state/state.h"

namespace zorv {

// The loop head last seen: the mark of its raw token, the offset of the "@"
// in the expansion buffer, and the line counters when it was met.
struct LoopHead {
  Mark mark;                     // the raw token that holds the "@"
  std::uint16_t head_pos = 0;    // offset of the "@" sub-token in its expanded text
  std::uint32_t head_line = 0;   // the run-wide line_no at the mark of the "@"'s raw token
  bool head_line_start = false;  // and line_start: what a rewind to the mark puts back
};

// The control states, named by what the previous sub-tokens were. The
// numbers stay as they are: a "{" keeps the state as a byte of its record,
// and the advance below is a rule on their bits (8: a condition or body
// follows, 16: a body).
enum class CtlState : std::uint8_t {
  None = 0,            // nothing pending
  AfterIf = 1,         // the previous sub-token was "?"
  AfterLoop = 4,       // the previous sub-token was "@"
  IfCondition = 9,     // this sub-token is the condition of "?"
  AfterElse = 10,      // the previous sub-token was "!"
  LoopCondition = 12,  // this sub-token is the condition of "@"
  IfBody = 25,         // this sub-token is the body of "?"
  ElseBody = 26,       // this sub-token is the body of "!"
  LoopBody = 28,       // the body of "@"; also after a "}" that closes a loop block
};

// What the sub-token taken in a state is.
enum class Role : std::uint8_t {
  Plain,      // an expression, or a control word
  Condition,  // its value sets cond and loop_cond; nothing is printed for it
  Body,       // skipped while cond is clear
};

// The control machine, one row per state: what the state advances to before
// the next sub-token, and what a sub-token taken in it is.
struct CtlRow {
  CtlState state;  // the state
  CtlState next;   // the state at the next sub-token
  Role role;       // what a sub-token taken in this state is
};

// clang-format off
inline constexpr CtlRow kCtlTable[] = {
    // state                  advances to              a sub-token taken in it is
    {CtlState::None,          CtlState::None,          Role::Plain},
    {CtlState::AfterIf,       CtlState::IfCondition,   Role::Plain},
    {CtlState::IfCondition,   CtlState::IfBody,        Role::Condition},
    {CtlState::IfBody,        CtlState::None,          Role::Body},
    {CtlState::AfterLoop,     CtlState::LoopCondition, Role::Plain},
    {CtlState::LoopCondition, CtlState::LoopBody,      Role::Condition},
    {CtlState::LoopBody,      CtlState::None,          Role::Body},
    {CtlState::AfterElse,     CtlState::ElseBody,      Role::Plain},
    {CtlState::ElseBody,      CtlState::None,          Role::Body},
};
// clang-format on

// The table as lookups by the state's number.
struct CtlLookup {
  CtlState next[32];  // the state at the next sub-token
  Role role[32];      // what a sub-token taken in the state is
  bool known[32];     // the number is a state of the table
};

consteval CtlLookup make_ctl_lookup() {
  CtlLookup lookup{};
  for (const CtlRow& row : kCtlTable) {
    auto k = static_cast<std::uint8_t>(row.state);
    lookup.next[k] = row.next;
    lookup.role[k] = row.role;
    lookup.known[k] = true;
  }
  return lookup;
}

inline constexpr CtlLookup kCtlLookup = make_ctl_lookup();

// True for the number of a state of the table.
inline bool is_ctl_state(std::uint8_t k) { return k < 32 && kCtlLookup.known[k]; }

// The state at the next sub-token (the advance of the table above).
inline CtlState advance_ctl_state(CtlState state) {
  ZORV_ASSERT(is_ctl_state(static_cast<std::uint8_t>(state)));
  return kCtlLookup.next[static_cast<std::uint8_t>(state) & 31];
}

// What a sub-token taken in the state is.
inline Role role_of(CtlState state) {
  return kCtlLookup.role[static_cast<std::uint8_t>(state) & 31];
}

// True for the body of a "?" or "!": a "{" there pushes an if record.
inline bool is_if_body(CtlState state) {
  return state == CtlState::IfBody || state == CtlState::ElseBody;
}

// True when the sub-token is skipped: inside a skipped block, or a body whose
// condition is clear, unless it begins with a brace.
inline bool is_skipped(const CalcState& st, CtlState ctl_state, const char* sub_token) {
  bool inactive = st.skip_depth != 0 || (role_of(ctl_state) == Role::Body && !st.cond);
  return inactive && sub_token[0] != '{' && sub_token[0] != '}';
}

// The control word a sub-token is: '?', '!', '@', '{' or '}' for those
// one-character sub-tokens, 0 for any other.
inline char control_word_of(const char* sub_token) {
  char c = sub_token[0];
  bool word = sub_token[1] == '\0' && (c == '?' || c == '!' || c == '@' || c == '{' || c == '}');
  return word ? c : '\0';
}

// The repeat test after a sub-token: a loop whose body has run goes back to
// its "@".
inline bool loop_repeats(const CalcState& st, CtlState state) {
  return state == CtlState::LoopBody && st.loop_cond;
}

}  // namespace zorv
