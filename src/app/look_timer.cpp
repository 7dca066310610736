#include "app/look_timer.h"

#include <pthread.h>
#include <signal.h>

#include <exception>

namespace zorv {

LookTimer::LookTimer(std::atomic<std::uint8_t>& flag, std::chrono::nanoseconds after)
    : flag_(flag), after_(after) {}

LookTimer::~LookTimer() {
  if (!running()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool LookTimer::start() {
  if (running()) return true;
  // The thread takes the mask in force where it is made: every signal held.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread(&LookTimer::run, this);
  } catch (const std::exception&) {
    // No thread (too many of them, or no memory): the flag is left alone.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return running();
}

void LookTimer::arm() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  wake_.notify_one();
}

void LookTimer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return armed_ || stop_; });
    if (stop_) return;
    armed_ = false;
    auto until = std::chrono::steady_clock::now() + after_;
    if (wake_.wait_until(lock, until, [&] { return stop_; })) return;
    flag_.store(1, std::memory_order_relaxed);
  }
}

}  // namespace zorv
