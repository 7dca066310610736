// In-process harness shared by the tests, the benchmarks and the fuzz harness:
// runs zorv over arguments, standard-input bytes and files in a fresh temporary
// directory and returns what it wrote and its status; sinks, a clock and a
// keyboard for memory; and a built state for the tests of single modules.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "input/byte_source.h"
#include "state/platform.h"
#include "state/state.h"

namespace zorv::test {

// Collects both streams in memory.
class MemorySink final : public OutputSink {
 public:
  void write_out(const char* bytes, std::size_t n) override { out.append(bytes, n); }
  void write_err(const char* bytes, std::size_t n) override { err.append(bytes, n); }
  void flush_out() override {}
  std::string out;
  std::string err;
};

// Drops what is written (benchmarks and fuzzing).
class NullSink final : public OutputSink {
 public:
  void write_out(const char*, std::size_t) override {}
  void write_err(const char*, std::size_t) override {}
  void flush_out() override {}
};

// Hands out scripted keys: key i is waiting at the poll numbered `at[i]`.
class ScriptedKeyboard final : public Keyboard {
 public:
  int poll_key() override;
  std::deque<std::pair<int, int>> keys;  // (poll number, key)
  int polls = 0;
};

// A calendar clock that stands still at the second it is given.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t at) : seconds(at) {}
  std::int64_t seconds_now() override { return seconds; }
  std::int64_t seconds;
};

struct RunOptions {
  std::int64_t seconds = 12345;            // the clock seen by the run
  std::deque<std::pair<int, int>> keys;    // scripted keys, see ScriptedKeyboard
  long fail_allocation = -1;
  RunSettings settings;                    // what the environment would set
  bool caches = true;                      // false: the run keeps no work for reuse
  bool native = true;                      // false: recorded passes never run as machine code
  bool keyboard = true;                    // false: the run has no keyboard, and never polls
};

struct RunResult {
  std::string out;
  std::string err;          // everything written to standard error
  std::string err_body;     // standard error after the banner
  int status = -1;
  std::map<std::string, std::string> files_after;  // every file left in the directory
  int polls = 0;            // keyboard polls made
  long native_runs = 0;     // times recorded passes began to run as machine code
  long allocations = -1;    // allocations the run made through its gate (-1: it built no state)
};

// The banner that opens standard error.
extern const std::string kBannerPrefix;

// Standard error after the banner, or "<no banner>" when it does not open it.
std::string after_banner(const std::string& err);

// One whole run in a fresh temporary directory holding `files`, which is the
// working directory during the run. With ZORV_SEED_DIR set in the environment,
// the input and the files are also kept there, as seeds for the fuzz harness.
RunResult run_case(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& files = {},
                   const RunOptions& options = {});

// The number of allocations that a run without arguments over standard input
// `input` makes from start to end (a run that ends in a report included),
// counted by a state built in-process in a fresh temporary directory.
long allocations_of_run(const std::string& input, bool caches = true);

// The three ways every differential test runs a program: every step afresh
// (caches off), by the dispatch of recorded passes (native code off), and
// with recorded passes as machine code where they can be.
enum class Way { CachesOff, Dispatch, Native };
constexpr Way kEveryWay[] = {Way::CachesOff, Way::Dispatch, Way::Native};

// The options of a way.
inline RunOptions options_of(Way way, RunOptions options = {}) {
  options.caches = way != Way::CachesOff;
  options.native = way == Way::Native;
  return options;
}

// A way's name, for the messages of a difference.
inline const char* way_name(Way way) {
  return way == Way::CachesOff ? " (caches off)" : way == Way::Dispatch ? " (dispatch)" : " (native)";
}

// A fresh temporary directory that is the working directory while it lives.
class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;
  std::string path() const { return dir_; }

 private:
  std::string dir_;
  std::string previous_;
};

// A state built as a run builds it (no files, empty standard input unless
// given), for the tests of a single module.
class TestState {
 public:
  explicit TestState(std::string standard_input = {}, std::int64_t seconds = 12345);
  CalcState& st() { return *state_; }
  MemorySink sink;

 private:
  ScopedWorkDir dir_;  // where a loop on standard input keeps its loop file
  MemorySource input_;
  FixedClock clock_;
  std::unique_ptr<CalcState> state_;
};

// The scratch folder of a fuzz harness process, where its runs may make a
// loop file: made at the first enter in the system's temporary folder and
// named after the process. Runs take place between enter and leave, so that
// the fuzzer's own relative paths keep their meaning. The folder goes at
// exit; one left by a process that was killed (a crash, a timeout) goes when
// the next harness process starts.
void enter_fuzz_scratch();
void leave_fuzz_scratch();

// Runs `body` in a forked child, which leaves by exit with its result, and
// gives the child's exit status; -1 when it did not exit (a signal ended it).
// (exit, not _exit: a coverage build keeps the child's counts.)
int exit_status_in_child(const std::function<int()>& body);

// The content of a file, or "<absent>".
std::string file_text(const std::string& path);

// What a fatal end raised, if anything.
struct Ending {
  bool ended = false;
  std::string report;
  int status = 0;
};

// Runs f and reports whether it ended the run, with which bytes and status.
template <typename F>
Ending catch_end(F&& f);

// The Shift-JIS (code page 932) bytes of a UTF-8 text, through the C library's
// converter.
std::string sjis(const std::string& utf8);

// The UTF-8 text of code page 932 bytes.
std::string from_sjis(const std::string& bytes);

// The lines that next_result gives for `st` to its end, each followed by a
// space, then "| " and the UTF-8 text of the report that ended it, if any.
std::string lines_of(CalcState& st);

// The report of a catalogue message: CR, its Shift-JIS bytes, LF (status 255).
inline std::string fatal_report(const std::string& utf8) { return "\r" + sjis(utf8) + "\n"; }

// The report of a floating-point trap (status 3).
inline std::string trap_report(const std::string& kind) {
  return "Floating point error: " + kind + ".\nAbnormal program termination\r\n";
}

}  // namespace zorv::test

#include "base/fatal.h"

template <typename F>
zorv::test::Ending zorv::test::catch_end(F&& f) {
  try {
    f();
  } catch (const FatalExit& e) {
    return Ending{true, e.report, e.status};
  }
  return Ending{};
}
