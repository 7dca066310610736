// Fatal ends of a run. None of them exits the process: each raises one
// FatalExit, the report's bytes and the exit status, which only the entry
// point (or a test harness) turns into the write to standard error and the exit.
#pragma once

#include <string>
#include <string_view>

#include "base/messages.h"
#include "base/run_wide.h"

namespace zorv {


struct FatalExit {
  std::string report;   // bytes for standard error
  int status;           // 255 (-1 in the shell's eyes) or 3
  bool silent = false;  // the end without a report (a raw token of 101 bytes)
  bool ends_every_run = false;  // no run goes on after it: no memory, lost output or
                                // input, the loop file not made or not written
};

// The kinds of floating-point exception that end a run.
enum class FpKind { Domain, DivideByZero, Overflow };

// CR, message, detail, LF. (Where the run stands is added by the entry point,
// which sees the whole state, when reports are located.)
[[noreturn]] void fatal(const RunWide& run, std::string_view message, std::string_view detail);

// A catalogue message with an empty detail.
[[noreturn]] void fatal(const RunWide& run, Msg message);

// True for the messages of the ends that no run goes on after (see FatalExit).
bool ends_every_run(Msg message);

// The report of a file that cannot be opened: its name, then " というファイルはありません。".
[[noreturn]] void fatal_missing_file(const RunWide& run, std::string_view name);

// The reserve: a block taken at the start of a run and given back as a fatal
// end begins, or to an operator new that fails, so that the report and the
// exception that carries it find storage even when an allocation has failed.
// False when it cannot be had.
bool take_reserve();

// Ends the run with status 255 and no report (a raw token of 101 bytes).
[[noreturn]] void end_silently();

// "Floating point error: KIND.\n" then "Abnormal program termination\r\n", status 3.
[[noreturn]] void fp_trap(FpKind kind);

}  // namespace zorv
