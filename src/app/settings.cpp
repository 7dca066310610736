/*
 * Turns the environment's values and the leading command-line options into the settings a run goes
 * by. A Requests record is first filled from the variables, then written over by read_options, so
 * the options must be read last to win. The switches are only ever turned on by an option, and a
 * value that cannot be understood leaves the record as it was. settle then combines the finished
 * record with the facts about standard error and the locale.
 */
#include "app/settings.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace zorv {
namespace {

// The value without case and without '-' and '_': "UTF-8" is "utf8".
bool spelled(std::string_view value, std::string_view plain) {
  // `plain` must be lower case without '-' or '_', since only `value` is folded. k counts the
  // characters matched so far.
  std::size_t k = 0;
  for (char c : value) {
    if (c == '-' || c == '_') continue;
    char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (k == plain.size() || plain[k] != lower) return false;
    ++k;
  }
  // Refuses a value that stops short: "utf" leaves k at 3 of the 4 in "utf8".
  return k == plain.size();
}

bool is_one(const char* value) { return value && std::string_view(value) == "1"; }

// The character set a locale name gives after its dot ("ja_JP.UTF-8"), for
// a locale that is not installed.
bool named_utf8(const char* name) {
  const char* dot = name ? std::strchr(name, '.') : nullptr;
  if (!dot) return false;
  std::string_view set(dot + 1);
  // Cuts a modifier such as "@euro"; with no '@', find gives npos and the whole rest is kept.
  set = set.substr(0, set.find('@'));
  return spelled(set, "utf8");
}

// The macros --trace=LETTERS names, a bit per slot; none (0) unless every
// byte is a letter.
std::uint64_t letters_named(std::string_view value) {
  std::uint64_t letters = 0;
  for (char c : value) {
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    if (!upper && !lower) return 0;
    // 'A' to 'Z' take bits 0 to 25 and 'a' to 'z' bits 26 to 51, so "Ba" sets bits 1 and 26; a
    // repeated letter changes nothing.
    letters |= std::uint64_t{1} << (upper ? c - 'A' : c - 'a' + 26);
  }
  return letters;
}

// A --trace-limit value: decimal digits, at most 18 of them.
std::optional<long> limit_named(std::string_view value) {
  // Eighteen digits stay below 2^63, so the sum cannot overflow a 64-bit long.
  if (value.empty() || value.size() > 18) return std::nullopt;
  long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

std::optional<MessageCode> message_code_named(std::string_view value) {
  if (spelled(value, "utf8")) return MessageCode::Utf8;
  if (spelled(value, "shiftjis") || spelled(value, "sjis") || spelled(value, "cp932"))
    return MessageCode::ShiftJis;
  return std::nullopt;
}

Requests requests_from_environment(const char* messages, const char* lines, const char* warn,
                                   const char* keep_going) {
  Requests r;
  if (messages) r.messages = message_code_named(messages);
  r.lines = is_one(lines);
  r.warn = is_one(warn);
  r.keep_going = is_one(keep_going);
  return r;
}

void trace_from_environment(const char* trace, Requests& requests) {
  if (is_one(trace)) requests.trace = true;
}

int read_options(int argc, const char* const* argv, Requests& requests) {
  constexpr std::string_view kMessages = "--messages=";
  constexpr std::string_view kTraceLetters = "--trace=";
  constexpr std::string_view kTraceLimit = "--trace-limit=";
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--lines") {
      requests.lines = true;
    } else if (arg == "--warn") {
      requests.warn = true;
    } else if (arg == "--quiet") {
      requests.quiet = true;
    } else if (arg == "--keep-going") {
      requests.keep_going = true;
    } else if (arg == "--trace") {
      requests.trace = true;
      // Drops the letters of an earlier --trace=LETTERS: the later option wins.
      requests.trace_letters = 0;
    } else if (arg.substr(0, kTraceLetters.size()) == kTraceLetters) {
      // A mask of 0 means a bad value here; the option is still passed over, not taken for a file
      // name.
      if (std::uint64_t letters = letters_named(arg.substr(kTraceLetters.size()))) {
        requests.trace = true;
        requests.trace_letters = letters;
      }
    } else if (arg.substr(0, kTraceLimit.size()) == kTraceLimit) {
      if (auto limit = limit_named(arg.substr(kTraceLimit.size()))) requests.trace_limit = limit;
    } else if (arg.substr(0, kMessages.size()) == kMessages) {
      if (auto code = message_code_named(arg.substr(kMessages.size()))) requests.messages = code;
    } else {
      break;
    }
  }
  return i;
}

RunSettings settle(const Requests& requests, bool err_is_terminal, bool locale_is_utf8) {
  RunSettings s;
  if (requests.messages)
    s.messages = *requests.messages;
  else if (err_is_terminal && locale_is_utf8)
    s.messages = MessageCode::Utf8;
  s.locate = requests.lines || err_is_terminal;
  s.progress = requests.lines && err_is_terminal && !requests.quiet;
  s.warn = requests.warn;
  s.quiet = requests.quiet;
  s.keep_going = requests.keep_going;
  s.trace = requests.trace;
  s.trace_letters = requests.trace_letters;
  // Tests presence, not value, so that an explicit 0 gets through as no limit.
  if (requests.trace_limit) s.trace_limit = *requests.trace_limit;
  return s;
}

bool locale_is_utf8() {
  if (locale_t ctype = ::newlocale(LC_CTYPE_MASK, "", nullptr)) {
    // Compared before the locale is freed, as the string may not outlive it.
    bool utf8 = spelled(::nl_langinfo_l(CODESET, ctype), "utf8");
    ::freelocale(ctype);
    return utf8;
  }
  // A locale that is not installed still names its character set.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is not empty decides, even without a character set: LC_ALL=ja_JP
    // gives false here whatever LANG says.
    if (value && *value) return named_utf8(value);
  }
  return false;
}

}  // namespace zorv
