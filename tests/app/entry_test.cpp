// The entry point: banner, command line, data and default files, fatal
// reports byte for byte, and the reports of allocation failures.
#include "app/entry.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <string>

#include "app/fd_sink.h"
#include "base/fatal.h"
#include "state/state.h"
#include "support/expect_end.h"
#include "support/golden.h"
#include "support/harness.h"

#ifndef ZORV_VERSION_TEXT
#error "the build defines ZORV_VERSION_TEXT"
#endif

namespace zorv {
namespace {

using test::sjis;

TEST(Entry, BannerComesFirstAndEndsWithAnEmptyLine) {
  test::RunResult r = test::run_case({"-missing"}, "");
  ASSERT_EQ(r.err.rfind(test::kBannerPrefix, 0), 0u);
  std::string notice = r.err.substr(test::kBannerPrefix.size());
  auto end = notice.find("\n\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(notice.substr(0, end).find('\n'), std::string::npos);  // one line
  EXPECT_TRUE(test::ended_with(r, 255, test::fatal_report("missing というファイルはありません。")));
}

ZORV_RUN_TEST(Entry, CommandLine) {
  return {
      {"no arguments: standard input", {}, {}, "3\n", "3\n", "\r", 0},
      {"the last of each kind wins; replaced ones are never opened",
       {"-a", "-b", "c", "d"}, {{"b", "2\n"}, {"d", "1\n"}}, "", "1\n2\n",
       "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"a lone - names a data file with an empty name", {"-"}, {}, "", "",
       "\r というファイルはありません。\n", 255},
      {"--x names the data file -x", {"--x"}, {{"-x", "8\n"}}, "", "8\n", "\r", 0},
      {"both missing: only the data file is reported", {"y.def", "-x.dat"}, {}, "", "",
       "\rx.dat というファイルはありません。\n", 255},
      {"a missing default file", {"a.txt"}, {}, "", "", "\ra.txt というファイルはありません。\n",
       255},
      {"a data file that is a directory cannot be read", {"-."}, {}, "", "",
       "\rファイルが読めません。\n", 255},
      {"the data file is read, standard input never", {"-d.txt"}, {{"d.txt", "4\n"}}, "99\n",
       "4\n", "\r", 0},
      {"empty input", {}, {}, "", "", "\r", 0},
  };
}

TEST(Entry, HelpAndVersionAsTheOnlyArgument) {
  struct Row {
    std::vector<std::string> args;
    std::string out_start;  // the start of standard output
    bool run;               // a run, with its banner, rather than the text alone
  } rows[] = {
      {{"--help"}, "Usage: zorv [OPTION...] [DEFAULT-FILE] [-DATA-FILE]\n", false},
      {{"--version"}, "zorv " ZORV_VERSION_TEXT "\n", false},
      {{"--help", "-x"}, "", true},  // not alone: two data file names
      {{"-help"}, "", true},
      {{"--helpx"}, "", true},
      {{"x", "--version"}, "", true},
  };
  for (const Row& row : rows) {
    test::RunResult r = test::run_case(row.args, "");
    EXPECT_EQ(r.out.substr(0, row.out_start.size()), row.out_start) << row.args[0];
    if (row.run) {
      EXPECT_EQ(r.err.rfind(test::kBannerPrefix, 0), 0u) << row.args[0];
      EXPECT_EQ(r.status, 255) << row.args[0];  // the data file is missing
    } else {
      EXPECT_EQ(r.err, "") << row.args[0];
      EXPECT_EQ(r.status, 0) << row.args[0];
    }
  }
  // The version text is the whole of standard output; the usage names the
  // options, the settings of the environment and every built-in function.
  EXPECT_EQ(test::run_case({"--version"}, "").out, "zorv " ZORV_VERSION_TEXT "\n");
  std::string usage = test::run_case({"--help"}, "").out;
  for (const char* name : {"--lines", "--warn", "--quiet", "--messages=", "ZORV_MESSAGES=",
                           "ZORV_LINES=1", "ZORV_WARN=1", "ZORV_EDIT=0"})
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  std::set<std::string> words;
  std::string word;
  for (char c : usage + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += c;
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  for (const char* name : {"sqrt", "exp", "log", "log10", "pow10", "sin", "cos", "tan", "asin",
                           "atan", "sinh", "cosh", "tanh", "fabs", "ceil", "floor"})
    EXPECT_TRUE(words.count(name)) << name;
  // A file really named -help is still reachable.
  test::RunResult r = test::run_case({"-./-help"}, "", {{"-help", "5\n"}});
  EXPECT_EQ(r.out, "5\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Entry, BannerNoticeCarriesTheVersion) {
  test::RunResult r = test::run_case({}, "");
  std::string notice = r.err.substr(test::kBannerPrefix.size());
  EXPECT_EQ(notice.rfind("zorv " ZORV_VERSION_TEXT ": ", 0), 0u) << notice;
}

// With ZORV_MESSAGES=utf-8 every message, progress text and location line
// is the catalogue's readable text; results, statuses and file names are as
// they would be without it.
TEST(Entry, MessagesInUtf8) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // raw bytes
    std::string input, out, err;               // err: UTF-8 as written
    int status;
    bool show_lines = false;
  } rows[] = {
      {"a fatal report", {}, {}, "1 }", "1\n", "\r}の数が多すぎます。\n", 255},
      {"progress texts", {"d.def", "-x.dat"}, {{"d.def", "1\n"}, {"x.dat", "2\n"}}, "", "1\n2\n",
       "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"a file name stays as given", {"-\x83\x66.dat"}, {}, "", "",
       "\r\x83\x66.dat というファイルはありません。\n", 255},
      {"a report with its location", {"-x.dat"}, {{"x.dat", "1\n\n}\n"}}, "", "1\n",
       "\x1b[1K\r1\x1b[1K\r2\x1b[1K\r3\r}の数が多すぎます。\nデータファイル x.dat の 3 行目です\n"
       "トークン「}」です\n",
       255, true},
      {"a floating-point trap is unchanged", {}, {}, "1/0", "",
       "Floating point error: Divide by 0.\nAbnormal program termination\r\n", 3},
  };
  for (const Row& row : rows) {
    test::RunOptions options;
    options.settings.messages = MessageCode::Utf8;
    options.settings.locate = options.settings.progress = row.show_lines;
    test::RunResult r = test::run_case(row.args, row.input, row.files, options);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_TRUE(test::ended_with(r, row.status, row.err)) << row.name;
  }
}

// The progress display (ZORV_LINES=1 at a terminal) and the location lines
// of a report (ZORV_LINES=1, or any run at a terminal), in the default file
// and in the data input; off, neither appears.
TEST(Entry, LineDisplayOnRequest) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string input, out, err;
    bool show_lines;
  } rows[] = {
      {"an error in the default file", {"d.def"}, {{"d.def", "1\r\n2 )\r\n"}}, "", "1\n2\n",
       "デフォルトファイルの読み込み中\n\x1b[1K\r1\x1b[1K\r2\r相当する(がありません\n"
       "デフォルトファイル d.def の 2 行目です\nトークン「)」です\n",
       true},
      {"an error on standard input", {}, {}, "1\n2\n3 )\n", "1\n2\n3\n",
       "\x1b[1K\r1\x1b[1K\r2\x1b[1K\r3\r相当する(がありません\nデータファイル 標準入力 の 3 行目です\n"
       "トークン「)」です\n",
       true},
      {"off: no progress and no location", {}, {}, "1\n2\n3 )\n", "1\n2\n3\n",
       "\r相当する(がありません\n", false},
  };
  for (const Row& row : rows) {
    test::RunOptions options;
    options.settings.locate = options.settings.progress = row.show_lines;
    test::RunResult r = test::run_case(row.args, row.input, row.files, options);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_TRUE(test::ended_with(r, 255, sjis(row.err))) << row.name;
  }
}

TEST(Fatal, ReportBytes) {
  RunWide run;
  test::Ending end = test::catch_end([&] { fatal(run, message_bytes(Msg::OutOfMemory), {}); });
  EXPECT_TRUE(test::ended_with(end, 255, test::fatal_report("メモリが足りません。")));
  EXPECT_EQ(end.report.size(), 22u);
}

TEST(Fatal, FloatingPointTraps) {
  struct Row {
    FpKind kind;
    std::string report;
  } rows[] = {
      {FpKind::Domain, "Floating point error: Domain.\nAbnormal program termination\r\n"},
      {FpKind::DivideByZero, "Floating point error: Divide by 0.\nAbnormal program termination\r\n"},
      {FpKind::Overflow, "Floating point error: Overflow.\nAbnormal program termination\r\n"},
  };
  for (const Row& row : rows) {
    test::Ending end = test::catch_end([&] { fp_trap(row.kind); });
    EXPECT_TRUE(test::ended_with(end, 3, row.report)) << row.report;
  }
}

// Each allocation of a run, made to fail in turn, gives its own report.
TEST(Entry, AllocationFailuresKeepTheirReports) {
  struct Row {
    long fail_at;
    std::string report;
  } rows[] = {
      {0, "\rマクロ文字列の指定が大きすぎます。\n"},     // the expansion buffer
      {1, "\rメモリが足りません。\n"},                   // the first macro text block
      {52, "\rメモリが足りません。\n"},                  // the last macro text block
      {53, "\rメモリが足りません。\n"},                  // the reader's first window
      {55, "\rメモリが足りません。\n"},                  // the reader itself
      {56, "\rマクロの大きさの指定が大きすぎます。\n"},  // the substitution buffer
  };
  for (const Row& row : rows) {
    test::RunOptions options;
    options.fail_allocation = row.fail_at;
    test::RunResult r = test::run_case({}, "1\n", {}, options);
    EXPECT_TRUE(test::ended_with(r, 255, sjis(row.report))) << row.fail_at;
  }
}

// Every allocation of a run that uses them all (macro texts that grow, the
// expansion, a loop on standard input and its records, the caches of the
// loop), made to fail in turn: each ends with a report of status 255 after
// the lines it had, except a cache's, whose run goes on with caches off to
// the same bytes as the whole run.
TEST(Entry, EachAllocationFailingInTurnIsReported) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "1 ";
  std::string input = "#A " + long_text + "#\nA~\n@ i<3 {\ni=i+1\n}\n";
  test::RunResult whole = test::run_case({}, input);
  ASSERT_EQ(whole.status, 0);
  const long allocations = test::allocations_of_run(input);
  const std::string reports[] = {
      sjis("\rメモリが足りません。\n"),
      sjis("\rマクロ文字列の指定が大きすぎます。\n"),
      sjis("\rマクロの大きさの指定が大きすぎます。\n"),
  };
  int unharmed = 0;  // runs whose failed allocation was a cache's
  for (long fail_at = 0; fail_at <= allocations; ++fail_at) {
    test::RunOptions options;
    options.fail_allocation = fail_at;
    test::RunResult r = test::run_case({}, input, {}, options);
    if (r.status == 0) {
      EXPECT_EQ(r.out, whole.out) << fail_at;
      EXPECT_EQ(r.err, whole.err) << fail_at;
      if (fail_at < allocations) ++unharmed;
      continue;
    }
    EXPECT_LT(fail_at, allocations);  // past the run's last allocation nothing fails
    EXPECT_EQ(r.status, 255) << fail_at;
    EXPECT_NE(std::find(std::begin(reports), std::end(reports), r.err_body), std::end(reports))
        << fail_at << ": " << r.err_body;
    EXPECT_EQ(r.out, whole.out.substr(0, r.out.size())) << fail_at;
  }
  EXPECT_GT(allocations, 57);  // the run's own allocations are all reached
  EXPECT_GE(unharmed, 3);      // the tape, the compiled forms and the pass records
}

