#include "app/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "app/interrupts.h"
#include "app/key_sequence.h"

namespace zorv {
namespace {

constexpr std::int64_t kLookEveryNs = 4'000'000;

// How long the next byte of a key may take: time enough for a terminal over
// a slow link to send the rest of a sequence, too little for a person to
// notice after Escape.
constexpr std::int64_t kNextByteWithinNs = 50'000'000;

std::int64_t coarse_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The bytes waiting on the terminal (in its raw mode of one poll, where a
// read never waits), one at a time.
class WaitingBytes final : public KeyBytes {
 public:
  explicit WaitingBytes(int fd) : fd_(fd) {}
  // A byte that is there now, or -1.
  int now() {
    unsigned char byte = 0;
    return ::read(fd_, &byte, 1) == 1 ? byte : -1;
  }
  int next_byte() override {
    int byte = now();
    if (byte >= 0) return byte;
    std::int64_t until = now_ns() + kNextByteWithinNs;
    for (std::int64_t left = kNextByteWithinNs; left > 0; left = until - now_ns()) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
      if (ready > 0) return now();
      if (ready == 0 || errno != EINTR) return -1;
    }
    return -1;
  }

 private:
  int fd_;  // the terminal
};

}  // namespace

TerminalKeyboard::TerminalKeyboard(int standard_input_fd, bool standard_input_is_data)
    : standard_input_fd_(standard_input_fd),
      standard_input_is_data_(standard_input_is_data),
      session_(standard_input_is_data && ::isatty(standard_input_fd) == 1),
      timer_(look_due_, std::chrono::milliseconds(kLookEveryNs / 1'000'000)) {
  due_ = session_ ? interrupt_flag() : &look_due_;
}

TerminalKeyboard::~TerminalKeyboard() {
  if (tty_fd_ >= 0) ::close(tty_fd_);
}

int TerminalKeyboard::poll_key() {
  if (session_) return take_interrupt() ? kInterruptKey : -1;
  if (!may_have_key_ || !look_is_due()) return -1;
  if (tty_fd_ < 0 && !open_terminal()) {
    may_have_key_ = false;  // no terminal to look at
    look_due_.store(0, std::memory_order_relaxed);
    return -1;
  }
  int key = read_waiting_key();
  if (timer_.running()) timer_.arm();  // the next look, a while after this one
  return key;
}

bool TerminalKeyboard::look_is_due() {
  if (timer_.running()) {
    if (look_due_.load(std::memory_order_relaxed) == 0) return false;
    look_due_.store(0, std::memory_order_relaxed);
    return true;
  }
  // No timer (yet): the flag stays set, and the clock tells.
  std::int64_t now = coarse_now_ns();
  if (now < next_look_ns_) return false;
  next_look_ns_ = now + kLookEveryNs;
  return true;
}

// At the first look: the terminal, and the timer's thread for the looks
// after it. False where there is no terminal to look at.
bool TerminalKeyboard::open_terminal() {
  // Standard input that is the terminal and the data input carries the
  // user's tokens: no key is taken from it.
  if (standard_input_is_data_ && ::isatty(standard_input_fd_) == 1) return false;
  tty_fd_ = ::open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (tty_fd_ < 0) return false;
  // Without a thread the flag stays set, and every loop head reads the clock.
  if (timer_.start()) look_due_.store(0, std::memory_order_relaxed);
  return true;
}

int TerminalKeyboard::read_waiting_key() {
  // A process in the background must not touch the terminal's modes.
  if (::tcgetpgrp(tty_fd_) != ::getpgrp()) return -1;
  termios saved{};
  if (::tcgetattr(tty_fd_, &saved) != 0) return -1;

  sigset_t hold, previous;
  sigemptyset(&hold);
  for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP}) sigaddset(&hold, sig);
  sigprocmask(SIG_BLOCK, &hold, &previous);

  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  int key = -1;
  if (::tcsetattr(tty_fd_, TCSANOW, &raw) == 0) {
    WaitingBytes bytes(tty_fd_);
    int first = bytes.now();
    if (first >= 0) key = take_key(first, bytes);
    ::tcsetattr(tty_fd_, TCSANOW, &saved);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return key;
}

}  // namespace zorv
