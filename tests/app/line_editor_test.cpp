// Typing at a terminal: the real binary on a pseudo-terminal, keys written to
// its master side. Corrections and recalled lines give exactly the bytes of
// the finished line; every way out leaves the terminal's modes as they were.
// Each step waits for what the run shows (a result, the editor taking the
// terminal) with a generous limit, never for a fixed time.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/line_editor.h"
#include "support/expect_end.h"
#include "support/harness.h"
#include "support/screen.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zorv {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // a loaded machine is slow, not stuck
constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kUp[] = "\x1b[A";
constexpr char kHome[] = "\x1b[H";
constexpr char kEnd[] = "\x1b[F";
constexpr char kDelete[] = "\x1b[3~";
constexpr char kBackspace[] = "\x7f";

std::string repeat(const char* key, int n) {
  std::string keys;
  for (int i = 0; i < n; ++i) keys += key;
  return keys;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Options {
  bool stdout_on_terminal = false;   // else a pipe the test reads
  std::vector<std::string> env;      // NAME=value added to the child's environment
  bool as_job = false;               // under a minimal job-control shell (see run_as_job)
  std::vector<int> ignored = {};     // signals ignored by whoever starts zorv
  std::string job_steps = {};        // how the shell continues the job at each stop (see run_as_job)
  bool stderr_on_terminal = false;   // else the file "err"
};

// What a shell with job control does for one job: zorv in a process group of
// its own in the foreground; whenever it stops, the terminal's modes are
// compared with those of the start (one byte on `report`: 'S' the same, 'X'
// not), and the job is continued as `steps` says for that stop: 'b' in the
// background, as `bg` does, else in the foreground, as `fg` does. Ends with
// zorv's status (or 128 + its signal).
[[noreturn]] void run_as_job(int terminal, int report, const termios& start_modes,
                             const std::string& steps) {
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::execl(ZORV_BINARY, "zorv", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::signal(SIGTTOU, SIG_IGN);  // a shell hands the terminal on from the background
  ::tcsetpgrp(terminal, job);
  for (std::size_t stop = 0;; ++stop) {
    int raw = 0;
    if (::waitpid(job, &raw, WUNTRACED) != job) ::_exit(126);
    if (WIFSTOPPED(raw)) {
      termios now{};
      ::tcgetattr(terminal, &now);
      char verdict = same_modes(now, start_modes) ? 'S' : 'X';
      if (::write(report, &verdict, 1) != 1) ::_exit(126);
      bool background = stop < steps.size() && steps[stop] == 'b';
      ::tcsetpgrp(terminal, background ? ::getpgrp() : job);
      ::kill(-job, SIGCONT);
      continue;
    }
    ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
  }
}

// zorv with standard input on a pseudo-terminal, in the current directory;
// standard error goes to the file "err".
class TerminalRun {
 public:
  explicit TerminalRun(const Options& options = {}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    ::tcgetattr(slave_, &start_modes_);
    int out[2] = {-1, -1};
    if (!options.stdout_on_terminal && ::pipe(out) != 0) return;
    int report[2] = {-1, -1};
    if (options.as_job && ::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The dispositions of a session at a terminal, whatever the test runner
      // inherited (a background job ignores SIGINT and SIGQUIT).
      for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU})
        ::signal(sig, SIG_DFL);
      for (int sig : options.ignored) ::signal(sig, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(options.stdout_on_terminal ? slave_ : out[1], 1);
      int err = options.stderr_on_terminal ? slave_
                                           : ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      if (options.as_job) ::dup2(report[1], 3);
      for (int fd = options.as_job ? 4 : 3; fd < 256; ++fd) ::close(fd);
      ::setenv("TERM", "xterm", 1);
      ::setenv("EDITRC", "", 1);  // no ~/.editrc of whoever runs the tests
      ::unsetenv("ZORV_EDIT");
      ::setenv("LC_ALL", "C", 1);
      for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
      if (options.as_job) run_as_job(0, 3, start_modes_, options.job_steps);
      ::execl(ZORV_BINARY, "zorv", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!options.stdout_on_terminal) {
      ::close(out[1]);
      out_fd_ = out[0];
    }
    if (options.as_job) {
      ::close(report[1]);
      report_fd_ = report[0];
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_fd_, report_fd_})
      if (fd >= 0) ::close(fd);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  bool started() const { return pid_ > 0; }
  const termios& start_modes() const { return start_modes_; }
  termios modes() const {
    termios now{};
    ::tcgetattr(slave_, &now);
    return now;
  }
  const std::string& screen() const { return screen_; }
  void send(int sig) { ::kill(pid_, sig); }
  // Waits until the process is stopped (by SIGSTOP, say).
  bool wait_stopped() {
    return wait_for([&] {
      int raw = 0;
      return ::waitpid(pid_, &raw, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(raw);
    });
  }
  // The window takes a new size, as when the user drags its corner.
  void resize(unsigned short cols) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = cols;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // Bytes typed that zorv has not read yet.
  int unread() const {
    int n = -1;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }
  // The terminal goes away (its window closed): the master side is closed.
  void hang_up() {
    take_output(0);
    ::close(master_);
    master_ = -1;
  }
  const std::string& out() const { return out_; }
  const std::string& reports() const { return reports_; }

  void type(const std::string& keys) {
    const char* p = keys.data();
    std::size_t left = keys.size();
    while (left > 0) {
      ssize_t put = ::write(master_, p, left);
      if (put <= 0) return;
      p += put;
      left -= static_cast<std::size_t>(put);
    }
  }

  // Waits until the condition holds, taking in what the run writes meanwhile.
  bool wait_for(const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      take_output(20);
    }
    return true;
  }
  // The editor has the terminal: canonical mode is off while a line is edited.
  bool wait_editing() {
    return wait_for([&] { return (modes().c_lflag & ICANON) == 0; });
  }
  bool wait_out(const std::string& text) {
    return wait_for([&] { return out_.find(text) != std::string::npos; });
  }
  bool wait_screen(const std::string& text, std::size_t from = 0) {
    return wait_for([&] { return screen_.find(text, from) != std::string::npos; });
  }
  bool wait_reports(std::size_t count) {
    return wait_for([&] { return reports_.size() >= count; });
  }
  // Types one line once the editor is ready, and waits for its results.
  bool enter(const std::string& keys, const std::string& results) {
    if (!wait_editing()) return false;
    type(keys + "\r");
    return wait_out(results);
  }

  // Waits for the end of the process: its exit status, or 128 + a signal.
  int wait_end() {
    int raw = 0;
    bool gone = wait_for([&] { return ::waitpid(pid_, &raw, WNOHANG) == pid_; });
    if (!gone) return -1;
    ended_ = true;
    while (take_output(0)) {
    }  // all the run wrote before its end
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

 private:
  // Takes in what is waiting (within `wait_ms`); true when anything was.
  bool take_output(int wait_ms) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {report_fd_, POLLIN, 0}};
    if (::poll(fds, 3, wait_ms) <= 0) return false;  // a negative fd is left out
    std::string* into[3] = {&screen_, &out_, &reports_};
    bool took = false;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) into[i]->append(buf, static_cast<std::size_t>(got));
      took = took || got > 0;
    }
    return took;
  }

  int master_ = -1;
  int slave_ = -1;     // kept open here to read the terminal's modes
  int out_fd_ = -1;    // the child's standard output, unless it is the terminal
  int report_fd_ = -1; // the job-control shell's verdicts on the modes at a stop
  pid_t pid_ = -1;
  bool ended_ = false;
  termios start_modes_{};
  std::string screen_;  // what the terminal showed
  std::string out_;     // standard output
  std::string reports_; // one verdict per stop
};