// A std::bad_alloc from anywhere in a run becomes the report of no memory,
// or of lost output when standard output was lost before.
TEST(Entry, BadAllocBecomesTheReportOfNoMemory) {
  class Exhausted final : public ByteSource {
   public:
    long read(char* buf, std::size_t) override {
      if (reads++ > 0) throw std::bad_alloc();
      buf[0] = '1', buf[1] = '\n';
      return 2;
    }
    bool seek(std::int64_t) override { return false; }
    int reads = 0;
  };
  class Losing final : public OutputSink {
   public:
    void write_out(const char*, std::size_t) override {}
    void write_err(const char* bytes, std::size_t n) override { err.append(bytes, n); }
    void flush_out() override { out_lost_ = lose; }  // the held line is lost
    bool lose = false;
    std::string err;
  };
  for (bool lose : {false, true}) {
    Exhausted input;
    Losing sink;
    sink.lose = lose;
    Platform platform;
    platform.sink = &sink;
    platform.standard_input = &input;
    const char* argv[] = {"zorv"};
    test::RunResult r;
    r.status = run_zorv(1, argv, platform);
    r.err_body = test::after_banner(sink.err);
    EXPECT_TRUE(test::ended_with(
        r, 255, test::fatal_report(lose ? "標準出力に書き込めません。" : "メモリが足りません。")))
        << (lose ? "output lost" : "output kept");
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Takes every block malloc can still give while the address space may not
// grow, then lets it grow by `slack` bytes; gives all back when it goes.
class MemoryHog {
 public:
  explicit MemoryHog(std::size_t slack) {
    // Blocks of the reserve's size and more are mapped, not carved from a heap.
    ::mallopt(M_MMAP_THRESHOLD, 32 * 1024);
    ::getrlimit(RLIMIT_AS, &saved_);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE));
    ::setrlimit(RLIMIT_AS, &tight);
    for (std::size_t size = 16 * 1024; size >= 16; size /= 2) {
      while (void* p = std::malloc(size)) {
        *static_cast<void**>(p) = held_;
        held_ = p;
      }
    }
    tight.rlim_cur += slack;
    ::setrlimit(RLIMIT_AS, &tight);
  }
  ~MemoryHog() {
    while (held_) {
      void* next = *static_cast<void**>(held_);
      std::free(held_);
      held_ = next;
    }
    ::setrlimit(RLIMIT_AS, &saved_);
  }
  MemoryHog(const MemoryHog&) = delete;
  MemoryHog& operator=(const MemoryHog&) = delete;

 private:
  rlimit saved_{};
  void* held_ = nullptr;  // the blocks taken, each holding the one before
};

