// A failed invariant: the report names file, line and condition on standard
// error, and the process aborts. The death test's child takes SIGABRT with a
// handler that ends it through exit, so that its counts are kept in a
// coverage build; the status it ends with shows that abort was raised.
#include "base/check.h"

#include <signal.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace zorv {
namespace {

constexpr int kAborted = 86;  // the child's status once SIGABRT arrived

void end_on_abort(int) { std::exit(kAborted); }

void fail_in_child() {
  ::signal(SIGABRT, end_on_abort);
  invariant_failed("count <= kMax", "src/state/state.cpp", 42);
}

TEST(CheckDeathTest, AFailedInvariantReportsAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fail_in_child(), ::testing::ExitedWithCode(kAborted),
              "^src/state/state\\.cpp:42: invariant failed: count <= kMax\n$");
}

// The same failure without a handler ends by the signal itself.
TEST(CheckDeathTest, WithoutAHandlerTheSignalEndsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(invariant_failed("false", "f.cpp", 1), ::testing::KilledBySignal(SIGABRT),
              "f\\.cpp:1: invariant failed: false");
}

}  // namespace
}  // namespace zorv
