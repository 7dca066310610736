#include "app/line_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zorv {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kNoticedSignals[] = {SIGCONT, SIGWINCH};

int g_terminal_fd = -1;                    // the terminal being edited on
termios g_start_modes{};                   // its modes before the editor
struct sigaction g_previous[NSIG];         // dispositions while no line is edited
bool g_caught[NSIG] = {};                  // signals whose handler is ours now
volatile sig_atomic_t g_continued = 0;     // set after a stop: modes and line again
volatile sig_atomic_t g_resized = 0;       // set after a window size change

void put_start_modes() {
  if (may_set_modes(g_terminal_fd)) ::tcsetattr(g_terminal_fd, TCSANOW, &g_start_modes);
}

void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A handler that sets modes must not be stopped by SIGTTOU meanwhile.
  for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  for (int s : kStoppingSignals) sigaddset(&action.sa_mask, s);
  action.sa_flags = 0;  // no SA_RESTART: the wait for a key sees EINTR
  ::sigaction(sig, &action, nullptr);
}

// Hands the signal to the disposition it had before the line, now.
void raise_as_before(int sig) {
  ::sigaction(sig, &g_previous[sig], nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
}

void on_ending_signal(int sig) {
  int saved_errno = errno;
  put_start_modes();
  raise_as_before(sig);
  // Only a handler that was there before returns here: the line goes on.
  catch_signal(sig, on_ending_signal);
  g_continued = 1;
  errno = saved_errno;
}

void on_stopping_signal(int sig) {
  int saved_errno = errno;
  if (sig == SIGTSTP) put_start_modes();
  raise_as_before(sig);  // stopped here until continued
  catch_signal(sig, on_stopping_signal);
  g_continued = 1;
  errno = saved_errno;
}

void on_noticed_signal(int sig) {
  if (sig == SIGCONT) g_continued = 1;
  if (sig == SIGWINCH) g_resized = 1;
}

// A signal ignored before stays ignored. The kernel ignores a disposition of
// SIG_IGN whatever its flags (SA_SIGINFO too), so the handler's value alone
// says so. (A valid signal number and record: the query cannot fail.)
void take_signal(int sig, void (*handler)(int)) {
  ::sigaction(sig, nullptr, &g_previous[sig]);
  if (g_previous[sig].sa_handler == SIG_IGN) return;
  g_caught[sig] = true;
  catch_signal(sig, handler);
}

}  // namespace

bool may_set_modes(int fd) {
  pid_t group = ::tcgetpgrp(fd);
  return group < 0 || group == ::getpgrp();
}

LineSignals::LineSignals(int terminal_fd, const termios& start_modes) {
  g_terminal_fd = terminal_fd;
  g_start_modes = start_modes;
  g_continued = 0;
  g_resized = 0;
  for (int sig : kEndingSignals) take_signal(sig, on_ending_signal);
  for (int sig : kStoppingSignals) take_signal(sig, on_stopping_signal);
  for (int sig : kNoticedSignals) take_signal(sig, on_noticed_signal);
}

LineSignals::~LineSignals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_caught[sig]) continue;
    ::sigaction(sig, &g_previous[sig], nullptr);
    g_caught[sig] = false;
  }
}

bool take_continued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

bool take_resized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

}  // namespace zorv
