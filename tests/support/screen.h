// What a terminal shows for the bytes a run wrote to it, as far as the tests
// of the line counter need: text (one cell a byte), CR, LF (to the start of
// the next line, as a terminal with output processing shows it), backspace,
// and erase in line (ESC [ K, ESC [ 1 K, ESC [ 2 K); other escape sequences
// move nothing. And the check that no line counter is left for the next text
// to share its line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::test {

// The lines shown, trailing blanks cut, from the first line written to.
inline std::vector<std::string> screen_lines(std::string_view bytes) {
  std::vector<std::string> lines(1);
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
      std::string_view params = bytes.substr(i + 2, end - (i + 2));
      if (end < bytes.size() && bytes[end] == 'K') {
        if (params.empty() || params == "0") {
          if (line.size() > col) line.resize(col);
        } else if (params == "1") {
          for (std::size_t k = 0; k <= col && k < line.size(); ++k) line[k] = ' ';
        } else if (params == "2") {
          line.clear();
        }
      }
      i = end;
    } else if (c == '\x1b') {
      ++i;  // ESC and one byte
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = c;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);  // npos + 1: all
  return lines;
}

// Every line counter (ESC [ 1 K, CR, digits) that something other than the
// next counter or a clearing of the line (CR, ESC [ K) follows, or that is
// left at the end, with the bytes after it; none when the screen stays right.
inline std::vector<std::string> glued_counters(std::string_view bytes) {
  constexpr std::string_view kCounter = "\x1b[1K\r";
  constexpr std::string_view kClear = "\r\x1b[K";
  std::vector<std::string> glued;
  for (std::size_t at = bytes.find(kCounter); at != std::string_view::npos;
       at = bytes.find(kCounter, at + 1)) {
    std::size_t end = at + kCounter.size();
    while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    if (end == at + kCounter.size()) continue;  // an erase and a return, no counter
    std::string_view next = bytes.substr(end);
    if (next.substr(0, kCounter.size()) == kCounter || next.substr(0, kClear.size()) == kClear)
      continue;
    glued.emplace_back(bytes.substr(at, end - at + 8));
  }
  return glued;
}

}  // namespace zorv::test
