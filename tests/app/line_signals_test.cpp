// The handlers held while a line is edited, in this process on a
// pseudo-terminal that is not its controlling terminal: a signal whose
// handler was there before reaches that handler after the start's modes are
// put back, and the line is due again; a size change is noticed once; an
// ignored signal stays ignored; the handlers before come back afterwards.
// And a process in the background of its terminal leaves the modes alone.
#include "app/line_signals.h"

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace zorv {
namespace {

volatile sig_atomic_t g_seen = 0;  // signals the test's own handler took
void count_signal(int) { g_seen = g_seen + 1; }

struct Pty {
  int master = -1, slave = -1;  // both sides, closed at the end
  Pty() { ::openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

termios modes_of(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return t;
}

TEST(LineSignals, HandlersBeforeAreReachedAndComeBack) {
  struct Row {
    const char* name;
    int sig;
    bool ignored_before;  // else the test's counting handler was there
    int flags;            // of the disposition before
    bool modes_back;      // the start's modes are put back before the handler
    bool continued;       // the line is due again afterwards
    bool resized;         // a size change is noticed
  } rows[] = {
      {"an ending signal", SIGTERM, false, 0, true, true, false},
      {"Ctrl-Z", SIGTSTP, false, 0, true, true, false},
      {"a background write", SIGTTOU, false, 0, false, true, false},
      {"an ignored ending signal", SIGINT, true, 0, false, false, false},
      // The kernel ignores SIG_IGN whatever the flags say.
      {"ignored, with SA_SIGINFO among the flags", SIGINT, true, SA_SIGINFO, false, false, false},
      {"Ctrl-Z ignored, with SA_SIGINFO", SIGTSTP, true, SA_SIGINFO, false, false, false},
      {"a continue", SIGCONT, false, 0, false, true, false},
      {"a window size change", SIGWINCH, false, 0, false, false, true},
  };
  for (const Row& row : rows) {
    Pty pty;
    ASSERT_GE(pty.slave, 0) << row.name;
    EXPECT_TRUE(may_set_modes(pty.slave)) << row.name << ": no foreground to step on";
    termios start = modes_of(pty.slave);
    struct sigaction before{}, saved{};
    before.sa_handler = row.ignored_before ? SIG_IGN : count_signal;
    before.sa_flags = row.flags;
    sigemptyset(&before.sa_mask);
    ::sigaction(row.sig, &before, &saved);
    g_seen = 0;
    {
      LineSignals signals(pty.slave, start);
      termios editing = start;
      editing.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      ::tcsetattr(pty.slave, TCSANOW, &editing);
      ::raise(row.sig);
      bool back = (modes_of(pty.slave).c_lflag & ICANON) != 0;
      EXPECT_EQ(back, row.modes_back) << row.name;
      EXPECT_EQ(take_continued(), row.continued) << row.name;
      EXPECT_FALSE(take_continued()) << row.name << ": once only";
      EXPECT_EQ(take_resized(), row.resized) << row.name;
      EXPECT_FALSE(take_resized()) << row.name << ": once only";
    }
    bool reached = row.sig != SIGCONT && row.sig != SIGWINCH;
    EXPECT_EQ(g_seen, reached && !row.ignored_before ? 1 : 0) << row.name;
    // After the line, the handler before is the one in place.
    struct sigaction now{};
    ::sigaction(row.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler) << row.name;
    ::raise(row.sig);
    EXPECT_EQ(g_seen, row.ignored_before ? 0 : (reached ? 2 : 1)) << row.name;
    ::sigaction(row.sig, &saved, nullptr);
  }
}

// In a process of its own whose controlling terminal the pseudo-terminal is,
// with another process group in the foreground: a signal in the middle of a
// line reaches the handler before, and the modes stay as they are (a
// terminal that belongs to the foreground is not ours to set). 0, or what
// went wrong.
int signal_in_the_background() {
  ::signal(SIGHUP, SIG_IGN);  // the terminal goes when the test ends
  Pty pty;
  if (pty.slave < 0 || ::setsid() < 0 || ::ioctl(pty.slave, TIOCSCTTY, 0) != 0) return 90;
  termios start = modes_of(pty.slave);
  termios editing = start;
  editing.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  if (::tcsetattr(pty.slave, TCSANOW, &editing) != 0) return 91;
  if (!may_set_modes(pty.slave)) return 92;  // still the foreground
  pid_t foreground = ::fork();
  if (foreground == 0) {
    ::pause();
    ::_exit(0);
  }
  ::setpgid(foreground, foreground);
  ::signal(SIGTTOU, SIG_IGN);  // handing the terminal on, as a shell does
  int handed = ::tcsetpgrp(pty.slave, foreground);
  ::signal(SIGTTOU, SIG_DFL);
  int result = 0;
  if (handed != 0) {
    result = 93;
  } else if (may_set_modes(pty.slave)) {
    result = 94;
  } else {
    ::signal(SIGTERM, count_signal);
    g_seen = 0;
    {
      LineSignals signals(pty.slave, start);
      ::raise(SIGTERM);
      if (g_seen != 1) result = 95;
      if ((modes_of(pty.slave).c_lflag & ICANON) != 0) result = 96;  // set from the background
      if (!take_continued()) result = 97;
    }
  }
  ::kill(foreground, SIGKILL);
  ::waitpid(foreground, nullptr, 0);
  return result;
}

TEST(LineSignals, TheBackgroundLeavesTheModesAlone) {
  EXPECT_EQ(test::exit_status_in_child(signal_in_the_background), 0);
}

}  // namespace
}  // namespace zorv
