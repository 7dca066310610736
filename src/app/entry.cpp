#include "app/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/fd_sink.h"
#include "app/interrupts.h"
#include "app/keyboard.h"
#include "app/line_editor.h"
#include "app/settings.h"
#include "base/fatal.h"
#include "driver/pipeline.h"
#include "driver/location.h"
#include "driver/recover.h"
#include "driver/warnings.h"
#include "input/byte_source.h"
#include "state/state.h"
#include "state/watch.h"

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
    "Usage: zorv [OPTION...] [DEFAULT-FILE] [-DATA-FILE]\n"
    "       zorv --help | --version\n"
    "\n"
    "Reads DEFAULT-FILE, then DATA-FILE (standard input when none is named), and\n"
    "writes one line per printed result. An argument beginning with '-' names the\n"
    "data file (the rest of the argument; a file named -help is -./-help), any\n"
    "other argument the default file; the last of each kind wins.\n"
    "\n"
    "Options, before the file arguments (each the same as its variable):\n"
    "  --lines              report lines; at a terminal, show the line being read\n"
    "  --warn               warn of input that is valid but almost always a mistake\n"
    "  --quiet              no banner and no progress texts: only reports and warnings\n"
    "  --keep-going         after an error report, go on at the next line of the input\n"
    "  --messages=CODE      messages in utf-8 or shift_jis (also utf8, sjis, cp932)\n"
  "  --trace              trace each raw token, macro call, value and control word\n"
  "                       on standard error\n"
  "  --trace=LETTERS      trace only the calls of the macros LETTERS\n"
  "  --trace-limit=N      stop tracing after N lines (10000; 0: no limit)\n"
    "\n"
    "Environment:\n"
    "  ZORV_MESSAGES=CODE   as --messages; unset: UTF-8 at a terminal whose locale\n"
    "                       (LC_ALL, LC_CTYPE, LANG) is UTF-8, else Shift-JIS\n"
    "  ZORV_LINES=1         as --lines (reports at a terminal always have their line)\n"
    "  ZORV_WARN=1          as --warn\n"
    "  ZORV_KEEP_GOING=1    as --keep-going (lines typed at a terminal always go on)\n"
  "  ZORV_TRACE=1         as --trace\n"
    "  ZORV_EDIT=0          read a terminal without line editing and history\n"
    "  ZORV_NATIVE=0        run loops without turning their passes into machine code\n"
    "\n"
    "Functions, as [name]x: sqrt exp log log10 pow10 sin cos tan asin atan\n"
    "sinh cosh tanh fabs ceil floor.\n"
    "\n"
    "Exit status: 0 at the end of the input, 255 after an error report,\n"
    "3 after a floating-point error, 128+N when signal N ends the run; a run\n"
    "that went on after reports ends with the status of the first.\n"
    "\n"
    "The language: man zorv, and the guide guide.md (docs/ in the source,\n"
    "share/doc/zorv under the installation prefix).\n";

struct CommandLine {
  const char* default_name = nullptr;
  const char* data_name = nullptr;
};

