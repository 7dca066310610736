#include <array>
#include <cstring>

#include "driver/control.h"
#include "driver/driver.h"
#include "macro/macro.h"
#include "base/fatal.h"

namespace zorv {
namespace {

enum class TokenMode { Normal, Definition, Comment };

struct Cycle {
  TokenMode token_mode = TokenMode::Normal;
  int open_slot = 0;
  bool control_word = false;
  ControlCycle control;
};

// The bytes at which the expanded text is cut into sub-tokens.
constexpr std::array<bool, 256> kCutsSubTokens = [] {
  std::array<bool, 256> cuts{};
  cuts[' '] = cuts['\t'] = cuts['\n'] = cuts['_'] = true;
  return cuts;
}();

// Copies a raw token into the expansion buffer, expands it, and cuts it into
// NUL-separated sub-tokens at blanks, line ends and underscores.
void expand_token(CalcState& st, const TokenReader& r) {
  char* text = st.expansion.get();
  std::memcpy(text, r.token, r.token_len + 1);
  expand_macros(st);
  std::size_t len = 0;
  for (; text[len] != '\0'; ++len)
    if (kCutsSubTokens[static_cast<unsigned char>(text[len])]) text[len] = '\0';
  st.fill_len = static_cast<std::uint16_t>(len);
}

// The first end of the default input switches to the data file, or to
// standard input when none is named.
void switch_to_data_input(CalcState& st) {
  reader_init(*st.reader, st.data_stream, st.run.show_lines, false);
  if (st.default_stream) {
    auto text = message_text(Msg::ReadingData, st.run.messages);
    st.platform.sink->write_err(text.data(), text.size());
  }
  st.run.input_phase = 1;
  read_token(*st.reader);
}

// Takes the next raw token and acts on it by the token mode. False when the
// input is exhausted and the run is finished.
bool take_raw_token(CalcState& st, Cycle& cycle) {
  TokenReader& r = *st.reader;
  read_token(r);
  st.fill_len = 0;
  st.read_pos = st.resume_pos;
  st.resume_pos = 0;
  if (r.eof) {
    if (st.run.input_phase == 0) switch_to_data_input(st);
    if (r.eof) {
      st.finished = true;
      st.platform.sink->write_err("\r", 1);
      return false;
    }
  }
  char first = r.token[0];
  switch (cycle.token_mode) {
    case TokenMode::Normal:
      if (first == '"')
        cycle.token_mode = TokenMode::Comment;
      else if (first == '#') {
        cycle.open_slot = begin_definition(st, r.token);
        cycle.token_mode = TokenMode::Definition;
      } else if (first != '\'')
        expand_token(st, r);
      break;
    case TokenMode::Definition:
      if (first == '#')
        cycle.token_mode = TokenMode::Normal;
      else
        add_body_token(st, cycle.open_slot, r.token);
      break;
    case TokenMode::Comment:
      if (first == '"') cycle.token_mode = TokenMode::Normal;
      break;
  }
  return true;
}

bool is_prefix(char c) { return c == '!' || c == ':' || c == ';'; }

void evaluate_sub_token(CalcState& st, Cycle& cycle, const char* sub, char* result) {
  std::uint16_t state = cycle.control.ctl_state;
  if (state == kIfCondition || state == kLoopCondition) {
    // A condition holds when its result text reads back as a number other
    // than 0; nothing is printed for it.
    bool holds = result_value(st, sub) != 0.0;
    st.cond = st.loop_cond = holds;
    result[0] = '\0';
    return;
  }
  if (!is_prefix(sub[0])) {
    format_result(st, result, sub);
    return;
  }
  // The negative-result check is off for a prefixed sub-token and gets its
  // earlier setting back afterwards. A "!" line is never printed, so its
  // number is not written out.
  result[0] = sub[0];
  std::uint8_t refuse = st.flags & 2;
  st.flags = static_cast<std::uint8_t>(st.flags & ~2);
  double value = result_value(st, sub + 1);
  st.flags = static_cast<std::uint8_t>(st.flags | refuse);
  if (sub[0] == '!')
    result[1] = '\0';
  else
    write_result(st, result + 1, value);
}

}  // namespace

void next_result(CalcState& st, char* result) {
  Cycle cycle;
  std::uint16_t& ctl_state = cycle.control.ctl_state;
  for (;;) {
    if (ctl_state != 0) advance_ctl_state(ctl_state);
    while (st.read_pos >= st.fill_len)
      if (!take_raw_token(st, cycle)) return;
    const char* sub = st.expansion.get() + st.read_pos;
    std::size_t len = std::strlen(sub);
    if (is_skipped(st, ctl_state, sub)) {
      ctl_state = 0;
    } else if (is_control_word(sub)) {
      cycle.control_word = true;
      act_on_control_word(st, cycle.control, sub[0]);
    } else {
      cycle.control_word = false;
      evaluate_sub_token(st, cycle, sub, result);
    }
    st.read_pos = static_cast<std::uint16_t>(st.read_pos + len + 1);
    repeat_test(st, cycle.control);
    bool quiet = result[0] == '\0' || result[0] == '!' || cycle.control_word ||
                 st.skip_depth != 0 || (!st.cond && (ctl_state & kBodyBit));
    if (!quiet) return;
  }
}

}  // namespace zorv
