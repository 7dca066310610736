// The run-wide values: the few facts about the run as a whole that the
// reports, their location lines and the reader's progress counter read and
// the reader keeps up to date, and the code in which messages are written.
#pragma once

#include <cstdint>

#include "base/messages.h"

namespace zorv {

struct RunWide {
  std::uint8_t input_phase = 0;        // 0 while the default file is read, 1 for the data input
  bool show_lines = false;             // the progress counter: the number of each line read
  bool locate = false;                 // reports end with their location (entry point, driver)
  bool quiet = false;                  // no progress texts: only reports and warnings
  bool warn = false;                   // warnings are asked for (they are located too)
  bool watched = false;                // the run is watched, --trace (its lines are located too)
  std::uint32_t line_no = 0;           // line of the last character read
  bool line_start = true;              // the next character read begins a line
  const char* default_name = nullptr;  // the default file's name as given, or null
  const char* data_name = nullptr;     // the data file's name as given, or null for standard input
  MessageCode messages = MessageCode::ShiftJis;  // how messages and progress texts are written
};

}  // namespace zorv
