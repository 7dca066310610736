// The real binary where a person sees it: standard error on a terminal (a
// pseudo-terminal), where messages follow the locale and every report says
// where it stands; the signals that end a run, which remove the loop file;
// and results that go out before a read that waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "input/reader.h"
#include "support/expect_end.h"
#include "support/harness.h"
#include "support/screen.h"

namespace zorv {
namespace {

using Environment = std::vector<std::pair<const char*, const char*>>;

// In the child: the environment zorv is to see, its ZORV_ variables and
// locale unset first; signals at their defaults, as a shell gives them.
void prepare_child(const Environment& environment) {
  for (const char* name : {"ZORV_MESSAGES", "ZORV_LINES", "ZORV_WARN", "ZORV_EDIT", "LC_ALL",
                           "LC_CTYPE", "LANG", "LLVM_PROFILE_FILE"})
    ::unsetenv(name);
  ::setenv("LLVM_PROFILE_FILE", "/dev/null", 1);  // a coverage build writes no counts
  for (const auto& [name, value] : environment) ::setenv(name, value, 1);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs zorv in place of the child, with no descriptor of the test's open
// but the standard ones (a pipe's other end kept open would keep it alive).
[[noreturn]] void exec_zorv(const std::vector<std::string>& args) {
  for (int fd = 3; fd < 1024; ++fd) ::close(fd);
  std::vector<const char*> argv = {ZORV_BINARY};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  ::execv(ZORV_BINARY, const_cast<char* const*>(argv.data()));
  std::_Exit(99);
}

struct Shown {
  std::string err;  // what the terminal showed
  int status = -1;  // exit status; -1 for a signal
};

// Runs zorv in the working directory with standard input from the file
// "in", standard output to the file "out" (or to the terminal too) and
// standard error on a new pseudo-terminal that passes bytes as they are.
Shown run_at_terminal(const std::vector<std::string>& args, const Environment& environment,
                      bool out_on_terminal = false) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1, slave = -1;
  Shown shown;
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return shown;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(master);
    int in = ::open("in", O_RDONLY);
    int out = ::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) std::_Exit(98);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out_on_terminal ? slave : out, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    prepare_child(environment);
    exec_zorv(args);
  }
  ::close(slave);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buf[512];
      ssize_t got = ::read(master, buf, sizeof buf);
      if (got <= 0) break;  // the child is gone: the terminal hangs up
      shown.err.append(buf, static_cast<std::size_t>(got));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int raw_status = 0;
  ::waitpid(pid, &raw_status, 0);
  ::close(master);
  shown.status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
  return shown;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// At a terminal the messages follow the locale's character set unless
// ZORV_MESSAGES says otherwise, and every report ends with where it stands;
// the progress counter is shown with ZORV_LINES=1; --quiet leaves only the
// report.
TEST(TerminalProcess, MessagesAndLocationsAtATerminal) {
  const std::string report_utf8 =
      "\r}の数が多すぎます。\nデータファイル 標準入力 の 2 行目です\nトークン「}」です\n";
  struct Row {
    const char* name;
    Environment environment;
    std::vector<std::string> args;
    std::string shown_end;  // what the terminal shows last
    bool banner;
  } rows[] = {
      {"a UTF-8 locale", {{"LANG", "C.UTF-8"}}, {}, report_utf8, true},
      {"LC_ALL wins", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}}, {}, report_utf8, true},
      {"another locale", {{"LANG", "C"}}, {}, test::sjis(report_utf8), true},
      {"Shift-JIS asked for",
       {{"LANG", "C.UTF-8"}, {"ZORV_MESSAGES", "sjis"}},
       {},
       test::sjis(report_utf8),
       true},
      {"the option wins",
       {{"LANG", "C.UTF-8"}, {"ZORV_MESSAGES", "utf-8"}},
       {"--messages=cp932"},
       test::sjis(report_utf8),
       true},
      {"the progress counter",
       {{"LANG", "C.UTF-8"}, {"ZORV_LINES", "1"}},
       {},
       "\x1b[1K\r1\x1b[1K\r2\r\x1b[K" + report_utf8,
       true},
      {"quiet", {{"LANG", "C.UTF-8"}}, {"--quiet", "--lines"}, report_utf8, false},
  };
  for (const Row& row : rows) {
    test::ScopedWorkDir dir;
    write_file("in", "1\n2 }\n");
    Shown shown = run_at_terminal(row.args, row.environment);
    EXPECT_EQ(shown.status, 255) << row.name;
    EXPECT_EQ(test::file_text("out"), "1\n2\n") << row.name;
    ASSERT_GE(shown.err.size(), row.shown_end.size()) << row.name;
    EXPECT_EQ(shown.err.substr(shown.err.size() - row.shown_end.size()), row.shown_end)
        << row.name << ": " << test::readable(shown.err);
    bool banner = shown.err.rfind(test::kBannerPrefix, 0) == 0;
    EXPECT_EQ(banner, row.banner) << row.name;
    if (!row.banner) {
      EXPECT_EQ(shown.err, row.shown_end) << row.name;
    }
  }
}

