#include "app/look_timer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zorv {

LookTimer::LookTimer(std::atomic<std::uint8_t>& flag, std::chrono::milliseconds after)
    : flag_(flag), after_ms_(static_cast<int>(after.count())) {}

LookTimer::~LookTimer() {
  if (arms_[1] >= 0) ::close(arms_[1]);  // the thread reads the end of the pipe and ends
  if (running_) ::pthread_join(thread_, nullptr);
  if (arms_[0] >= 0) ::close(arms_[0]);
}

bool LookTimer::start() {
  if (running_) return true;
  if (arms_[0] < 0 && ::pipe2(arms_, O_CLOEXEC | O_NONBLOCK) != 0) {
    arms_[0] = arms_[1] = -1;
    return false;
  }
  // The thread takes the mask in force where it is made: every signal held.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  running_ = ::pthread_create(&thread_, nullptr, &LookTimer::run, this) == 0;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return running_;
}

void LookTimer::arm() {
  char byte = 1;
  // (A full pipe holds arms enough: the byte is not needed.)
  while (::write(arms_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

void* LookTimer::run(void* timer) {
  auto& t = *static_cast<LookTimer*>(timer);
  int wait_ms = -1;  // no arm under way: wait for one
  for (;;) {
    pollfd p{t.arms_[0], POLLIN, 0};
    int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) {  // the time is up
      t.flag_.store(1, std::memory_order_relaxed);
      wait_ms = -1;
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    char bytes[64];
    ssize_t got = ::read(t.arms_[0], bytes, sizeof bytes);
    if (got == 0) return nullptr;        // the timer's end
    if (got > 0) wait_ms = t.after_ms_;  // from the last arm
  }
}

}  // namespace zorv
