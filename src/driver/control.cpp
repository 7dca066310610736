#include "driver/control.h"

#include "base/check.h"
#include "base/fatal.h"
#include "driver/cursor.h"

namespace zorv {
namespace {

// The table keeps the bit rule that the numbers were chosen for: a body
// advances to nothing, a state with the bit of 8 gains the bit of 16, any
// other but None gains the bit of 8.
consteval bool table_follows_bits() {
  for (const CtlRow& row : kCtlTable) {
    auto k = static_cast<unsigned>(row.state);
    unsigned next = (k & 16) ? 0 : (k & 8) ? (k | 16) : k == 0 ? 0 : (k | 8);
    if (static_cast<unsigned>(row.next) != next) return false;
  }
  return true;
}
static_assert(table_follows_bits(), "the control states keep their bit pattern");

}  // namespace

void push_byte(CalcState& st, std::uint8_t b) {
  if (st.control_depth == kStackBytes) fatal(st, Msg::TooManyBraces);
  st.control[st.control_depth++] = b;
}

std::uint8_t pop_byte(CalcState& st) {
  if (st.control_depth == 0) fatal(st, Msg::TooManyCloseBraces);
  return st.control[--st.control_depth];
}

// A loop record, 10 bytes from the bottom up (values least significant byte
// first, so the top byte of each is the higher one):
//
//   byte:  0     1     2    3    4    5     6      7      8           9
//        +-----------+---------------------+-------------+----------+-------+
//        | head_pos  |  mark (low 32 bits) |  head_line  | line     | state |
//        | lo    hi  |  b0   b1   b2   b3  |  lo     hi  | start    | byte  |
//        +-----------+---------------------+-------------+----------+-------+
//
// An if record, 2 bytes: | cond (1) | state byte (25 or 26) |.
// The state byte is always on top, so a "}" reads it first to know the
// record's shape. The record keeps the low 32 bits of the mark and the low 16
// bits of the line; the whole values stand beside it, under the record's offset.
// (kIfRecordBytes and kLoopRecordBytes give the sizes.)
static_assert(kIfRecordBytes == 2 && kLoopRecordBytes == 10);

void push_loop(CalcState& st, const LoopHead& head) {
  std::uint16_t at = st.control_depth;
  // One check for the whole record, then its bytes in one go.
  // (pushed byte by byte, the first byte that does not fit would raise).
  if (static_cast<std::size_t>(st.control_depth + kLoopRecordBytes - 1) > kStackBytes)
    fatal(st, Msg::TooManyBraces);
  auto pos = static_cast<std::uint32_t>(head.mark.pos);
  auto line = static_cast<std::uint16_t>(head.head_line);
  std::uint8_t* p = st.control + at;
  p[0] = static_cast<std::uint8_t>(head.head_pos & 0xFF);
  p[1] = static_cast<std::uint8_t>(head.head_pos >> 8);
  for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<std::uint8_t>(pos >> (8 * i));
  p[6] = static_cast<std::uint8_t>(line & 0xFF);
  p[7] = static_cast<std::uint8_t>(line >> 8);
  p[8] = head.head_line_start ? 1 : 0;
  st.control_depth = static_cast<std::uint16_t>(at + kLoopRecordBytes - 1);
  st.loop_extra[at] = LoopExtra{head.mark, head.head_line};
  ++st.open_loop_records;
}

void push_loop_block(CalcState& st, const LoopHead& head, CtlState state) {
  push_loop(st, head);
  push_byte(st, static_cast<std::uint8_t>(state));
}

void pop_loop(CalcState& st, LoopHead& head) {
  // The state byte is gone already; the other nine bytes are popped at once.
  // (popped byte by byte, the stack would run empty on the way).
  if (st.control_depth < kLoopRecordBytes - 1) fatal(st, Msg::TooManyCloseBraces);
  st.control_depth = static_cast<std::uint16_t>(st.control_depth - (kLoopRecordBytes - 1));
  const std::uint8_t* p = st.control + st.control_depth;
  head.head_line_start = p[8] != 0;
  head.head_pos = static_cast<std::uint16_t>(p[0] | p[1] << 8);
  const LoopExtra& whole = st.loop_extra[st.control_depth];
  head.mark = whole.mark;
  head.head_line = whole.head_line;
  --st.open_loop_records;  // every loop record on the stack is counted
}

void pop_loop_block(CalcState& st, LoopHead& head) {
  [[maybe_unused]] std::uint8_t byte = pop_byte(st);
  ZORV_ASSERT(is_ctl_state(byte) && !is_if_body(static_cast<CtlState>(byte)));
  pop_loop(st, head);
}

void act_on_control_word(CalcState& st, Control& control, char word) {
  CtlState& state = control.ctl_state;
  switch (word) {
    case '?':
      state = CtlState::AfterIf;
      break;
    case '!':
      state = CtlState::AfterElse;
      st.cond = !st.cond;
      break;
    case '@': {
      poll_keyboard(st);
      // The mark after the poll: the first loop head on standard input
      // begins the loop file.
      enter_loop_head(control, st.read_pos, mark_loop_head(st));
      break;
    }
    case '{':
      // While a block is skipped cond stays clear: a block is skipped only
      // from a clear cond, and nothing inside it is acted on but its braces.
      ZORV_ASSERT(!st.cond || st.skip_depth == 0);
      if (st.cond) {
        if (is_if_body(state)) {
          push_if_record(st, state);
        } else {
          push_loop_block(st, control.head, state);
        }
      } else {
        ++st.skip_depth;
      }
      state = CtlState::None;
      break;
    case '}':
      if (st.skip_depth != 0) {
        --st.skip_depth;
      } else {
        std::uint8_t byte = pop_byte(st);
        state = static_cast<CtlState>(byte);
        ZORV_ASSERT(is_ctl_state(byte));
        if (is_if_body(state))
          st.cond = pop_byte(st) != 0;
        else
          pop_loop(st, control.head);
      }
      st.loop_cond = st.skip_depth == 0;
      break;
  }
  ZORV_ASSERT(st.control_depth <= kStackBytes);
}

void loop_back_to_head(CalcState& st, Control& control) { loop_back(st, control.head); }

}  // namespace zorv
