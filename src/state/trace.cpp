/*
 * Builds trace lines in a reused buffer and sends them to the sink's error output. Each is begun,
 * filled and ended, and the ending counts it against the limit. A token's line waits in a second
 * buffer and leaves by the same end step.
 */
#include "state/trace.h"

#include <charconv>

#include "state/state.h"

namespace zorv {

std::string& begin_trace_line(RunTrace& t, int depth) {
  t.line.assign("trace: ");
  t.line.append(static_cast<std::size_t>(depth) * 2, ' ');
  return t.line;
}

void append_shown(std::string& line, std::string_view bytes, std::size_t shown) {
  std::size_t n = 0;
  for (char c : bytes) {
    // The test comes before the byte is added, so a text of exactly `shown` bytes gets no dots.
    if (n++ == shown) {
      line += "...";
      return;
    }
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20) {
      line += c;
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    line += "\\x";
    line += kHex[byte >> 4];
    line += kHex[byte & 15];
  }
}

void end_trace_line(CalcState& st) {
  RunTrace& t = *st.run_trace;
  t.line += '\n';
  st.platform.sink->write_err(t.line.data(), t.line.size());
  if (++t.written != t.limit) return;
  t.stopped = true;
  char digits[24];
  std::string last = "trace: stopped after ";
  // to_chars writes no terminating zero; the end it returns gives the length.
  last.append(digits, std::to_chars(digits, digits + sizeof digits, t.written).ptr);
  last += " lines (--trace-limit=N)\n";
  st.platform.sink->write_err(last.data(), last.size());
}

void write_token_line(CalcState& st) {
  RunTrace& t = *st.run_trace;
  if (t.token_line.empty()) return;
  t.line.swap(t.token_line);
  t.token_line.clear();
  end_trace_line(st);
}

}  // namespace zorv
