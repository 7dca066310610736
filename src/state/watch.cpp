/*
 * Makes the watch's lines and writes them to the sink's error output. A line is begun, filled with
 * escaped or converted bytes, then ended, which counts it and may set `stopped`. Callers test that
 * flag, since nothing here checks it before writing.
 */
#include "state/watch.h"

#include <charconv>

#include "state/state.h"

namespace zorv {

std::string& begin_watch_line(Watch& t, int depth) {
  t.line.assign("trace: ");
  t.line.append(static_cast<std::size_t>(depth) * 2, ' ');
  return t.line;
}

namespace {

void append_hex(std::string& line, unsigned char byte) {
  constexpr char kHex[] = "0123456789ABCDEF";
  line += "\\x";
  line += kHex[byte >> 4];
  line += kHex[byte & 15];
}

// The gap from 0xA1 to 0xDF holds the katakana that are one byte long and start no pair.
bool is_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

void append_shown(std::string& line, std::string_view bytes, std::size_t shown, bool utf8) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == shown) {
      line += "...";
      return;
    }
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x20 || (utf8 && byte >= 0x80)) {
      if (utf8 && byte >= 0xA1 && byte <= 0xDF) {
        // A half-width katakana (a placeholder, the ideographic comma):
        // U+FF61 on.
        unsigned code = 0xFF61u + (byte - 0xA1u);
        // Three-byte UTF-8: 0xB1 gives U+FF71, written as EF BD B1.
        line += static_cast<char>(0xE0 | code >> 12);
        line += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        line += static_cast<char>(0x80 | (code & 0x3F));
        continue;
      }
      append_hex(line, byte);
      // A second byte can look like ASCII, so it is escaped with its lead: 83 66 becomes \x83\x66,
      // not \x83f.
      if (utf8 && is_lead_byte(byte) && i + 1 < bytes.size())
        append_hex(line, static_cast<unsigned char>(bytes[++i]));
      continue;
    }
    line += static_cast<char>(byte);
  }
}

void append_watched(const CalcState& st, std::string& line, std::string_view bytes) {
  append_shown(line, bytes, kWatchShown, st.run.messages == MessageCode::Utf8);
}

void end_watch_line(CalcState& st) {
  Watch& t = *st.watch;
  t.line += '\n';
  st.platform.sink->write_err(t.line.data(), t.line.size());
  // With limit 0 the count, already at least 1 here, does not match, so writing goes on.
  if (++t.written != t.limit) return;
  t.stopped = true;
  char digits[24];
  std::string last = "trace: stopped after ";
  last.append(digits, std::to_chars(digits, digits + sizeof digits, t.written).ptr);
  last += " lines (--trace-limit=N)\n";
  st.platform.sink->write_err(last.data(), last.size());
}

void write_token_line(CalcState& st) {
  Watch& t = *st.watch;
  if (t.token_line.empty()) return;
  // The swap and clear drop whatever `line` held, so call this before beginning another line.
  t.line.swap(t.token_line);
  t.token_line.clear();
  end_watch_line(st);
}

}  // namespace zorv