struct PlainRun {
  std::string out, err, loop_file;
  int status = -1;
};

// The same bytes through a file on standard input: what the terminal must match.
PlainRun run_plainly(const std::string& input) {
  { std::ofstream("typed", std::ios::binary) << input; }
  std::string command = std::string("'") + ZORV_BINARY + "' < typed > plain_out 2> plain_err";
  int raw = std::system(command.c_str());
  PlainRun r;
  r.out = test::file_text("plain_out");
  r.err = test::file_text("plain_err");
  r.loop_file = test::file_text("zorvloop.$$$");
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::remove("zorvloop.$$$");
  return r;
}

#define SKIP_WITHOUT_LINE_EDITING()                                                    \
  if (!line_editing_built_in())                                                        \
  GTEST_SKIP() << "zorv was built without libedit (libedit-dev, found with pkg-config):" \
                  " there is no line editing to test"

// A line typed with corrections reads as the corrected text: results, report,
// status and the loop file's records are those of that text through a file.
TEST(LineEditor, CorrectionsGiveTheCorrectedText) {
  SKIP_WITHOUT_LINE_EDITING();
  struct Row {
    std::string name, keys, corrected, locale;
  } rows[] = {
      {"left arrow, insert, backspace, delete",
       "@ i3 i=i+1 i*22 }}" + std::string(kHome) + repeat(kRight, 3) + "<" + kEnd +
           repeat(kLeft, 4) + kBackspace + "q" + kLeft + kDelete,
       "@ i<3 i=i+1 i*2 }}", "C"},
      {"Ctrl-D deletes inside a line and does nothing at its end",
       "@ i<2 i=i+12 }" + repeat(kLeft, 4) + "\x04" + kEnd + "\x04", "@ i<2 i=i+2 }", "C"},
      {"a tab between tokens", "@ i<2\ti=i+1 }", "@ i<2\ti=i+1 }", "C"},
      {"raw Shift-JIS bytes, no character set", "@ i<1 i=i+1 '\xb1\xa4\x81\x40x }",
       "@ i<1 i=i+1 '\xb1\xa4\x81\x40x }", "C"},
      {"UTF-8 text, and a byte that starts no character, corrected around",
       "@ i<1 i=i+1 '\xef\xbd\xb1\xe3\x41 }" + repeat(kLeft, 3) + "\xc3\xa9",
       "@ i<1 i=i+1 '\xef\xbd\xb1\xe3\xc3\xa9\x41 }", "C.UTF-8"},
      {"an unknown character set: bytes as they are", "@ i<1 i=i+1 '\xb1\xe3x }" + repeat(kLeft, 2) + "y",
       "@ i<1 i=i+1 '\xb1\xe3xy }", "no_such_LOCALE"},
      {"Ctrl-@ sets the mark and adds no NUL", "@ i<2" + std::string(1, '\0') + " i=i+1 }",
       "@ i<2 i=i+1 }", "C.UTF-8"},
  };
  for (const Row& row : rows) {
    test::ScopedWorkDir dir;
    PlainRun plain = run_plainly(row.corrected + "\n");
    ASSERT_NE(plain.loop_file, "<absent>") << row.name;
    TerminalRun run({false, {"LC_ALL=" + row.locale}});
    ASSERT_TRUE(run.started()) << row.name;
    ASSERT_TRUE(run.wait_editing()) << row.name;
    run.type(row.keys + "\r");
    // The line's report ends what it did, not the session: the loop file is
    // whole meanwhile, and Ctrl-D ends the run with the report's status.
    ASSERT_EQ(plain.status, 255) << row.name;
    ASSERT_TRUE(run.wait_for([&] { return test::file_text("err") == plain.err; })) << row.name;
    EXPECT_EQ(test::file_text("zorvloop.$$$"), plain.loop_file) << row.name;
    ASSERT_TRUE(run.wait_editing()) << row.name;
    run.type("\x04");
    EXPECT_EQ(run.wait_end(), plain.status) << row.name;
    EXPECT_EQ(run.out(), plain.out) << row.name;
    EXPECT_EQ(test::file_text("err"), plain.err + "\r") << row.name;
  }
}

