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

#ifndef ZORV_VERSION
#error "the build defines ZORV_VERSION"
#endif

constexpr std::string_view kBanner =
    "\nzorv.exe\n"
    "zorv " ZORV_VERSION ": a calculator and macro preprocessor for token streams\n\n";

constexpr std::string_view kVersion = "zorv " ZORV_VERSION "\n";

constexpr std::string_view kUsage =
    "Usage: zorv [DEFAULT-FILE] [-DATA-FILE]\n"
    "       zorv --help | --version\n"
    "\n"
    "Reads DEFAULT-FILE, then DATA-FILE (standard input when none is named), and\n"
    "writes one line per printed result. An argument beginning with '-' names the\n"
    "data file (the rest of the argument; a file named -help is -./-help), any\n"
    "other argument the default file; the last of each kind wins.\n"
    "\n"
    "Environment:\n"
    "  ZORV_MESSAGES=utf-8  write messages and progress texts as UTF-8, not Shift-JIS\n"
    "  ZORV_LINES=1         show the line being read and the line of an error\n"
    "  ZORV_EDIT=0          read a terminal without line editing and history\n"
    "\n"
    "Exit status: 0 at the end of the input, 255 after an error report,\n"
    "3 after a floating-point error.\n"
    "\n"
    "The language: man zorv, and the guide guide.md (docs/ in the source,\n"
    "share/doc/zorv under the installation prefix).\n";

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

// The text of `zorv --help` or `zorv --version`, or empty for a run.
std::string_view information_asked(int argc, const char* const* argv) {
  if (argc != 2) return {};
  std::string_view arg = argv[1];
  if (arg == "--help") return kUsage;
  if (arg == "--version") return kVersion;
  return {};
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

RunSettings settings_from(const char* zorv_messages, const char* zorv_lines) {
  RunSettings settings;
  if (zorv_messages && std::string_view(zorv_messages) == "utf-8")
    settings.messages = MessageCode::Utf8;
  if (zorv_lines && std::string_view(zorv_lines) == "1") settings.show_lines = true;
  return settings;
}

int run_zorv(int argc, const char* const* argv, const Platform& platform,
             const RunSettings& settings) {
  OutputSink& sink = *platform.sink;
  if (std::string_view info = information_asked(argc, argv); !info.empty()) {
    sink.write_out(info.data(), info.size());
    sink.flush_out();
    return 0;
  }
  sink.write_err(kBanner.data(), kBanner.size());
  auto st = std::make_unique<CalcState>();
  st->run.messages = settings.messages;
  std::unique_ptr<FdSource> data_stream;
  try {
    CommandLine cl = read_command_line(argc, argv);
    if (cl.data_name) {
      int fd = ::open(cl.data_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) fatal_missing_file(st->run, cl.data_name);
      data_stream = std::make_unique<FdSource>(fd, true);
      st->run.data_name = cl.data_name;
    }
    build_state(*st, platform, data_stream.get(), cl.default_name, settings.show_lines, 0);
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
  return run_zorv(argc, argv, platform,
                  settings_from(std::getenv("ZORV_MESSAGES"), std::getenv("ZORV_LINES")));
}

}  // namespace zorv
