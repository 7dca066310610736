// What a run takes from its environment and its leading options, and how it
// settles them against standard error being a terminal and the locale.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zorv {
namespace {

// A code as a word for the rows: "utf8", "sjis" or "none".
std::string code_word(std::optional<MessageCode> code) {
  if (!code) return "none";
  return *code == MessageCode::Utf8 ? "utf8" : "sjis";
}

TEST(Settings, MessageCodesInEverySpelling) {
  struct Row {
    const char* value;
    const char* code;
  } rows[] = {
      {"utf-8", "utf8"},     {"UTF-8", "utf8"},     {"utf8", "utf8"}, {"Utf_8", "utf8"},
      {"shift_jis", "sjis"}, {"Shift-JIS", "sjis"}, {"sjis", "sjis"}, {"SJIS", "sjis"},
      {"cp932", "sjis"},     {"CP932", "sjis"},     {"", "none"},     {"utf-8 ", "none"},
      {"utf-16", "none"},    {"latin1", "none"},    {"utf", "none"},  {"utf-88", "none"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(code_word(message_code_named(row.value)), row.code) << "'" << row.value << "'";
}

TEST(Settings, RequestsOfTheEnvironment) {
  struct Row {
    const char *messages, *lines, *warn, *keep_going;
    const char* code;
    bool want_lines, want_warn, want_keep_going;
  } rows[] = {
      {nullptr, nullptr, nullptr, nullptr, "none", false, false, false},
      {"utf8", "1", "1", "1", "utf8", true, true, true},
      {"cp932", "0", "0", "0", "sjis", false, false, false},
      {"bogus", "yes", "11", "yes", "none", false, false, false},
      {"", "", "", "", "none", false, false, false},
  };
  for (const Row& row : rows) {
    Requests r = requests_from_environment(row.messages, row.lines, row.warn, row.keep_going);
    std::string name = row.messages ? row.messages : "unset";
    EXPECT_EQ(code_word(r.messages), row.code) << name;
    EXPECT_EQ(r.lines, row.want_lines) << name;
    EXPECT_EQ(r.warn, row.want_warn) << name;
    EXPECT_EQ(r.keep_going, row.want_keep_going) << name;
    EXPECT_FALSE(r.quiet) << name;
  }
}

// Options before the first file argument; from there on every argument is a
// file's.
TEST(Settings, LeadingOptions) {
  struct Row {
    std::vector<const char*> args;
    int first;  // index of the first argument that is no option
    std::string asked;
  } rows[] = {
      {{"zorv"}, 1, "none"},
      {{"zorv", "--lines", "--warn", "--quiet"}, 4, "none lines warn quiet"},
      {{"zorv", "--messages=sjis", "lib.def"}, 2, "sjis"},
      {{"zorv", "--messages=latin1", "-x"}, 2, "none"},  // a value that means nothing
      {{"zorv", "-x.dat", "--lines"}, 1, "none"},
      {{"zorv", "--line", "--lines"}, 1, "none"},
      {{"zorv", "-./--warn"}, 1, "none"},
      {{"zorv", "--messages=utf-8", "--messages=cp932"}, 3, "sjis"},
      {{"zorv", "--keep-going", "-x"}, 2, "none keep-going"},
      {{"zorv", "--keep-goings"}, 1, "none"},
  };
  for (const Row& row : rows) {
    Requests r;
    int first = read_options(static_cast<int>(row.args.size()), row.args.data(), r);
    std::string asked = code_word(r.messages);
    if (r.lines) asked += " lines";
    if (r.warn) asked += " warn";
    if (r.quiet) asked += " quiet";
    if (r.keep_going) asked += " keep-going";
    std::string name = row.args.size() > 1 ? row.args[1] : "none";
    EXPECT_EQ(first, row.first) << name;
    EXPECT_EQ(asked, row.asked) << name;
  }
}

// The trace's options and variable: the letters named (a value with any
// other byte asks for nothing), the limit, and what settles from them.
TEST(Settings, TraceOptions) {
  struct Row {
    std::vector<const char*> args;
    const char* variable;  // ZORV_TRACE
    std::string asked;     // trace, its letters as slot bits, its limit
  } rows[] = {
      {{"zorv"}, nullptr, "off 0 10000"},
      {{"zorv"}, "1", "on 0 10000"},
      {{"zorv"}, "yes", "off 0 10000"},
      {{"zorv", "--trace"}, nullptr, "on 0 10000"},
      {{"zorv", "--trace=Ab"}, nullptr, "on 134217729 10000"},
      {{"zorv", "--trace=A1"}, nullptr, "off 0 10000"},
      {{"zorv", "--trace="}, nullptr, "off 0 10000"},
      {{"zorv", "--trace=A", "--trace"}, nullptr, "on 0 10000"},
      {{"zorv", "--trace", "--trace-limit=5"}, nullptr, "on 0 5"},
      {{"zorv", "--trace-limit=0"}, "1", "on 0 0"},
      {{"zorv", "--trace-limit=-1", "--trace-limit=x"}, "1", "on 0 10000"},
  };
  for (const Row& row : rows) {
    Requests r;
    trace_from_environment(row.variable, r);
    int first = read_options(static_cast<int>(row.args.size()), row.args.data(), r);
    RunSettings s = settle(r, false, false);
    std::string asked = std::string(s.trace ? "on " : "off ") + std::to_string(s.trace_letters) +
                        " " + std::to_string(s.trace_limit);
    std::string name = row.args.size() > 1 ? row.args[1] : "none";
    EXPECT_EQ(first, static_cast<int>(row.args.size())) << name;
    EXPECT_EQ(asked, row.asked) << name;
  }
}

// At a terminal reports are located and messages follow the locale unless a
// code is asked for; elsewhere Shift-JIS, and locations only when asked. The
// progress counter is for a terminal only.
TEST(Settings, SettledByWhereStandardErrorGoes) {
  struct Row {
    std::optional<MessageCode> code;
    bool lines, quiet, terminal, utf8_locale;
    std::string settled;  // code, then locate / progress / quiet
  } rows[] = {
      {{}, false, false, false, true, "sjis"},
      {{}, false, false, true, true, "utf8 locate"},
      {{}, false, false, true, false, "sjis locate"},
      {MessageCode::ShiftJis, false, false, true, true, "sjis locate"},
      {MessageCode::Utf8, false, false, false, false, "utf8"},
      {{}, true, false, false, true, "sjis locate"},
      {{}, true, false, true, true, "utf8 locate progress"},
      {{}, true, true, true, true, "utf8 locate quiet"},
  };
  for (const Row& row : rows) {
    Requests r;
    r.messages = row.code;
    r.lines = row.lines;
    r.quiet = row.quiet;
    RunSettings s = settle(r, row.terminal, row.utf8_locale);
    std::string settled = s.messages == MessageCode::Utf8 ? "utf8" : "sjis";
    if (s.locate) settled += " locate";
    if (s.progress) settled += " progress";
    if (s.quiet) settled += " quiet";
    EXPECT_EQ(settled, row.settled) << row.settled;
  }
}

// The locale is read from the environment (a name that is not installed
// still tells its character set); the process's own stays "C".
TEST(Settings, LocaleOfTheEnvironment) {
  struct Row {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } rows[] = {
      {"C.UTF-8", nullptr, nullptr, true},
      {"C", nullptr, "C.UTF-8", false},
      {nullptr, "C.UTF-8", "C", true},
      {nullptr, nullptr, "xx_YY.utf8", true},
      {nullptr, nullptr, "xx_YY.UTF-8@euro", true},
      {nullptr, nullptr, "ja_JP.SJIS", false},
      {nullptr, nullptr, nullptr, false},
  };
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::string saved[3];
  bool had[3];
  for (int k = 0; k < 3; ++k) {
    const char* v = std::getenv(names[k]);
    had[k] = v != nullptr;
    if (v) saved[k] = v;
  }
  for (const Row& row : rows) {
    const char* values[] = {row.lc_all, row.lc_ctype, row.lang};
    for (int k = 0; k < 3; ++k) {
      if (values[k])
        ::setenv(names[k], values[k], 1);
      else
        ::unsetenv(names[k]);
    }
    EXPECT_EQ(locale_is_utf8(), row.utf8)
        << (row.lc_all ? row.lc_all : "-") << " " << (row.lc_ctype ? row.lc_ctype : "-") << " "
        << (row.lang ? row.lang : "-");
  }
  for (int k = 0; k < 3; ++k) {
    if (had[k])
      ::setenv(names[k], saved[k].c_str(), 1);
    else
      ::unsetenv(names[k]);
  }
}

}  // namespace
}  // namespace zorv