// With the line counter on, the counter is cleared before anything else
// shares its line on the terminal: results when standard output is the
// same terminal, and reports; results into a file are the same bytes as
// ever. (The counter stood before each result: "11", "22", "33".)
TEST(TerminalProcess, TheCounterNeverSharesALine) {
  const std::vector<std::string> report = {
      "}の数が多すぎます。", "データファイル 標準入力 の 5 行目です", "トークン「}」です", ""};
  struct Row {
    const char* name;
    bool out_on_terminal;
    std::vector<std::string> screen;  // the lines after the banner
  } rows[] = {
      {"results on the terminal", true, {"1", "2", "3", report[0], report[1], report[2], ""}},
      {"results into a file", false, report},
  };
  for (const Row& row : rows) {
    test::ScopedWorkDir dir;
    write_file("in", "1\n2\n!a=1\na+2\n}\n");
    Shown shown = run_at_terminal({"--lines"}, {{"LANG", "C.UTF-8"}}, row.out_on_terminal);
    EXPECT_EQ(shown.status, 255) << row.name;
    EXPECT_EQ(test::file_text("out"), row.out_on_terminal ? "" : "1\n2\n3\n") << row.name;
    std::string body = test::after_banner(shown.err);
    EXPECT_EQ(test::glued_counters(body), std::vector<std::string>{})
        << row.name << ": " << test::readable(body);
    EXPECT_EQ(test::screen_lines(body), row.screen) << row.name << ": " << test::readable(body);
  }
}

// A child whose standard input is the read end of a pipe that the test
// writes; standard output to `out_fd`.
struct Child {
  pid_t pid = -1;
  int input = -1;  // the test's end of zorv's standard input
};

Child start_on_a_pipe(int out_fd, const std::vector<std::pair<int, void (*)(int)>>& dispositions) {
  int fds[2];
  Child c;
  if (::pipe(fds) != 0) return c;
  std::fflush(nullptr);
  c.pid = ::fork();
  if (c.pid == 0) {
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::dup2(out_fd, STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    prepare_child({});
    for (const auto& [sig, handler] : dispositions) ::signal(sig, handler);
    exec_zorv({});
  }
  ::close(fds[0]);
  c.input = fds[1];
  return c;
}

bool file_exists(const char* name) {
  struct stat info {};
  return ::lstat(name, &info) == 0;
}

// Waits until `name` exists; false after 10 s.
bool wait_for_file(const char* name) {
  for (int k = 0; k < 1000; ++k) {
    if (file_exists(name)) return true;
    ::usleep(10000);
  }
  return false;
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT during a loop on standard input remove
// the loop file, and the run ends by the signal; a signal ignored before
// stays ignored. (The loop file, holding what was typed, was left behind.)
TEST(TerminalProcess, AnEndingSignalRemovesTheLoopFile) {
  const std::string loop = "@ 1 {\n!(i=i+1)\n}\n";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    test::ScopedWorkDir dir;
    int null = ::open("/dev/null", O_WRONLY);
    Child c = start_on_a_pipe(null, {});
    ::close(null);
    ASSERT_EQ(::write(c.input, loop.data(), loop.size()), static_cast<ssize_t>(loop.size()));
    ASSERT_TRUE(wait_for_file(kLoopFileName)) << sig;
    ::usleep(20000);  // well into its passes
    ::kill(c.pid, sig);
    int raw = 0;
    ::waitpid(c.pid, &raw, 0);
    ::close(c.input);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << sig << " " << raw;
    EXPECT_FALSE(file_exists(kLoopFileName)) << sig;
  }
  // Ignored (as nohup ignores SIGHUP): the run goes on to the end of its input.
  test::ScopedWorkDir dir;
  int null = ::open("/dev/null", O_WRONLY);
  Child c = start_on_a_pipe(null, {{SIGHUP, SIG_IGN}});
  ::close(null);
  std::string short_loop = "@ i<3000 {\n!(i=i+1)\n}\n";
  ASSERT_EQ(::write(c.input, short_loop.data(), short_loop.size()),
            static_cast<ssize_t>(short_loop.size()));
  ASSERT_TRUE(wait_for_file(kLoopFileName));
  ::kill(c.pid, SIGHUP);
  ::close(c.input);
  int raw = 0;
  ::waitpid(c.pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_FALSE(file_exists(kLoopFileName));
}

// A reader of standard output that goes away (`| head -1`) ends the run by
// SIGPIPE, and the loop file goes with it.
TEST(TerminalProcess, ABrokenPipeRemovesTheLoopFile) {
  test::ScopedWorkDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Child c = start_on_a_pipe(out[1], {});
  ::close(out[1]);
  std::string loop = "@ 1 {\ni\n}\n";
  ASSERT_EQ(::write(c.input, loop.data(), loop.size()), static_cast<ssize_t>(loop.size()));
  char first[2];
  ASSERT_EQ(::read(out[0], first, 2), 2);  // "0\n"
  ::close(out[0]);
  int raw = 0;
  ::waitpid(c.pid, &raw, 0);
  ::close(c.input);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGPIPE) << raw;
  EXPECT_FALSE(file_exists(kLoopFileName));
}

// With input from a pipe, the results so far go out before a read that
// waits: "1" arrives while the writer still holds back "2". (Both came at the
// end.)
TEST(TerminalProcess, ResultsGoOutBeforeAReadThatWaits) {
  test::ScopedWorkDir dir;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  Child c = start_on_a_pipe(out[1], {});
  ::close(out[1]);
  ASSERT_EQ(::write(c.input, "1\n", 2), 2);
  pollfd p{out[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no result while the input waits";
  char got[8] = {};
  EXPECT_EQ(::read(out[0], got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "1\n");
  ASSERT_EQ(::write(c.input, "2\n", 2), 2);
  ::close(c.input);
  EXPECT_EQ(::read(out[0], got, sizeof got), 2);
  EXPECT_EQ(std::string(got, 2), "2\n");
  int raw = 0;
  ::waitpid(c.pid, &raw, 0);
  ::close(out[0]);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
}

}  // namespace
}  // namespace zorv
