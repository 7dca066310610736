#include "driver/location.h"

#include <charconv>
#include <cstring>

#include "input/reader.h"
#include "loop/engine.h"
#include "state/watch.h"

namespace zorv {

void append_line_of_input(const CalcState& st, std::uint8_t phase, std::uint32_t line,
                          std::string& report) {
  const RunWide& run = st.run;
  MessageCode code = run.messages;
  bool data = phase != 0;
  const char* name = data ? run.data_name : run.default_name;
  if (!data && !name && line == 0) {
    report += message_text(Msg::LocationNothingRead, code);
  } else {
    report += message_text(data ? Msg::LocationData : Msg::LocationDefault, code);
    if (name)
      report += name;
    else if (data)
      report += message_text(Msg::LocationStandardInput, code);
    if (line == 0) {
      report += message_text(Msg::LocationBeforeRead, code);
    } else {
      report += message_text(Msg::LocationOf, code);
      // A 32-bit line number has at most 10 digits, so to_chars cannot run out of room; it writes
      // no NUL, and ptr marks the end.
      char digits[16];
      report.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
      report += message_text(Msg::LocationLine, code);
    }
  }
  report += '\n';
}

namespace {

// The token line of `token`, bytes below 0x20 written as \xNN; none for an
// empty token.
void append_token_line(const CalcState& st, std::string_view token, std::string& report) {
  if (token.empty()) return;
  report += message_text(Msg::TokenIs, st.run.messages);
  append_shown(report, token, token.size());
  report += message_text(Msg::TokenIsEnd, st.run.messages);
  report += '\n';
}

// The sub-token the run is at; before its raw token is cut, that raw token.
std::string_view token_of_report(const CalcState& st) {
  std::uint32_t line = 0;
  if (std::string_view text; place_of_running_op(st, line, text)) return text;
  if (st.read_pos < st.fill_len && st.current.text) return st.current.text + st.read_pos;
  if (st.fill_len != 0) return {};
  if (const char* raw = kept_raw_of_current(st)) return raw;
  // A NUL read with the raw token ends its text, as it ends the kept copy's.
  if (st.reader && !st.reader->eof)
    return std::string_view(st.reader->token, ::strnlen(st.reader->token, st.reader->token_len));
  return {};
}

}  // namespace

std::uint32_t line_of_current_token(const CalcState& st) {
  std::uint32_t line = 0;
  // In the midst of a recorded pass the cursor stands elsewhere: the token
  // is the one of the operation the pass stands at.
  if (std::string_view text; place_of_running_op(st, line, text)) return line;
  if (kept_line_of_current(st, line)) return line;
  return st.reader ? line_of_last_token(*st.reader) : st.run.line_no;
}

void append_place(const CalcState& st, std::string& line) {
  const RunWide& run = st.run;
  const char* name = run.input_phase != 0 ? run.data_name : run.default_name;
  if (name)
    line += name;  // as given, like the names in reports
  else
    line += message_text(Msg::LocationStandardInput, run.messages);
  line += ':';
  char digits[16];
  line.append(digits, std::to_chars(digits, digits + sizeof digits, line_of_current_token(st)).ptr);
}

void append_location(const CalcState& st, std::string& report) {
  append_line_of_input(st, st.run.input_phase, line_of_current_token(st), report);
  append_token_line(st, token_of_report(st), report);
}

void append_location_of_long_token(const CalcState& st, std::string& report) {
  // The reader stopped inside the token: it is the current one of no tape.
  std::uint32_t line = st.reader ? line_of_last_token(*st.reader) : st.run.line_no;
  append_line_of_input(st, st.run.input_phase, line, report);
  if (st.reader)
    append_token_line(
        st, std::string_view(st.reader->token, ::strnlen(st.reader->token, kTokenMax)), report);
}

}  // namespace zorv
