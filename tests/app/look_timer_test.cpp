// The look timer: the flag set after an arm and only then, a stop that does
// not wait for an armed time, signals that the helper thread never takes
// from the main thread, and a keyboard on it ending a loop every way alike.
#include "app/look_timer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "app/entry.h"
#include "loop/native.h"
#include "support/expect_end.h"
#include "support/harness.h"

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

// A keyboard that looks only when its look timer says so, as the terminal's
// does, and finds Escape at its third look.
class TimedKeyboard final : public Keyboard {
 public:
  TimedKeyboard() : timer_(look_due_, 1ms) {
    due_ = &look_due_;
    started = timer_.start();
  }
  int poll_key() override {
    look_due_.store(0);
    timer_.arm();
    return ++looks == 3 ? kEscapeKey : -1;
  }
  bool started = false;  // the timer runs
  int looks = 0;         // polls made

 private:
  std::atomic<std::uint8_t> look_due_{1};
  LookTimer timer_;
};

// An endless loop whose polls the timer spaces out ends at the third look
// with the same report every way: passes as machine code (which run on
// between two looks without a call), by the dispatch and afresh.
TEST(LookTimer, AKeyboardOnItEndsALoopTheSameEveryWay) {
  std::string err[3];
  for (int w = 0; w < 3; ++w) {
    test::ScopedWorkDir dir;
    test::MemorySink sink;
    MemorySource input("@_1_{_!(i=i+1)_}\n");
    TimedKeyboard keyboard;
    ASSERT_TRUE(keyboard.started);
    long native_runs = 0;
    Platform platform;
    platform.sink = &sink;
    platform.standard_input = &input;
    platform.keyboard = &keyboard;
    platform.caches = test::kEveryWay[w] != test::Way::CachesOff;
    platform.native = test::kEveryWay[w] == test::Way::Native;
    platform.native_runs = &native_runs;
    const char* argv[] = {"zorv"};
    EXPECT_EQ(run_zorv(1, argv, platform), 255) << w;
    EXPECT_EQ(keyboard.looks, 3) << w;
    err[w] = test::after_banner(sink.err);
    if (test::kEveryWay[w] == test::Way::Native && native_loops_built()) {
      EXPECT_GT(native_runs, 0);
    }
  }
  EXPECT_NE(err[0].find(test::sjis("計算を中止します。")), std::string::npos) << err[0];
  EXPECT_EQ(err[1], err[0]);
  EXPECT_EQ(err[2], err[0]);
}

}  // namespace
}  // namespace zorv
