#include "app/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "driver/driver.h"
#include "input/byte_source.h"
#include "base/fatal.h"
#include "app/fd_sink.h"
#include "app/keyboard.h"
#include "state/state.h"

namespace zorv {
namespace {

constexpr std::string_view kBanner =
    "\nzorv.exe\n"
    "zorv: a calculator and macro preprocessor for token streams\n\n";

struct CommandLine {
  const char* default_name = nullptr;
  const char* data_name = nullptr;
};

// First to last: '-' names the data file (the rest of the argument), anything
// else the default file; the last of each kind wins.
CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-')
      cl.data_name = argv[i] + 1;
    else
      cl.default_name = argv[i];
  }
  return cl;
}

void run_main_loop(CalcState& st, OutputSink& sink) {
  char result[100 + 2] = {};
  for (;;) {
    next_result(st, result);
    if (st.finished) return;
    std::size_t n = std::strlen(result);
    result[n] = '\n';
    sink.write_out(result, n + 1);
    if (sink.out_lost()) [[unlikely]]
      fatal(st.run, Msg::CannotWriteOutput);
  }
}

struct DestroyState {
  void operator()(CalcState* st) const noexcept {
    st->~CalcState();
    std::free(st);
  }
};

// The report of lost standard output, made as any fatal report is made.
FatalExit output_lost(const RunWide& run) {
  try {
    fatal(run, Msg::CannotWriteOutput);
  } catch (FatalExit& end) {
    return std::move(end);
  }
}

// A catalogue report written without allocating, for the ends where no
// memory is left: CR, the message, LF.
int end_without_memory(OutputSink& sink) {
  sink.flush_out();
  Msg message = sink.out_lost() ? Msg::CannotWriteOutput : Msg::OutOfMemory;
  std::string_view bytes = message_bytes(message);
  sink.write_err("\r", 1);
  sink.write_err(bytes.data(), bytes.size());
  sink.write_err("\n", 1);
  return 255;
}

// Any standard descriptor that is closed is opened on /dev/null, read-only:
// no file of the run (the loop file) can then take its number, and result
// lines written to a closed standard output fail and are reported.
void fill_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;  // open (the one failure is EBADF)
    ::open("/dev/null", O_RDONLY);  // the lowest free number: fd itself
  }
}

}  // namespace

int run_zorv(int argc, const char* const* argv, const Platform& platform) {
  OutputSink& sink = *platform.sink;
  sink.write_err(kBanner.data(), kBanner.size());
  // Without memory nothing may be thrown (an exception needs storage too):
  // the reserve and the state are had before anything can end the run.
  if (!take_reserve()) return end_without_memory(sink);
  void* storage = std::malloc(sizeof(CalcState));
  if (!storage) return end_without_memory(sink);
  std::unique_ptr<CalcState, DestroyState> st(new (storage) CalcState);
  std::optional<FdSource> data_stream;
  try {
    try {
      CommandLine cl = read_command_line(argc, argv);
      if (cl.data_name) {
        int fd = ::open(cl.data_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) fatal_missing_file(st->run, cl.data_name);
        data_stream.emplace(fd, true);
        st->run.data_name = cl.data_name;
      }
      build_state(*st, platform, data_stream ? &*data_stream : nullptr, cl.default_name, false,
                  0);
      run_main_loop(*st, sink);
      sink.flush_out();
      if (sink.out_lost()) fatal(st->run, Msg::CannotWriteOutput);
      return 0;
    } catch (const FatalExit& end) {
      // Result lines still held go first; when they cannot be written, that
      // failure is the one reported.
      sink.flush_out();
      if (sink.out_lost()) {
        FatalExit lost = output_lost(st->run);
        sink.write_err(lost.report.data(), lost.report.size());
        return lost.status;
      }
      sink.write_err(end.report.data(), end.report.size());
      return end.status;
    }
  } catch (const std::bad_alloc&) {
    return end_without_memory(sink);
  }
}

int run_process(int argc, const char* const* argv) {
  fill_closed_standard_descriptors();
  // Past a file size limit a write fails and is reported, instead of the
  // signal ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  // Static storage: the output buffer is had before the first allocation.
  static FdSink sink(STDOUT_FILENO, STDERR_FILENO);
  FdSource standard_input(STDIN_FILENO);
  TerminalKeyboard keyboard(STDIN_FILENO, read_command_line(argc, argv).data_name == nullptr);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &standard_input;
  platform.keyboard = &keyboard;
  return run_zorv(argc, argv, platform);
}

}  // namespace zorv
