// Helpers shared by the expression tests: the exact bytes of the two kinds
// of fatal report, and a shortest-form rendering of a double.
#pragma once

#include <charconv>
#include <string>

#include "support/harness.h"

namespace zorv::test {

// The report of a catalogue message: CR, its Shift-JIS bytes, LF (status 255).
inline std::string fatal_report(const std::string& utf8) { return "\r" + sjis(utf8) + "\n"; }

// The report of a floating-point trap (status 3).
inline std::string trap_report(const std::string& kind) {
  return "Floating point error: " + kind + ".\nAbnormal program termination\r\n";
}

// The shortest text that reads back as x.
inline std::string num(double x) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return std::string(buf, end);
}

}  // namespace zorv::test