// First to last, after the leading options: '-' names the data file (the
// rest of the argument), anything else the default file; the last of each
// kind wins.
CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine cl;
  Requests options;
  for (int i = read_options(argc, argv, options); i < argc; ++i) {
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

// What the state takes of the settings: the code of its messages, and the
// reports' locations, warnings and the watch of --trace with the hooks that make them.
void take_settings(CalcState& st, const RunSettings& settings, Watch& watch) {
  st.run.messages = settings.messages;
  st.run.locate = settings.locate;
  st.run.quiet = settings.quiet;
  st.run.warn = settings.warn;
  if (settings.locate) st.locate = append_location;
  if (settings.warn) {
    st.warn = warn;
    st.warn_call = warn_undefined_call;
  }
  if (settings.trace) {
    st.run.watched = true;
    watch.letters = settings.trace_letters;
    watch.limit = settings.trace_limit;
    st.watch = &watch;
  }
}

// The report of a fatal end, followed by where the run stood when reports
// are located; there, the end at a raw token of 101 bytes has a report too.
std::string located(const CalcState& st, const FatalExit& end) {
  if (!st.run.locate) return end.report;
  std::string report;
  if (end.silent) {
    std::string_view text = message_text(Msg::TokenTooLong, st.run.messages);
    report.reserve(text.size() + 2);
    report.push_back('\r');
    report.append(text.data(), text.size());
    report.push_back('\n');
    append_location_of_long_token(st, report);
  } else {
    report = end.report;
    append_location(st, report);
  }
  return report;
}

// Which reports the run goes on after, and the status it ends with then.
struct GoingOn {
  bool every_input = false;  // --keep-going: every input's
  bool typed_lines = false;  // standard input is the terminal and the data input: its lines'
  int status = 0;            // the status of the first report gone on from; 0 none
};

// True when the run goes on after this end: not after the ends that leave
// nothing to go on with (FatalExit::ends_every_run), nor after the silent end
// at a raw token of 101 bytes where reports are not located (nothing would
// tell of it).
bool goes_on_after(const CalcState& st, const FatalExit& end, const GoingOn& going_on) {
  if (end.ends_every_run || (end.silent && !st.run.locate)) return false;
  return going_on.every_input || (going_on.typed_lines && st.run.input_phase == 1);
}

// The main loop; the status at the end of the input.
int run_main_loop(CalcState& st, OutputSink& sink, GoingOn& going_on) {
  char result[100 + 2] = {};
  for (;;) {
    try {
      next_result(st, result);
    } catch (const FatalExit& end) {
      if (!goes_on_after(st, end, going_on)) throw;
      // Result lines still held go first; when they cannot be written, that
      // ends the run.
      sink.flush_out();
      if (sink.out_lost()) fatal(st.run, Msg::CannotWriteOutput);
      std::string report = located(st, end);
      sink.write_err(report.data(), report.size());
      if (going_on.status == 0) going_on.status = end.status;
      recover_after_report(st);
      // The report took the reserve; the next end needs it again (without
      // it, that end is made plainly).
      take_reserve();
      continue;
    }
    if (st.finished) return going_on.status;
    std::size_t n = std::strlen(result);
    result[n] = '\n';
    sink.write_out(result, n + 1);
    if (sink.out_lost()) [[unlikely]]
      fatal(st.run, Msg::CannotWriteOutput);
  }
}

// A catalogue report written without allocating, for the ends where no
// memory is left or no state was built: CR, the message, LF; status 255.
// Lost standard output is the failure reported when there was one.
int end_plainly(OutputSink& sink, Msg message, MessageCode code) {
  sink.flush_out();
  if (sink.out_lost()) message = Msg::CannotWriteOutput;
  std::string_view bytes = message_text(message, code);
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
    ::open("/dev/null", O_RDONLY);            // the lowest free number: fd itself
  }
}

}  // namespace

