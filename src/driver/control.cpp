#include "driver/control.h"

#include "base/fatal.h"

namespace zorv {
namespace {

constexpr int kEscape = 27;

void push_word(CalcState& st, std::uint16_t w) {
  push_byte(st, static_cast<std::uint8_t>(w & 0xFF));
  push_byte(st, static_cast<std::uint8_t>(w >> 8));
}

std::uint16_t pop_word(CalcState& st) {
  std::uint16_t high = pop_byte(st);
  std::uint16_t low = pop_byte(st);
  return static_cast<std::uint16_t>(high << 8 | low);
}

void push_long(CalcState& st, std::uint32_t v) {
  push_word(st, static_cast<std::uint16_t>(v & 0xFFFF));
  push_word(st, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t pop_long(CalcState& st) {
  std::uint32_t high = pop_word(st);
  std::uint32_t low = pop_word(st);
  return high << 16 | low;
}

void poll_keyboard(CalcState& st) {
  Keyboard* keyboard = st.platform.keyboard;
  if (keyboard && keyboard->poll_key() == kEscape) fatal(st, Msg::Aborted);
}

}  // namespace

void advance_ctl_state(std::uint16_t& ctl_state) {
  if (ctl_state & kBodyBit)
    ctl_state = 0;
  else if (ctl_state & 8)
    ctl_state = static_cast<std::uint16_t>(ctl_state | kBodyBit);
  else
    ctl_state = static_cast<std::uint16_t>(ctl_state | 8);
}

bool is_skipped(const CalcState& st, std::uint16_t ctl_state, const char* sub_token) {
  bool inactive = st.skip_depth != 0 || ((ctl_state & kBodyBit) && !st.cond);
  return inactive && sub_token[0] != '{' && sub_token[0] != '}';
}

bool is_control_word(const char* sub_token) {
  char c = sub_token[0];
  return sub_token[1] == '\0' && (c == '?' || c == '!' || c == '@' || c == '{' || c == '}');
}

void push_byte(CalcState& st, std::uint8_t b) {
  if (st.control_depth == kStackBytes) fatal(st, Msg::TooManyBraces);
  st.control[st.control_depth++] = b;
}

std::uint8_t pop_byte(CalcState& st) {
  if (st.control_depth == 0) fatal(st, Msg::TooManyCloseBraces);
  return st.control[--st.control_depth];
}

// The record keeps the low 32 bits of the mark and the low 16 bits of the
// line; the whole values stand beside it, under the record's offset.
void push_loop(CalcState& st, const LoopHead& head) {
  std::uint16_t at = st.control_depth;
  push_word(st, head.head_pos);
  push_long(st, static_cast<std::uint32_t>(head.mark.pos));
  push_word(st, static_cast<std::uint16_t>(head.head_line));
  push_byte(st, head.head_line_start ? 1 : 0);
  st.loop_extra[at] = LoopExtra{head.mark, head.head_line};
}

void pop_loop(CalcState& st, LoopHead& head) {
  head.head_line_start = pop_byte(st) != 0;
  pop_word(st);
  pop_long(st);
  head.head_pos = pop_word(st);
  const LoopExtra& whole = st.loop_extra[st.control_depth];
  head.mark = whole.mark;
  head.head_line = whole.head_line;
}

void act_on_control_word(CalcState& st, ControlCycle& cycle, char word) {
  std::uint16_t& state = cycle.ctl_state;
  switch (word) {
    case '?':
      state = kAfterIf;
      break;
    case '!':
      state = kAfterElse;
      st.cond = !st.cond;
      break;
    case '@':
      poll_keyboard(st);
      state = kAfterLoop;
      cycle.head.head_pos = st.read_pos;
      cycle.head.mark = take_mark(*st.reader);
      cycle.head.head_line = st.run.line_no;
      cycle.head.head_line_start = st.run.line_start;
      break;
    case '{':
      if (st.cond && st.skip_depth == 0) {
        if (state == kIfBody || state == kElseBody)
          push_byte(st, st.cond ? 1 : 0);
        else
          push_loop(st, cycle.head);
        push_byte(st, static_cast<std::uint8_t>(state & 0xFF));
      } else {
        ++st.skip_depth;
      }
      state = 0;
      break;
    case '}':
      if (st.skip_depth != 0) {
        --st.skip_depth;
      } else {
        state = pop_byte(st);
        if (state == kIfBody || state == kElseBody)
          st.cond = pop_byte(st) != 0;
        else
          pop_loop(st, cycle.head);
      }
      st.loop_cond = st.skip_depth == 0;
      break;
    default:
      break;
  }
}

void repeat_test(CalcState& st, ControlCycle& cycle) {
  if (cycle.ctl_state != kLoopBody || !st.loop_cond) return;
  const LoopHead& head = cycle.head;
  // A head read from another input cannot be gone back to; no loop file is
  // begun for it.
  if (head.mark.input != st.reader->input_id) fatal(st, Msg::LoopError);
  if (take_mark(*st.reader) == head.mark) {
    st.read_pos = head.head_pos;
  } else {
    if (!rewind_to(*st.reader, head.mark)) fatal(st, Msg::LoopError);
    st.fill_len = 0;
    st.resume_pos = head.head_pos;
  }
  st.run.line_no = head.head_line;
  st.run.line_start = head.head_line_start;
}

}  // namespace zorv
