// The entry point: banner, command line, data file, the state, and the main
// loop that writes one result line per call of the driver. Fatal ends are
// caught here and become the report on standard error and the exit status.
#pragma once

#include "base/messages.h"
#include "state/platform.h"

namespace zorv {

// What a run takes from the environment: ZORV_MESSAGES=utf-8 writes every
// message as UTF-8, ZORV_LINES=1 turns the line display on. Any other value,
// or none, leaves the default.
struct RunSettings {
  MessageCode messages = MessageCode::ShiftJis;  // how messages and progress texts are written
  bool show_lines = false;                       // progress display and location lines
};

// The settings named by the two variables' values (null when unset).
RunSettings settings_from(const char* zorv_messages, const char* zorv_lines);

// One whole run over the given surroundings; returns the exit status
// (0, 255 after a report, 3 after a floating-point trap).
// `zorv --help` and `zorv --version`, exactly, print to standard output and
// return 0; every other argument beginning with '-' names a data file.
int run_zorv(int argc, const char* const* argv, const Platform& platform,
             const RunSettings& settings = {});

// A run of the real process: standard streams, controlling terminal, clock,
// and the settings of its environment.
int run_process(int argc, const char* const* argv);

}  // namespace zorv