int run_zorv(int argc, const char* const* argv, const Platform& platform,
             const RunSettings& settings) {
  OutputSink& sink = *platform.sink;
  if (std::string_view info = information_asked(argc, argv); !info.empty()) {
    sink.write_out(info.data(), info.size());
    sink.flush_out();
    return sink.out_lost() ? end_plainly(sink, Msg::CannotWriteOutput, settings.messages) : 0;
  }
  if (!settings.quiet) sink.write_err(kBanner.data(), kBanner.size());
  // Without memory nothing may be thrown (an exception needs storage too):
  // the reserve and the state are had before anything can end the run.
  if (!take_reserve()) return end_plainly(sink, Msg::OutOfMemory, settings.messages);
  void* storage = std::malloc(sizeof(CalcState));
  if (!storage) return end_plainly(sink, Msg::OutOfMemory, settings.messages);
  std::unique_ptr<CalcState, DestroyState> st(new (storage) CalcState);
  // However the run ends, a test may ask how many allocations it made.
  struct TellAllocations {
    const CalcState& st;
    long* to;
    ~TellAllocations() {
      if (to) *to = st.gate.next;
    }
  } tell{*st, platform.allocations};
  Watch watch;
  take_settings(*st, settings, watch);
  // A watched run keeps no work for reuse: every pass of a loop is taken
  // sub-token by sub-token, and so watched.
  Platform surroundings = platform;
  if (settings.trace) surroundings.caches = false;
  std::optional<FdSource> data_stream;
  try {
    try {
      CommandLine cl = read_command_line(argc, argv);
      if (cl.data_name) {
        int fd = open_file(cl.data_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) fatal_missing_file(st->run, cl.data_name);
        data_stream.emplace(fd, true);
        data_stream->flush_before_waits(sink);
        st->run.data_name = cl.data_name;
      }
      build_state(*st, surroundings, data_stream ? &*data_stream : nullptr, cl.default_name,
                  settings.progress, 0);
      GoingOn going_on{settings.keep_going, settings.terminal_input && !cl.data_name};
      int status = run_main_loop(*st, sink, going_on);
      sink.flush_out();
      if (sink.out_lost()) fatal(st->run, Msg::CannotWriteOutput);
      return status;
    } catch (const FatalExit& end) {
      // Result lines still held go first; when they cannot be written, that
      // failure is the one reported.
      sink.flush_out();
      if (sink.out_lost()) {
        FatalExit lost = output_lost(st->run);
        std::string report = located(*st, lost);
        sink.write_err(report.data(), report.size());
        return lost.status;
      }
      std::string report = located(*st, end);
      sink.write_err(report.data(), report.size());
      return end.status;
    }
  } catch (const std::bad_alloc&) {
    return end_plainly(sink, Msg::OutOfMemory, settings.messages);
  }
}

int run_process(int argc, const char* const* argv) {
  fill_closed_standard_descriptors();
  // Past a file size limit a write fails and is reported, instead of the
  // signal ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  remove_loop_file_on_ending_signals();
  // Static storage: the output buffer is had before the first allocation.
  static FdSink sink(STDOUT_FILENO, STDERR_FILENO);
  Requests requests =
      requests_from_environment(std::getenv("ZORV_MESSAGES"), std::getenv("ZORV_LINES"),
                                std::getenv("ZORV_WARN"), std::getenv("ZORV_KEEP_GOING"));
  trace_from_environment(std::getenv("ZORV_TRACE"), requests);
  read_options(argc, argv, requests);
  // (The locale is read only where it decides: it takes its files.)
  bool terminal = ::isatty(STDERR_FILENO) == 1;
  bool utf8 = terminal && !requests.messages && locale_is_utf8();
  RunSettings settings = settle(requests, terminal, utf8);
  settings.terminal_input = ::isatty(STDIN_FILENO) == 1;
  // The reserve is had before the first allocation that may throw.
  if (!take_reserve()) return end_plainly(sink, Msg::OutOfMemory, settings.messages);
  std::unique_ptr<ByteSource> standard_input;
  try {
    standard_input = open_standard_input(STDIN_FILENO, sink, std::getenv("ZORV_EDIT"));
  } catch (const std::bad_alloc&) {
    return end_plainly(sink, Msg::OutOfMemory, settings.messages);
  }
  bool standard_input_is_data = read_command_line(argc, argv).data_name == nullptr;
  // At the terminal a Ctrl-C ends the loop that runs, not the session.
  if (settings.terminal_input && standard_input_is_data) note_interrupts();
  TerminalKeyboard keyboard(STDIN_FILENO, standard_input_is_data);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = standard_input.get();
  platform.keyboard = &keyboard;
  const char* native = std::getenv("ZORV_NATIVE");
  platform.native = !(native && std::string_view(native) == "0");
  return run_zorv(argc, argv, platform, settings);
}

}  // namespace zorv
