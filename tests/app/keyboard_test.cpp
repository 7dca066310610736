// The terminal keyboard over a pseudo-terminal: when it looks at the
// terminal, the key it takes in the raw mode of one poll and the mode given
// back, a process in the background and a process without a terminal; and
// Escape typed at the terminal stopping the loop of a named data file (its
// passes as machine code too), while the keys that only begin with the
// Escape byte leave a loop running.
#include "app/keyboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/fd_sink.h"
#include "app/interrupts.h"
#include "loop/native.h"
#include "support/expect_end.h"
#include "support/harness.h"

namespace zorv {
namespace {

using Clock = std::chrono::steady_clock;

struct Terminal {
  int master = -1;  // the side the test types on and reads from
  pid_t pid = -1;   // the child whose controlling terminal it is
};

// Runs `child` in a new session whose controlling terminal is a new
// pseudo-terminal on its standard streams; its result is the exit status.
Terminal start_in_terminal(const std::function<int()>& child) {
  Terminal t;
  std::fflush(nullptr);  // nothing buffered is written twice
  t.pid = ::forkpty(&t.master, nullptr, nullptr, nullptr);
  if (t.pid == 0) std::exit(child());  // exit, not _exit: a coverage build's counts are kept
  return t;
}

// Reads what the terminal shows until `text` has appeared; false after 10 s.
bool wait_for(const Terminal& t, const std::string& text) {
  std::string shown;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (shown.find(text) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    pollfd p{t.master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t got = ::read(t.master, buf, sizeof buf);
    if (got <= 0) return false;
    shown.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

void type(const Terminal& t, const std::string& keys) {
  ASSERT_EQ(::write(t.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// The child's exit status; a child still running after 10 s is killed (-1).
int finish(Terminal& t) {
  auto deadline = Clock::now() + std::chrono::seconds(10);
  int raw = 0;
  for (;;) {
    // Drain the terminal so that the child never blocks on a full one.
    char buf[256];
    pollfd p{t.master, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0 && ::read(t.master, buf, sizeof buf) <= 0) {
      // The terminal was hung up: the child has ended or is ending.
    }
    if (::waitpid(t.pid, &raw, WNOHANG) == t.pid) break;
    if (Clock::now() > deadline) {
      ::kill(t.pid, SIGKILL);
      ::waitpid(t.pid, &raw, 0);
      ::close(t.master);
      return -1;
    }
  }
  ::close(t.master);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Polls until a key comes or `ms` milliseconds pass; -1 for none.
int poll_for(TerminalKeyboard& keyboard, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    int key = keyboard.poll_key();
    if (key >= 0) return key;
    ::usleep(1000);
  }
  return -1;
}

int open_null_as_standard_input() {
  int fd = ::open("/dev/null", O_RDONLY);
  return fd >= 0 && ::dup2(fd, STDIN_FILENO) == STDIN_FILENO ? 0 : 90;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

// In the child: says "ready", takes a key within 5 s, and checks that the
// terminal's mode is back as it was. 0, or what went wrong.
int take_key_and_check_mode(bool null_input, bool standard_input_is_data) {
  if (null_input && open_null_as_standard_input() != 0) return 90;
  termios before{};
  if (::tcgetattr(STDOUT_FILENO, &before) != 0) return 91;
  if ((before.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) return 92;
  TerminalKeyboard keyboard(STDIN_FILENO, standard_input_is_data);
  if (!keyboard.poll_due()) return 89;  // the first look is due at once
  if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 93;
  int key = poll_for(keyboard, 5000);
  if (!keyboard.may_have_key()) return 97;
  termios after{};
  if (::tcgetattr(STDOUT_FILENO, &after) != 0) return 94;
  if (!same_mode(before, after)) return 95;
  return key == 27 ? 0 : 96;
}

TEST(TerminalKeyboard, TakesAKeyInRawModeAndRestoresTheMode) {
  struct Row {
    const char* name;
    bool null_input;     // standard input is /dev/null, not the terminal
    bool input_is_data;  // no data file is named
  } rows[] = {
      {"standard input is no terminal", true, true},
      {"standard input is the terminal, a data file is named", false, false},
      {"standard input is no terminal, a data file is named", true, false},
  };
  for (const Row& row : rows) {
    Terminal t = start_in_terminal(
        [&] { return take_key_and_check_mode(row.null_input, row.input_is_data); });
    ASSERT_TRUE(wait_for(t, "ready")) << row.name;
    type(t, "\x1b");  // no line end: only the raw mode delivers it
    EXPECT_EQ(finish(t), 0) << row.name;
  }
}

// Standard input that is the terminal and the data input: the typed keys
// are tokens and stay there for the reader; a noted Ctrl-C is the one key.
TEST(TerminalKeyboard, NeverTakesTheKeysOfTheDataInput) {
  Terminal t = start_in_terminal([] {
    TerminalKeyboard keyboard(STDIN_FILENO, true);
    if (::write(STDOUT_FILENO, "ready\n", 6) != 6) return 93;
    char line[8] = {};
    ssize_t got = ::read(STDIN_FILENO, line, sizeof line);  // waits for the line
    if (poll_for(keyboard, 200) != -1) return 96;
    // A session at the terminal: the one key given is a Ctrl-C noted, and
    // a poll is due only while one is.
    note_interrupts();
    if (keyboard.poll_due()) return 92;
    ::raise(SIGINT);
    if (!keyboard.poll_due()) return 91;
    if (poll_for(keyboard, 200) != kInterruptKey) return 95;
    if (keyboard.poll_due()) return 90;
    if (poll_for(keyboard, 50) != -1) return 94;  // taken once
    return got == 3 && std::string(line, 3) == "ab\n" ? 0 : 97;
  });
  ASSERT_TRUE(wait_for(t, "ready"));
  type(t, "ab\n");
  EXPECT_EQ(finish(t), 0);
}

// A process in the background leaves the terminal and its keys alone.
TEST(TerminalKeyboard, LeavesTheTerminalAloneInTheBackground) {
  Terminal t = start_in_terminal([] {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setpgid(0, 0) != 0 || open_null_as_standard_input() != 0) std::exit(90);
      TerminalKeyboard keyboard(STDIN_FILENO, true);
      if (::write(STDOUT_FILENO, "ready\n", 6) != 6) std::exit(93);
      std::exit(poll_for(keyboard, 300) == -1 ? 0 : 96);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return 98;
    // The key is still waiting for the foreground.
    termios raw_mode{};
    ::tcgetattr(STDIN_FILENO, &raw_mode);
    raw_mode.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw_mode.c_cc[VMIN] = 1;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_mode);
    char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 && key == 'k' ? 0 : 97;
  });
  ASSERT_TRUE(wait_for(t, "ready"));
  type(t, "k");
  EXPECT_EQ(finish(t), 0);
}

// Without a controlling terminal no key is ever waiting, and the keyboard
// says so after its first look.
TEST(TerminalKeyboard, NoTerminalNoKey) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setsid() < 0 || open_null_as_standard_input() != 0) std::exit(90);
    TerminalKeyboard keyboard(STDIN_FILENO, true);
    if (!keyboard.may_have_key()) std::exit(95);  // not before it has looked
    if (poll_for(keyboard, 50) != -1) std::exit(96);
    std::exit(keyboard.may_have_key() ? 97 : 0);  // and never again
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
}

// zorv at a terminal with a data file: Escape stops its endless loop.
TEST(TerminalKeyboard, EscapeStopsTheLoopOfADataFile) {
  test::ScopedWorkDir dir;
  std::FILE* f = std::fopen("loop.txt", "w");
  std::fputs("@ 1 { }\n", f);  // endless, and silent
  std::fclose(f);
  Terminal t = start_in_terminal([] {
    ::setenv("LC_ALL", "C", 1);  // messages in Shift-JIS at the terminal too
    ::execl(ZORV_BINARY, "zorv", "-loop.txt", static_cast<char*>(nullptr));
    return 99;
  });
  ASSERT_TRUE(wait_for(t, "streams"));  // the banner: the loop runs
  ::usleep(50000);
  type(t, "\x1b");
  EXPECT_TRUE(wait_for(t, test::sjis("計算を中止します。")));
  EXPECT_EQ(finish(t), 255);
}

// Escape at the terminal ends an endless loop whose passes run as machine
// code, which reads only the keyboard's flag between the looks of its timer.
// In a child at the terminal: the run in this process, and the status of it
// (0: the report, after native passes; 80: no native passes; 81: another end).
TEST(TerminalKeyboard, EscapeStopsALoopRunningAsMachineCode) {
  test::ScopedWorkDir dir;
  std::FILE* f = std::fopen("loop.txt", "w");
  std::fputs("@_1_{_!(i=i+1)_}\n", f);
  std::fclose(f);
  Terminal t = start_in_terminal([] {
    if (open_null_as_standard_input() != 0) return 90;
    FdSink sink(STDOUT_FILENO, STDERR_FILENO);
    MemorySource none("");
    TerminalKeyboard keyboard(STDIN_FILENO, false);
    long native_runs = 0;
    Platform platform;
    platform.sink = &sink;
    platform.standard_input = &none;
    platform.keyboard = &keyboard;
    platform.native_runs = &native_runs;
    const char* argv[] = {"zorv", "-loop.txt"};
    int status = run_zorv(2, argv, platform);
    if (status != 255) return 81;
    return native_runs > 0 || !native_loops_built() ? 0 : 80;
  });
  ASSERT_TRUE(wait_for(t, "streams"));  // the banner: the loop runs
  ::usleep(50000);
  type(t, "\x1b");
  EXPECT_TRUE(wait_for(t, test::sjis("計算を中止します。")));
  EXPECT_EQ(finish(t), 0);
}

// zorv with standard input from a pipe, its controlling terminal a
// pseudo-terminal with echo, which also takes its standard error: a person
// at the terminal with the input piped in or a data file named. The terminal
// is in the usual canonical mode; or, with keys typed ahead of the start, in
// the non-canonical mode of a program that reads keys, where every byte
// typed and not yet read is counted, and the keys have arrived before zorv
// starts.
class PipedAtTerminal {
 public:
  explicit PipedAtTerminal(const std::vector<std::string>& args,
                           const std::string& typed_ahead = {}) {
    int in[2], out[2];
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    if (!typed_ahead.empty()) {
      termios modes{};
      ::tcgetattr(slave_, &modes);
      modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
      ::tcsetattr(slave_, TCSANOW, &modes);
      type(typed_ahead);
      if (!wait_for([&] { return unread() == static_cast<int>(typed_ahead.size()); })) return;
    }
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(slave_, STDERR_FILENO);
      for (int fd = 3; fd < 256; ++fd) ::close(fd);
      ::setenv("LC_ALL", "C", 1);
      std::vector<const char*> argv = {"zorv"};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      ::execv(ZORV_BINARY, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~PipedAtTerminal() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, input_, output_})
      if (fd >= 0) ::close(fd);
  }
  PipedAtTerminal(const PipedAtTerminal&) = delete;
  PipedAtTerminal& operator=(const PipedAtTerminal&) = delete;

  bool started() const { return pid_ > 0 && input_ >= 0; }
  bool ended() {
    int raw = 0;
    if (!ended_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    return ended_;
  }
  void feed(const std::string& bytes) {
    ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end_input() {
    ::close(input_);
    input_ = -1;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits (a minute at most) until the condition holds, taking in what the
  // terminal shows and standard output meanwhile.
  bool wait_for(const std::function<bool()>& done) {
    auto limit = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (Clock::now() > limit) return false;
      pollfd p[2] = {{master_, POLLIN, 0}, {output_, POLLIN, 0}};  // (a negative fd is left out)
      if (::poll(p, 2, 20) <= 0) continue;
      std::string* into[2] = {&screen_, &out_};
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[512];
        ssize_t got = ::read(p[i].fd, buf, sizeof buf);
        if (got > 0) into[i]->append(buf, static_cast<std::size_t>(got));
      }
    }
    return true;
  }
  // The exit status, or -1 for a signal or none within the wait. What the
  // run wrote before it ended is all taken in: standard output to its end,
  // and whatever the terminal still holds.
  int wait_end() {
    if (!wait_for([&] { return ended(); })) return -1;
    char buf[512];
    for (ssize_t got; (got = ::read(output_, buf, sizeof buf)) > 0;)
      out_.append(buf, static_cast<std::size_t>(got));
    for (pollfd p{master_, POLLIN, 0}; ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
      ssize_t got = ::read(master_, buf, sizeof buf);
      if (got <= 0) break;
      screen_.append(buf, static_cast<std::size_t>(got));
    }
    return status_;
  }
  // Bytes typed that nobody has read (the terminal made non-canonical to
  // count them all: while zorv runs, only where it was so from the start).
  int unread() {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    modes.c_lflag &= static_cast<tcflag_t>(~ICANON);
    ::tcsetattr(slave_, TCSANOW, &modes);
    int n = -1;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }
  const std::string& screen() const { return screen_; }
  const std::string& out() const { return out_; }

 private:
  int master_ = -1, slave_ = -1;  // the terminal; the slave kept to count what is unread
  int input_ = -1;                // the test's end of zorv's standard input
  int output_ = -1;               // the test's end of zorv's standard output
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;     // the exit status once ended; -1 for a signal
  std::string screen_;  // what the terminal showed
  std::string out_;     // standard output
};

// A key pressed while a loop runs, between its first pass and the rest: an
// arrow, Home, a function key or Alt and a key is taken whole and ignored,
// and the loop ends normally; Escape alone ends the run with its report at
// the next loop head. (Every key that began with the Escape byte ended the
// run as Escape did.) The first pass reads its body from the pipe, which
// holds the loop there while the key is typed.
TEST(TerminalKeyboard, OnlyEscapeAloneStopsALoop) {
  struct Row {
    const char* name;
    std::string keys;
    int status;
    std::string out;
  } rows[] = {
      {"Up", "\x1b[A", 0, "1\n2\n3\n"},
      {"Home", "\x1b[H", 0, "1\n2\n3\n"},
      {"Ctrl-Right", "\x1b[1;5C", 0, "1\n2\n3\n"},
      {"F1", "\x1bOP", 0, "1\n2\n3\n"},
      {"F5", "\x1b[15~", 0, "1\n2\n3\n"},
      {"Alt and x", "\x1bx", 0, "1\n2\n3\n"},
      {"a plain key", "x", 0, "1\n2\n3\n"},
      {"Escape", "\x1b", 255, "1\n"},
  };
  const std::string report = test::sjis("計算を中止します。");
  for (const Row& row : rows) {
    test::ScopedWorkDir dir;
    PipedAtTerminal run({"--quiet"});
    ASSERT_TRUE(run.started()) << row.name;
    run.feed("@ i<3 {\n!i=i+1\ni\n");
    // The first pass has looked for a key and waits for the rest of its body.
    ASSERT_TRUE(run.wait_for([&] { return run.out() == "1\n"; })) << row.name;
    ::usleep(20000);  // past the keyboard's few milliseconds between looks
    run.type(row.keys);
    std::string echo;
    for (char c : row.keys) echo += c == '\x1b' ? std::string("^[") : std::string(1, c);
    ASSERT_TRUE(run.wait_for([&] { return run.screen().find(echo) != std::string::npos; }))
        << row.name;  // the keys have reached the terminal
    run.feed("}\n");
    run.end_input();
    EXPECT_EQ(run.wait_end(), row.status) << row.name;
    EXPECT_EQ(run.out(), row.out) << row.name;
    bool reported = run.screen().find(report) != std::string::npos;
    EXPECT_EQ(reported, row.status == 255) << row.name << ": " << test::readable(run.screen());
    EXPECT_EQ(run.unread(), 0) << row.name << ": the key was left, not taken";
  }
}

// The endless loop of a data file, with Up waiting at its head: Up is taken
// whole while the loop goes on, and Escape then stops it with its report.
TEST(TerminalKeyboard, UpLeavesTheLoopOfADataFileRunning) {
  test::ScopedWorkDir dir;
  std::FILE* f = std::fopen("loop.txt", "w");
  std::fputs("7 @ 1 { }\n", f);
  std::fclose(f);
  PipedAtTerminal run({"-loop.txt"}, "\x1b[A");
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for([&] { return run.unread() == 0 || run.ended(); }));
  EXPECT_EQ(run.unread(), 0) << "Up was not taken whole";
  ASSERT_FALSE(run.ended()) << test::readable(run.screen());
  run.type("\x1b");
  EXPECT_EQ(run.wait_end(), 255);
  EXPECT_NE(run.screen().find(test::sjis("計算を中止します。")), std::string::npos)
      << test::readable(run.screen());
  EXPECT_EQ(run.out(), "7\n");
}

}  // namespace
}  // namespace zorv