// Up brings back the line before; a loop typed at the terminal replays; an
// empty line's Ctrl-D ends the run with status 0 and the loop file gone.
TEST(LineEditor, HistoryAndTheEndOfInput) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  TerminalRun run;
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.enter("@ i<2 i=i+1", "1\n2\n"));
  EXPECT_EQ(test::file_text("zorvloop.$$$").substr(0, 3), "@\r\n");
  ASSERT_TRUE(run.enter("6*7", "1\n2\n42\n"));
  run.type(" \t \r");  // a blank line is not kept: Up still brings back 6*7
  ASSERT_TRUE(run.enter(kUp, "1\n2\n42\n42\n"));
  ASSERT_TRUE(run.enter(std::string(kUp) + kBackspace + "8", "1\n2\n42\n42\n48\n"));
  ASSERT_TRUE(run.enter(repeat(kUp, 2) + "+1", "1\n2\n42\n42\n48\n43\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("\x04");
  EXPECT_EQ(run.wait_end(), 0);
  EXPECT_EQ(run.out(), "1\n2\n42\n42\n48\n43\n");
  EXPECT_EQ(test::after_banner(test::file_text("err")), "\r");
  EXPECT_EQ(test::file_text("zorvloop.$$$"), "<absent>");
  EXPECT_TRUE(same_modes(run.modes(), run.start_modes()));
}

// However the run ends, the terminal is left in the modes it had before;
// results and reports are those of the same lines through a file.
TEST(LineEditor, EveryWayOutLeavesTheModes) {
  SKIP_WITHOUT_LINE_EDITING();
  struct Row {
    std::string name, keys;
    int signal;  // sent once the keys are on the screen; 0 none
    std::string then;  // typed once the editor has taken the signal
    std::string line;  // the line as it reads through a file
    int status;
  } rows[] = {
      {"end of input", "\x04", 0, "", "", 0},
      {"a fatal report, then the end of input", "5 }\r\x04", 0, "", "5 }\n", 255},
      {"a floating-point trap, then the end of input", "1/0\r\x04", 0, "", "1/0\n", 3},
      {"Ctrl-C drops the line; then the end of input", "12", SIGINT, "\x04", "", 0},
      {"a hang-up in the middle of a line", "4321", SIGHUP, "", "", 128 + SIGHUP},
      {"a termination in the middle of a line", "4321", SIGTERM, "", "", 128 + SIGTERM},
  };
  for (const Row& row : rows) {
    test::ScopedWorkDir dir;
    TerminalRun run;
    ASSERT_TRUE(run.started()) << row.name;
    ASSERT_TRUE(run.enter("1+1", "2\n")) << row.name;
    ASSERT_TRUE(run.wait_editing()) << row.name;
    run.type(row.keys);
    if (row.signal != 0) {
      ASSERT_TRUE(run.wait_screen(row.keys)) << row.name;  // the editor has them
      std::size_t shown = run.screen().size();
      if (row.signal == SIGINT)
        run.type("\x03");  // Ctrl-C is typed: the terminal makes it the signal
      else
        run.send(row.signal);
      if (!row.then.empty()) {
        ASSERT_TRUE(run.wait_for([&] { return run.screen().size() > shown; })) << row.name;
        run.type(row.then);
      }
    }
    EXPECT_EQ(run.wait_end(), row.status) << row.name;
    EXPECT_TRUE(same_modes(run.modes(), run.start_modes())) << row.name;
    if (row.status < 128) {
      PlainRun plain = run_plainly("1+1\n" + row.line);
      EXPECT_EQ(run.out(), plain.out) << row.name;
      // A run through a file ends at the report; the session at Ctrl-D.
      EXPECT_EQ(test::file_text("err"), plain.err + (row.status != 0 ? "\r" : "")) << row.name;
    }
  }
}

// A session survives a typo: the error's report has its place and token,
// the rest of its line is dropped, and a variable set before keeps its
// value. Ctrl-C ends a loop typed there with the abort report, not the
// session. Ctrl-D ends the run with the status of the first report.
TEST(LineEditor, ASessionGoesOnAfterAReportAndACtrlC) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  TerminalRun run({false, {"ZORV_LINES=1"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.enter("!a=6*7 a", "42\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("1+*2 a+1\r");
  std::string typo = test::fatal_report("二項演算子が続いているか、式の始めにあります。") +
                     test::sjis("データファイル 標準入力 の 2 行目です\nトークン「1+*2」です\n");
  ASSERT_TRUE(run.wait_for([&] {
    return test::after_banner(test::file_text("err")).find(typo) != std::string::npos;
  }));
  ASSERT_TRUE(run.enter("a", "42\n42\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("!i=0 @ i<2000000000 !i=i+1\r");
  // Running: the first loop head has been polled and has made the loop file.
  ASSERT_TRUE(run.wait_for([&] { return test::file_text("zorvloop.$$$") != "<absent>"; }));
  run.type("\x03");
  std::string aborted = test::sjis("計算を中止します。");
  ASSERT_TRUE(run.wait_for(
      [&] { return test::file_text("err").find(aborted) != std::string::npos; }));
  ASSERT_TRUE(run.enter("a+1 i>0", "42\n42\n43\n1\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("\x04");
  EXPECT_EQ(run.wait_end(), 255);
  EXPECT_EQ(run.out(), "42\n42\n43\n1\n");
  EXPECT_EQ(test::file_text("zorvloop.$$$"), "<absent>");
  EXPECT_TRUE(same_modes(run.modes(), run.start_modes()));
}

// Ctrl-Z in the middle of a line stops zorv with the terminal's modes as they
// were; `fg` brings the editor and the line back, more than once.
TEST(LineEditor, CtrlZAndFgKeepTheLine) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  Options options;
  options.as_job = true;
  TerminalRun run(options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_editing());
  std::string reports;
  for (const char* part : {"7*", "6"}) {
    std::size_t from = run.screen().size();
    run.type(part);
    ASSERT_TRUE(run.wait_screen(part, from)) << part;  // the editor has it
    run.type("\x1a");
    reports += 'S';
    ASSERT_TRUE(run.wait_reports(reports.size())) << part;
    ASSERT_EQ(run.reports(), reports) << part << ": the modes while stopped";
    ASSERT_TRUE(run.wait_editing()) << part;
  }
  run.type("+1\r");
  ASSERT_TRUE(run.wait_out("43\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("\x04");
  EXPECT_EQ(run.wait_end(), 0);
  EXPECT_EQ(run.out(), "43\n");
  EXPECT_TRUE(same_modes(run.modes(), run.start_modes()));
}

// Ctrl-Z, then `bg`: in the background zorv leaves the terminal's modes
// alone, even with SIGTTOU ignored (which would let it set them), until the
// read stops it; `fg` brings the editor and the line back.
TEST(LineEditor, CtrlZBgAndFg) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  Options options;
  options.as_job = true;
  options.job_steps = "bf";
  options.ignored = {SIGTTOU};
  TerminalRun run(options);
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_editing());
  run.type("7*");
  ASSERT_TRUE(run.wait_screen("7*"));
  run.type("\x1a");
  ASSERT_TRUE(run.wait_reports(2));  // at Ctrl-Z, and at the read in the background
  EXPECT_EQ(run.reports(), "SS");
  ASSERT_TRUE(run.wait_editing());
  run.type("6+1\r");
  ASSERT_TRUE(run.wait_out("43\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("\x04");
  EXPECT_EQ(run.wait_end(), 0);
  EXPECT_EQ(run.out(), "43\n");
  EXPECT_TRUE(same_modes(run.modes(), run.start_modes()));
}

// With ZORV_EDIT=0 the terminal keeps its own line discipline; results still
// come out line by line, on a pipe and on the terminal.
TEST(LineEditor, OffWithTheSettingAndResultsComeAtOnce) {
  struct Row {
    std::string name;
    Options options;
    bool editing;
  } rows[] = {
      {"edited, results on a pipe", {false, {}}, true},
      {"edited, results on the terminal", {true, {}}, true},
      {"ZORV_EDIT=0, results on a pipe", {false, {"ZORV_EDIT=0"}}, false},
      {"ZORV_EDIT=0, results on the terminal", {true, {"ZORV_EDIT=0"}}, false},
      {"ZORV_EDIT=1 edits", {false, {"ZORV_EDIT=1"}}, true},
  };
  for (const Row& row : rows) {
    if (row.editing && !line_editing_built_in()) continue;
    test::ScopedWorkDir dir;
    TerminalRun run(row.options);
    ASSERT_TRUE(run.started()) << row.name;
    for (const char* line : {"2*3", "2*4"}) {
      std::string result = std::to_string(line[2] == '3' ? 6 : 8);
      if (row.editing) {
        ASSERT_TRUE(run.wait_editing()) << row.name;
      } else {
        // The plain terminal echoes the line itself.
        ASSERT_TRUE(run.wait_for([&] { return (run.modes().c_lflag & ICANON) != 0; })) << row.name;
      }
      run.type(std::string(line) + "\r");
      if (row.options.stdout_on_terminal)
        ASSERT_TRUE(run.wait_screen(result + "\r\n")) << row.name;
      else
        ASSERT_TRUE(run.wait_out(result + "\n")) << row.name;
    }
    if (row.editing)
      EXPECT_TRUE(run.wait_editing()) << row.name;
    else
      EXPECT_EQ(run.modes().c_lflag & ICANON, ICANON) << row.name;
    run.type("\x04");
    EXPECT_EQ(run.wait_end(), 0) << row.name;
    EXPECT_TRUE(same_modes(run.modes(), run.start_modes())) << row.name;
  }
}

// With the line counter on and everything on the terminal, the counter of a
// typed line is cleared before its results and before the next line is
// edited or echoed: "1+2" shows "3", not "13".
TEST(LineEditor, TheCounterNeverSharesALineWithWhatIsTyped) {
  for (bool editing : {true, false}) {
    if (editing && !line_editing_built_in()) continue;
    test::ScopedWorkDir dir;
    Options options;
    options.stdout_on_terminal = true;
    options.stderr_on_terminal = true;
    options.env = {"ZORV_LINES=1"};
    if (!editing) options.env.push_back("ZORV_EDIT=0");
    TerminalRun run(options);
    ASSERT_TRUE(run.started()) << editing;
    ASSERT_TRUE(run.wait_screen("streams\r\n\r\n")) << editing;  // the banner: typed after it
    std::vector<std::string> shown;
    for (auto [line, result] : {std::pair{"1+2", "3"}, {"a=2+3", "5"}, {"a*6", "30"}}) {
      if (editing) {
        ASSERT_TRUE(run.wait_editing()) << editing;
      }
      std::size_t from = run.screen().size();
      run.type(std::string(line) + "\r");
      ASSERT_TRUE(run.wait_screen(std::string(result) + "\r\n", from)) << editing << " " << line;
      shown.insert(shown.end(), {line, result});
    }
    if (editing) {
      ASSERT_TRUE(run.wait_editing());
    }
    run.type("\x04");
    EXPECT_EQ(run.wait_end(), 0) << editing;
    const std::string& screen = run.screen();
    EXPECT_EQ(test::glued_counters(screen), std::vector<std::string>{})
        << editing << ": " << test::readable(screen);
    std::vector<std::string> lines = test::screen_lines(screen);
    lines.erase(lines.begin(), lines.begin() + std::min<std::size_t>(lines.size(), 4));  // the banner
    shown.push_back("");
    EXPECT_EQ(lines, shown) << editing << ": " << test::readable(screen);
  }
}

// A change of the window's size in the middle of a line leaves the line as
// typed: the editor redraws and the keys after it go on.
TEST(LineEditor, AResizeKeepsTheLine) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  TerminalRun run;
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_editing());
  for (unsigned short cols : {static_cast<unsigned short>(40), static_cast<unsigned short>(120)}) {
    std::size_t from = run.screen().size();
    run.type("1");
    ASSERT_TRUE(run.wait_screen("1", from)) << cols;  // the editor waits for the next key
    run.resize(cols);
  }
  ASSERT_TRUE(run.enter("+1", "12\n"));
  ASSERT_TRUE(run.wait_editing());
  run.type("\x04");
  EXPECT_EQ(run.wait_end(), 0);
  EXPECT_EQ(run.out(), "12\n");
}

// The terminal going away (with SIGHUP ignored by whoever started zorv):
// what was finished counts, and the run ends at the next read, wherever in a
// line (or a character) the keys stopped. The kernel gives that read either
// the end of the data (the terminal hung up) or an error (its other side
// closed), whichever comes first: a plain end, or the report of a file that
// cannot be read. Hung up while zorv is stopped, the next read finds the
// terminal hung up: the end of the data, always.
TEST(LineEditor, TheTerminalGoingAway) {
  SKIP_WITHOUT_LINE_EDITING();
  struct Row {
    std::string name, keys, locale;
  } rows[] = {
      {"between lines", "", "C"},
      {"in the middle of a line", "3*3", "C"},
      {"inside a character", "3*3 '\xe3", "C.UTF-8"},
  };
  for (const Row& row : rows) {
    for (bool stopped : {false, true}) {
      std::string name = row.name + (stopped ? ", stopped" : "");
      test::ScopedWorkDir dir;
      Options options;
      options.env = {"LC_ALL=" + row.locale};
      options.ignored = {SIGHUP};
      TerminalRun run(options);
      ASSERT_TRUE(run.started()) << name;
      ASSERT_TRUE(run.enter("2*3", "6\n")) << name;
      ASSERT_TRUE(run.wait_editing()) << name;
      if (!row.keys.empty()) {
        std::size_t from = run.screen().size();
        run.type(row.keys);
        ASSERT_TRUE(run.wait_screen("3*3", from)) << name;
        ASSERT_TRUE(run.wait_for([&] { return run.unread() == 0; })) << name;
      }
      if (stopped) {
        run.send(SIGSTOP);
        ASSERT_TRUE(run.wait_stopped()) << name;
      }
      run.hang_up();
      if (stopped) run.send(SIGCONT);
      int status = run.wait_end();
      EXPECT_EQ(run.out(), "6\n") << name;
      std::string err = test::after_banner(test::file_text("err"));
      if (status == 0 || stopped)
        EXPECT_EQ(std::make_pair(status, err), std::make_pair(0, std::string("\r"))) << name;
      else
        EXPECT_EQ(std::make_pair(status, err),
                  std::make_pair(255, test::fatal_report("ファイルが読めません。")))
            << name;
    }
  }
}


// The editor in this process, over a pseudo-terminal that is not the
// controlling terminal. Its start modes are raw, and typing waits until the
// keys have reached the terminal's input in those modes: the editor then
// takes them as they are, and each read finds its keys already there.
class EditorHere {
 public:
  // `locale_path`: where to look for the locale besides the system's.
  explicit EditorHere(bool read_only = false, const std::string& locale = "C",
                      const std::string& locale_path = "") {
    for (auto [name, value] : {std::pair<const char*, std::string>{"TERM", "xterm"},
                               {"EDITRC", ""},
                               {"LC_ALL", locale},
                               {"LOCPATH", locale_path}}) {
      const char* was = std::getenv(name);
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      if (value.empty())
        ::unsetenv(name);
      else
        ::setenv(name, value.c_str(), 1);
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    start_modes_ = raw;
    fd_ = read_only ? ::open(::ttyname(slave_), O_RDONLY | O_NOCTTY) : slave_;
    source_ = open_standard_input(fd_, sink_, nullptr);
  }
  ~EditorHere() {
    source_.reset();
    for (int fd : {master_, slave_, fd_ == slave_ ? -1 : fd_})
      if (fd >= 0) ::close(fd);
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  EditorHere(const EditorHere&) = delete;
  EditorHere& operator=(const EditorHere&) = delete;

  bool ready() const { return source_ != nullptr; }
  void type(const std::string& keys) {
    int before = unread();
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    auto limit = std::chrono::steady_clock::now() + kPatience;
    while (unread() < before + static_cast<int>(keys.size())) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "keys not arriving";
      ::usleep(1000);
    }
  }
  // One read of at most n bytes; "<end>" for the end of the input, "<error>".
  std::string read(std::size_t n = 4096) {
#if defined(__SANITIZE_ADDRESS__)
    // The editor starts at the first read. The terminal library keeps a
    // little at each start that nothing frees (a program starts it once),
    // and the C library a copy of LOCPATH: neither is a leak of ours, and
    // neither may fail a process forked later that checks for leaks.
    std::optional<__lsan::ScopedDisabler> starting;
    if (!read_yet_) starting.emplace();
    read_yet_ = true;
#endif
    std::string buf(n, '\0');
    long got = source_->read(buf.data(), n);
    take_screen();
    if (got == 0) return "<end>";
    if (got < 0) return "<error>";
    return buf.substr(0, static_cast<std::size_t>(got));
  }
  // What the editor shows on the terminal, taken so far.
  const std::string& screen() const { return screen_; }
  bool modes_as_at_start() const {
    termios now{};
    return ::tcgetattr(slave_, &now) == 0 && same_modes(now, start_modes_);
  }
  int unread() const {
    int n = -1;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }
  // The terminal goes away: its other side is closed, and it is hung up.
  void hang_up() {
    take_screen();
    ::close(master_);
    master_ = -1;
  }
  // The same from another thread while this one reads: the side to close,
  // and forget_master() once the read is over.
  int master() const { return master_; }
  void forget_master() { master_ = -1; }
  int flushes() const { return sink_.flushes; }
  int fd() const { return fd_; }
  int slave() const { return slave_; }
  // The editor goes, as at the end of a run.
  void end() { source_.reset(); }

 private:
  class CountingSink final : public OutputSink {
   public:
    void write_out(const char*, std::size_t) override {}
    void write_err(const char*, std::size_t) override {}
    void flush_out() override { ++flushes; }
    int flushes = 0;
  };
  void take_screen() {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 0) > 0) {
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) return;
      screen_.append(buf, static_cast<std::size_t>(got));
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // environment before
  bool read_yet_ = false;  // the editor has started
  int master_ = -1, slave_ = -1;
  int fd_ = -1;  // what the editor reads: the slave side, or it opened again read-only
  termios start_modes_{};
  CountingSink sink_;
  std::unique_ptr<ByteSource> source_;
  std::string screen_;
};

// A finished line is given in parts however little is asked for; each wait
// for a line flushes standard output first; after the end of the input
// nothing more is taken from the terminal, though more is typed.
TEST(LineEditorHere, PartsOfALineAndNothingAfterTheEnd) {
  SKIP_WITHOUT_LINE_EDITING();
  EditorHere editor;
  ASSERT_TRUE(editor.ready());
  editor.type("12 34\r");
  std::string parts;
  for (int i = 0; i < 6; ++i) parts += editor.read(1) + "|";
  EXPECT_EQ(parts, "1|2| |3|4|\n|");
  EXPECT_EQ(editor.flushes(), 1);  // one wait, for the one line
  EXPECT_TRUE(editor.modes_as_at_start());
  editor.type("\x04");
  EXPECT_EQ(editor.read(), "<end>");
  editor.type("5\r");
  EXPECT_EQ(editor.read(), "<end>");
  EXPECT_EQ(editor.unread(), 2);  // left on the terminal
  EXPECT_TRUE(editor.modes_as_at_start());
}

// A carriage return typed as text (Ctrl-V Ctrl-M) stays in the line's bytes;
// it is a blank to the history, and the history keeps a line without the
// line ends at its close.
TEST(LineEditorHere, AQuotedCarriageReturn) {
  SKIP_WITHOUT_LINE_EDITING();
  EditorHere editor;
  ASSERT_TRUE(editor.ready());
  const struct {
    std::string keys, line;
  } rows[] = {
      {"6*7\x16\r\r", "6*7\r\n"},
      {" \x16\r\r", " \r\n"},                 // blanks only: not kept
      {std::string(kUp) + "+1\r", "6*7+1\n"},  // the line before it, without its CR
  };
  for (const auto& row : rows) {
    editor.type(row.keys);
    EXPECT_EQ(editor.read(), row.line);
  }
}

// Standard input opened read-only on the terminal (as `zorv < /dev/tty`):
// the editor opens the terminal again to show the line on it.
TEST(LineEditorHere, EchoesOnTheTerminalWhateverWayItIsOpen) {
  SKIP_WITHOUT_LINE_EDITING();
  for (bool read_only : {false, true}) {
    EditorHere editor(read_only);
    ASSERT_TRUE(editor.ready()) << read_only;
    editor.type("1+2\r");
    EXPECT_EQ(editor.read(), "1+2\n") << read_only;
    EXPECT_NE(editor.screen().find("1+2"), std::string::npos) << read_only;
    EXPECT_TRUE(editor.modes_as_at_start()) << read_only;
  }
}

// Typing in code page 932, the Japanese character set of Windows (its
// locale made for the test by localedef). Hundreds of its characters have
// two spellings (NEC's and JIS's ≒, 0x8790 and 0x81E0): each comes out as
// typed, and a correction after one written the other way never takes half
// of it. A case change whose result has no spelling in the character set
// (Å, the angstrom sign, has no lower case there) leaves the character out.
TEST(LineEditorHere, CodePage932) {
  SKIP_WITHOUT_LINE_EDITING();
  test::ScopedWorkDir dir;
  if (std::system("localedef -c -i ja_JP -f WINDOWS-31J ./ja_JP.CP932 >/dev/null 2>&1") < 0 ||
      test::file_text("ja_JP.CP932/LC_CTYPE") == "<absent>")
    GTEST_SKIP() << "no localedef or no WINDOWS-31J character map (Debian package locales)";
  const struct {
    const char* name;
    std::string keys, line;
  } rows[] = {
      {"both spellings, as typed", "'\x87\x90\x81\xe0\r", "'\x87\x90\x81\xe0\n"},
      {"a correction after NEC's spelling", "'\x87\x90y" + std::string(kBackspace) + "\r",
       "'\x87\x90\n"},
      {"an insertion before JIS's", "'\x81\xe0" + std::string(kLeft) + "y\r", "'y\x81\xe0\n"},
      {"kana, kanji and a correction", "'\xb1\x8a\xbf" + std::string(kBackspace) + "\x8e\x9a\r",
       "'\xb1\x8e\x9a\n"},
      {"the angstrom sign put in lower case", "1 \x81\xf0\x1b" "b\x1b" "l\r", "1 \n"},
  };
  EditorHere editor(false, "ja_JP.CP932", dir.path());
  ASSERT_TRUE(editor.ready());
  for (const auto& row : rows) {
    editor.type(row.keys);
    EXPECT_EQ(editor.read(), row.line) << row.name;
  }
}

// While it lives no descriptor can be opened: the limit on their number is
// the lowest free one.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int lowest = ::open("/dev/null", O_RDONLY);
    ::close(lowest);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFreeDescriptor(const NoFreeDescriptor&) = delete;
  NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

 private:
  rlimit saved_{};
};

// No descriptor left for the editor's display, however standard input is
// open: the editor cannot start, and the terminal is read plainly (a
// backspace is then a byte of the line, not a correction).
TEST(LineEditorHere, NoDescriptorForTheDisplay) {
  SKIP_WITHOUT_LINE_EDITING();
  {
    // The undefined-behaviour sanitizer needs descriptors of its own to check
    // an object's type the first time: here, not under the limit.
    EditorHere warm;
    warm.type("0\r");
    ASSERT_EQ(warm.read(), "0\n");
  }
  for (bool read_only : {false, true}) {
    EditorHere editor(read_only);
    ASSERT_TRUE(editor.ready()) << read_only;
    editor.type("1+23\x7f\r");
    std::string got;
    {
      NoFreeDescriptor limit;
      got = editor.read();
    }
    EXPECT_EQ(got, "1+23\x7f\r") << read_only;
    editor.type("4\r");
    EXPECT_EQ(editor.read(), "4\r") << read_only;  // and so it stays
    EXPECT_TRUE(editor.modes_as_at_start()) << read_only;
  }
}

// A session on the pseudo-terminal: this process leads it as a shell does,
// and runs the editor in a job of its own in the foreground. After a line
// the shell takes the terminal back and sets its own modes; the editor that
// ends then in the background leaves them as they are, and is not stopped
// for touching the terminal. 0, or what went wrong.
int end_in_the_background() {
  ::signal(SIGHUP, SIG_IGN);  // the terminal goes with this process
  ::signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal on
  if (::setsid() < 0) return 90;
  EditorHere editor;
  if (!editor.ready() || ::ioctl(editor.slave(), TIOCSCTTY, 0) != 0) return 90;
  int to_job[2], from_job[2];
  if (::pipe(to_job) != 0 || ::pipe(from_job) != 0) return 91;
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_DFL);
    char x = 0;
    if (::read(to_job[0], &x, 1) != 1) ::_exit(80);  // in the foreground now
    editor.type("1\r");
    if (editor.read() != "1\n") ::_exit(81);
    if (::write(from_job[1], "x", 1) != 1 || ::read(to_job[0], &x, 1) != 1) ::_exit(82);
    termios theirs{}, after{};
    ::tcgetattr(editor.slave(), &theirs);
    editor.end();
    ::tcgetattr(editor.slave(), &after);
    std::exit(same_modes(theirs, after) ? 0 : 83);  // exit: a coverage build keeps its counts
  }
  ::setpgid(job, job);
  char x = 0;
  if (::tcsetpgrp(editor.slave(), job) != 0 || ::write(to_job[1], "x", 1) != 1 ||
      ::read(from_job[0], &x, 1) != 1)
    return 92;
  termios theirs{};
  ::tcgetattr(editor.slave(), &theirs);
  theirs.c_lflag |= ICANON | ECHO;
  if (::tcsetpgrp(editor.slave(), ::getpgrp()) != 0 ||
      ::tcsetattr(editor.slave(), TCSANOW, &theirs) != 0 || ::write(to_job[1], "x", 1) != 1)
    return 93;
  int raw = 0;
  if (::waitpid(job, &raw, WUNTRACED) != job) return 94;
  if (WIFSTOPPED(raw)) {  // stopped for touching the terminal
    ::kill(job, SIGKILL);
    ::waitpid(job, nullptr, 0);
    return 95;
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 96;
}

TEST(LineEditorHere, EndingInTheBackgroundLeavesTheTerminalAlone) {
  SKIP_WITHOUT_LINE_EDITING();
  // 95: the editor was stopped for touching the terminal
  EXPECT_EQ(test::exit_status_in_child(end_in_the_background), 0);
}

// Waits until thread `tid` of this process is blocked in a read of `fd`.
bool wait_reading(pid_t tid, int fd) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "0 0x%x ", fd);  // read(2) is call 0
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  auto limit = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < limit) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (line.rfind(expected, 0) == 0) return true;
    ::usleep(1000);
  }
  return false;
}

// The terminal going away, with keys of an unfinished line typed. Hung up
// before the first line (the editor cannot start) or between two (the editor
// gives up at once): the terminal is read plainly, and that is the end of the
// input. Its other side closed while the editor waits for a key: the read
// fails, as a plain read of the terminal would.
TEST(LineEditorHere, TheTerminalGoingAway) {
  SKIP_WITHOUT_LINE_EDITING();
  enum When { kBeforeTheFirstLine, kBetweenLines, kWhileWaitingForAKey };
  const struct {
    const char* name;
    When when;
    std::string result;
  } rows[] = {
      {"hung up before the first line", kBeforeTheFirstLine, "<end>"},
      {"hung up between lines", kBetweenLines, "<end>"},
      {"closed while the editor waits", kWhileWaitingForAKey, "<error>"},
  };
  for (const auto& row : rows) {
    EditorHere editor;
    ASSERT_TRUE(editor.ready()) << row.name;
    if (row.when != kBeforeTheFirstLine) {
      editor.type("2*3\r");
      EXPECT_EQ(editor.read(), "2*3\n") << row.name;
    }
    editor.type("3*3");
    if (row.when == kWhileWaitingForAKey) {
      pid_t reader = ::gettid();
      bool waited = false;
      std::thread closer([&] {
        waited = wait_reading(reader, editor.fd()) && editor.unread() == 0;
        ::close(editor.master());
      });
      std::string got = editor.read();
      closer.join();
      editor.forget_master();
      EXPECT_TRUE(waited) << row.name;
      EXPECT_EQ(got, row.result) << row.name;
      continue;
    }
    editor.hang_up();
    EXPECT_EQ(editor.read(), row.result) << row.name;
    EXPECT_EQ(editor.read(), row.result) << row.name;
  }
}

}  // namespace
}  // namespace zorv
