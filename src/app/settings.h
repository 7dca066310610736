// What a run takes from its environment and its leading options, and how it
// settles them against where standard error goes: the code of the messages,
// the location of reports, the progress counter, warnings and quiet.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/messages.h"
#include "state/watch.h"

namespace zorv {

// What the environment and the options ask for; each option is the same as
// its variable and wins over it.
struct Requests {
  std::optional<MessageCode> messages;  // ZORV_MESSAGES, --messages=; unset: by the terminal
  bool lines = false;                   // ZORV_LINES=1, --lines
  bool warn = false;                    // ZORV_WARN=1, --warn
  bool quiet = false;                   // --quiet
  bool keep_going = false;              // ZORV_KEEP_GOING=1, --keep-going
  bool trace = false;                   // ZORV_TRACE=1, --trace, --trace=LETTERS
  std::uint64_t trace_letters = 0;      // --trace=LETTERS: the macros traced; 0 all
  std::optional<long> trace_limit;      // --trace-limit=N; unset: the default
};

// The settings a run goes by.
struct RunSettings {
  MessageCode messages = MessageCode::ShiftJis;  // how messages and progress texts are written
  bool locate = false;    // every report ends with its location and the token it is about
  bool progress = false;  // the number of the line being read is shown on standard error
  bool warn = false;      // valid input that is almost always a mistake is warned of
  bool quiet = false;     // no banner and no progress texts: only reports and warnings
  bool keep_going = false;      // after a report the run goes on at the next line of its input
  bool terminal_input = false;  // standard input is a terminal: read as the data input, the
                                // lines typed there go on after their reports as keep_going does
  bool trace = false;     // what the run does is traced on standard error
  std::uint64_t trace_letters = 0;  // only these macros' calls are traced, a bit per slot; 0 all
  long trace_limit = kDefaultTraceLimit;  // trace lines at most; 0 no limit
};

// The code a ZORV_MESSAGES or --messages value names: utf-8 in any case and
// spelling (utf8), shift_jis (shift-jis, sjis, cp932); none for another value.
std::optional<MessageCode> message_code_named(std::string_view value);

// What the variables ask for (each null when unset); a value that means
// nothing asks for nothing.
Requests requests_from_environment(const char* messages, const char* lines, const char* warn,
                                   const char* keep_going = nullptr);

// What ZORV_TRACE asks for (null when unset): "1" a trace of everything.
void trace_from_environment(const char* trace, Requests& requests);

// Reads the options before the first file argument (--lines, --warn,
// --quiet, --keep-going, --messages=CODE, --trace[=LETTERS], --trace-limit=N)
// into `requests`, and gives the index of the first argument that is none
// of them.
int read_options(int argc, const char* const* argv, Requests& requests);

// The settings for what was asked, standard error being a terminal or not,
// and the environment's locale having UTF-8 as its character set or not: at
// a terminal reports are located and, unless asked otherwise, messages follow
// the locale; elsewhere Shift-JIS, and locations only when asked.
RunSettings settle(const Requests& requests, bool err_is_terminal, bool locale_is_utf8);

// True when the character set of the environment's locale (LC_ALL,
// LC_CTYPE, LANG) is UTF-8. The process's own locale stays "C".
bool locale_is_utf8();

}  // namespace zorv
