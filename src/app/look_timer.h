// A flag in memory that a helper thread sets a fixed time after each arm:
// the terminal keyboard's sign that its next look is due, so that a loop
// head reads one byte instead of a clock. The thread holds every signal
// off (they reach the main thread as before, and no read of it ever sees
// EINTR for this), sleeps in poll(2) on a pipe while it is not armed, and
// ends at once when the timer does.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zorv {

class LookTimer {
 public:
  // Sets `flag` to 1 `after` each arm; the flag is the caller's to clear.
  LookTimer(std::atomic<std::uint8_t>& flag, std::chrono::milliseconds after);
  ~LookTimer();  // ends the thread, armed or not, and joins it
  LookTimer(const LookTimer&) = delete;
  LookTimer& operator=(const LookTimer&) = delete;

  // Starts the thread: false when none can be had, and nothing will set the flag.
  bool start();
  bool running() const { return running_; }
  // Sets the flag `after` from now (from the last of arms made meanwhile).
  void arm();

 private:
  static void* run(void* timer);
  std::atomic<std::uint8_t>& flag_;  // set when the time is up
  int after_ms_;                     // the time from an arm to the flag
  int arms_[2] = {-1, -1};           // a pipe: a byte for each arm; its end, the timer's
  pthread_t thread_{};               // the helper, while running_
  bool running_ = false;             // the thread was started and not yet joined
};

}  // namespace zorv
