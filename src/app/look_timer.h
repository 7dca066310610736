// A flag in memory that a helper thread sets a fixed time after each arm:
// the terminal keyboard's sign that its next look is due, so that a loop
// head reads one byte instead of a clock. The thread holds every signal
// off (they reach the main thread as before, and no read of it ever sees
// EINTR for this), sleeps while it is not armed and is joined at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zorv {

class LookTimer {
 public:
  // Sets `flag` to 1 `after` each arm; the flag is the caller's to clear.
  LookTimer(std::atomic<std::uint8_t>& flag, std::chrono::nanoseconds after);
  ~LookTimer();  // stops the thread, armed or not, and joins it
  LookTimer(const LookTimer&) = delete;
  LookTimer& operator=(const LookTimer&) = delete;

  // Starts the thread: false when none can be had, and nothing will set the flag.
  bool start();
  bool running() const { return thread_.joinable(); }
  // Sets the flag `after` from now (after the wait under way, if one is).
  void arm();

 private:
  void run();
  std::atomic<std::uint8_t>& flag_;  // set when the time is up
  std::chrono::nanoseconds after_;   // the time from an arm to the flag
  std::mutex mutex_;                 // guards armed_ and stop_
  std::condition_variable wake_;     // an arm or the stop
  bool armed_ = false;               // an arm not yet taken by the thread
  bool stop_ = false;                // the thread is to end
  std::thread thread_;               // the helper, once started
};

}  // namespace zorv
