// The allocation sweep over whole runs: every golden case of the suite (every
// table registered by ZORV_GOLDEN_TEST and ZORV_RUN_TEST, see
// support/golden.h), by each of its routes, is run again with every cache on
// and each of its allocations failing in turn (support/sweep.h). A cache
// that cannot get memory is done without, to the golden bytes; any other
// allocation ends the run with a report of memory, after a prefix of the
// golden output. One test for each table, so that they run side by side.
#include "support/sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

// A golden case checked outside a registered table, which the sweep would
// miss, fails.
TEST(GoldenTables, ACaseOutsideARegisteredTableFails) {
  EXPECT_NONFATAL_FAILURE(test::expect_golden({"a stray case", "1\n", "1\n", "\r"}),
                          "outside a registered table");
  EXPECT_NONFATAL_FAILURE(test::expect_run({"a stray run", {}, {}, "1\n", "1\n", "\r"}),
                          "outside a registered table");
}

class GoldenSweep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GoldenSweep, EveryAllocationFailsInTurn) {
  const test::CaseTable& table = test::case_tables()[GetParam()];
  test::SweepTally all;
  long cases = 0;
  for (const test::CaseRun& c : test::runs_of(table)) {
    auto run = [&c](long fail_at) {
      test::RunOptions options;
      options.fail_allocation = fail_at;
      options.settings = c.settings;
      return test::run_case(c.args, c.input, c.files, options);
    };
    test::RunResult normal = run(-1);
    // The run where nothing fails is the golden one.
    ASSERT_EQ(normal.out, c.out) << c.name;
    ASSERT_EQ(normal.err_body, c.err) << c.name;
    ASSERT_EQ(normal.status, c.status) << c.name;
    test::SweepTally t = test::expect_every_allocation_failing(c.name, run, normal);
    ++cases;
    all.runs += t.runs;
    all.unharmed += t.unharmed;
    all.reported += t.reported;
  }
  EXPECT_GT(cases, 0) << table.name;
  std::printf(
      "[ sweep    ] %s: %ld runs of cases, %ld runs with an allocation failing "
      "(%ld done without, %ld reported)\n",
      table.name.c_str(), cases, all.runs, all.unharmed, all.reported);
}

std::string table_test_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name = test::case_tables()[info.param].name;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Tables, GoldenSweep,
                         ::testing::Range<std::size_t>(0, test::case_tables().size()),
                         table_test_name);

}  // namespace
}  // namespace zorv
