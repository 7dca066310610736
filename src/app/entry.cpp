#include "app/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "driver/driver.h"
#include "input/byte_source.h"
#include "base/fatal.h"
#include "app/fd_sink.h"
#include "app/keyboard.h"
#include "app/line_editor.h"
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
  }
}

}  // namespace

int run_zorv(int argc, const char* const* argv, const Platform& platform) {
  OutputSink& sink = *platform.sink;
  sink.write_err(kBanner.data(), kBanner.size());
  auto st = std::make_unique<CalcState>();
  std::unique_ptr<FdSource> data_stream;
  try {
    CommandLine cl = read_command_line(argc, argv);
    if (cl.data_name) {
      int fd = ::open(cl.data_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) fatal_missing_file(st->run, cl.data_name);
      data_stream = std::make_unique<FdSource>(fd, true);
      st->run.data_name = cl.data_name;
    }
    build_state(*st, platform, data_stream.get(), cl.default_name, false, 0);
    run_main_loop(*st, sink);
    sink.flush_out();
    return 0;
  } catch (const FatalExit& end) {
    sink.write_err(end.report.data(), end.report.size());
    sink.flush_out();
    return end.status;
  }
}

int run_process(int argc, const char* const* argv) {
  FdSink sink(STDOUT_FILENO, STDERR_FILENO);
  std::unique_ptr<ByteSource> standard_input =
      open_standard_input(STDIN_FILENO, sink, std::getenv("ZORV_EDIT"));
  TerminalKeyboard keyboard(STDIN_FILENO);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = standard_input.get();
  platform.keyboard = &keyboard;
  return run_zorv(argc, argv, platform);
}

}  // namespace zorv
