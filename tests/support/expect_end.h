// GoogleTest checks of how a call or a whole run ended: its status, that it
// ended at all, and the exact report bytes, shown as text beside the bytes on
// failure. For the *_test.cpp files only: the harness does not link GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/harness.h"

namespace zorv::test {

// `bytes` between quotes, with C escapes for control bytes and, unless
// `keep_high`, for every byte from 0x80 up.
inline std::string quoted(const std::string& bytes, bool keep_high) {
  std::string s = "\"";
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '"' || c == '\\') {
      s += {'\\', c};
    } else if (u < 0x20 || u == 0x7F || (u >= 0x80 && !keep_high)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      s += hex;
    } else {
      s += c;
    }
  }
  return s + "\"";
}

// Report bytes as a reader wants them: the text of UTF-8 or Shift-JIS bytes
// with the escaped bytes beside it; ASCII or other bytes escaped alone.
inline std::string readable(const std::string& bytes) {
  std::string escaped = quoted(bytes, false);
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return escaped;
  try {
    sjis(bytes);  // converts only UTF-8
    return quoted(bytes, true) + " (UTF-8 " + escaped + ")";
  } catch (const std::runtime_error&) {
  }
  try {
    return quoted(from_sjis(bytes), true) + " (Shift-JIS " + escaped + ")";
  } catch (const std::runtime_error&) {
  }
  return escaped;
}

// Whether `end` is a fatal end with exit status `status` and exactly the
// report bytes `report`.
inline ::testing::AssertionResult ended_with(const Ending& end, int status,
                                             const std::string& report) {
  std::string expected =
      "expected status " + std::to_string(status) + " and report " + readable(report);
  if (!end.ended)
    return ::testing::AssertionFailure()
           << "no status: no fatal end was raised, or a signal ended it;\n  " << expected;
  if (end.status == status && end.report == report) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ended with status " << end.status << " and report "
                                       << readable(end.report) << ";\n  " << expected;
}

// Whether a whole run exited with `status` (a negative one is none: a signal
// ended it) and wrote exactly `err_body` after the banner on standard error.
inline ::testing::AssertionResult ended_with(const RunResult& r, int status,
                                             const std::string& err_body) {
  return ended_with(Ending{r.status >= 0, r.err_body, r.status}, status, err_body);
}

}  // namespace zorv::test
