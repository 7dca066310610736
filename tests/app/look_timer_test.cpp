// The look timer: the flag set after an arm and only then, a stop that does
// not wait for an armed time, and signals that the helper thread never takes
// from the main thread.
#include "app/look_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace zorv {
namespace {

using namespace std::chrono_literals;

// Waits (10 s at most) until the flag is set.
bool becomes_set(const std::atomic<std::uint8_t>& flag) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (flag.load() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(LookTimer, SetsTheFlagAfterEachArmOnly) {
  std::atomic<std::uint8_t> flag{0};
  LookTimer timer(flag, 1ms);
  ASSERT_TRUE(timer.start());
  ASSERT_TRUE(timer.running());
  EXPECT_EQ(flag.load(), 0);  // not armed yet
  for (int look = 0; look < 3; ++look) {
    timer.arm();
    ASSERT_TRUE(becomes_set(flag)) << look;
    flag.store(0);
    std::this_thread::sleep_for(20ms);  // many times the time: no arm, no flag
    EXPECT_EQ(flag.load(), 0) << look;
  }
}

// An arm for an hour: the flag stays clear, and the end does not wait for it.
TEST(LookTimer, EndsWithoutWaitingForTheArmedTime) {
  std::atomic<std::uint8_t> flag{0};
  {
    LookTimer timer(flag, std::chrono::hours(1));
    ASSERT_TRUE(timer.start());
    timer.arm();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(flag.load(), 0);
}

std::atomic<pthread_t> g_handled_on{};  // the thread that ran the handler
std::atomic<bool> g_handled{false};

void note_handler_thread(int) {
  g_handled_on.store(pthread_self());
  g_handled.store(true);
}

// A signal sent to the process while the main thread holds it off stays
// waiting for the main thread: the helper thread never takes it (were it
// taken there, a read of the main thread would not see its EINTR).
TEST(LookTimer, SignalsAreLeftToTheMainThread) {
  std::atomic<std::uint8_t> flag{0};
  LookTimer timer(flag, 1ms);
  ASSERT_TRUE(timer.start());
  timer.arm();
  ASSERT_TRUE(becomes_set(flag));  // the thread runs
  struct sigaction action {
  }, before{};
  action.sa_handler = note_handler_thread;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  sigset_t one, previous;
  sigemptyset(&one);
  sigaddset(&one, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &one, &previous), 0);
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  std::this_thread::sleep_for(20ms);  // time for another thread to take it
  sigset_t waiting;
  sigemptyset(&waiting);
  ::sigpending(&waiting);
  EXPECT_EQ(sigismember(&waiting, SIGUSR1), 1) << "another thread took the signal";
  EXPECT_FALSE(g_handled.load());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);  // delivered here now
  EXPECT_TRUE(g_handled.load());
  EXPECT_TRUE(pthread_equal(g_handled_on.load(), pthread_self()));
  ::sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace zorv