// In a process of its own: a run started when memory is all but gone, with
// `slack` bytes of address space left, through the real sink on a pipe. 0
// when it ends with the banner, the report of no memory and status 255.
int start_without_memory(std::size_t slack) {
  test::run_case({}, "}");  // a fatal end: the reserve is given back
  int fds[2];
  if (::pipe(fds) != 0) return 90;
  auto* sink = new FdSink(fds[1], fds[1]);
  const std::string expected = "\nzorv.exe\n" + test::fatal_report("メモリが足りません。");
  Platform platform;
  platform.sink = sink;
  const char* argv[] = {"zorv"};
  int status = -1;
  {
    MemoryHog hog(slack);
    status = run_zorv(1, argv, platform);
  }
  ::close(fds[1]);
  std::string written;
  char buf[4096];
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
    written.append(buf, static_cast<std::size_t>(got));
  std::size_t notice_end = written.find("\n\n");  // the banner's notice line and empty line
  if (status != 255) return 91;
  if (notice_end == std::string::npos) return 92;
  written.erase(expected.find('\r'), notice_end + 2 - expected.find('\r'));
  return written == expected ? 0 : 93;
}

// No memory for the reserve that a report needs, or for the state itself:
// the run ends at once with the plain report, nothing thrown.
TEST(Entry, NoMemoryToStartWith) {
  const struct {
    const char* name;
    std::size_t slack;
  } rows[] = {
      {"no room for the reserve", 0},
      {"room for the reserve, not for the state", 96 * 1024},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(test::exit_status_in_child([&] { return start_without_memory(row.slack); }), 0)
        << row.name;
  }
}
#else
TEST(Entry, NoMemoryToStartWith) {
  GTEST_SKIP() << "the address sanitizer's allocator ignores the address-space limit";
}
#endif

}  // namespace
}  // namespace zorv
