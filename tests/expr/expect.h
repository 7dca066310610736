// Helpers shared by the expression tests: a shortest-form rendering of a
// double (the reports are in support/harness.h, their checks in
// support/expect_end.h).
#pragma once

#include <charconv>
#include <string>

#include "support/harness.h"

namespace zorv::test {

// The shortest text that reads back as x.
inline std::string num(double x) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
  return std::string(buf, end);
}

}  // namespace zorv::test
