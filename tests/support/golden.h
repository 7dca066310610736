// Golden end-to-end cases: input and expectation side by side, checked as
// three facts (stdout bytes, stderr bytes after the banner, exit status).
// Texts are written in UTF-8 and turned into Shift-JIS bytes before use.
//
// Every golden case of the suite stands in a table registered where it is
// written (ZORV_GOLDEN_TEST, ZORV_RUN_TEST), so that the allocation sweep
// (tests/loop/sweep_test.cpp) walks them all; a case checked outside such a
// table fails.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace zorv::test {

struct GoldenCase {
  std::string name;
  std::string input;  // standard input, or the data file's content
  std::string out;
  std::string err;  // standard error after the banner
  int status = 0;
};

// A whole run with arguments and files in its directory, beside what it
// must write; every text (files included) is UTF-8 made Shift-JIS.
struct RunCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;
  std::string input, out, err;
  int status = 0;
  RunSettings settings = {};  // what the environment and the options would set
};

// Runs the case with every cache on and again with every cache off, and
// checks the three facts each time.
void expect_run(const RunCase& c);

// How a case's input reaches zorv.
enum class Route { StandardInput, DataFile };

// Runs the case by the route, with caches on and off, and checks the three
// facts each time.
void expect_golden(const GoldenCase& c, Route route = Route::StandardInput);

// Runs the case both from standard input and from a data file.
void expect_golden_both_routes(const GoldenCase& c);

// The routes the golden cases of a table take.
enum class Routes { StandardInput, Both };

using GoldenCases = std::vector<GoldenCase>;
using RunCases = std::vector<RunCase>;

// A table of whole-run cases: golden cases with their routes, or run cases.
struct CaseTable {
  std::string name;  // the test that checks it: Suite.Name
  Routes routes = Routes::StandardInput;
  GoldenCases (*golden)() = nullptr;  // makes its golden cases; or
  RunCases (*runs)() = nullptr;       // makes its run cases
};

// Registers a table (at start-up); returns its number.
int register_table(const CaseTable& table);

// Every registered table, in the order of registration.
const std::vector<CaseTable>& case_tables();

// Checks every case of the registered table `name`, as expect_golden,
// expect_golden_both_routes or expect_run do.
void expect_table(const std::string& name);

// The whole-run inputs of one golden case by one route, as the sweep runs
// them: arguments, standard input and files (Shift-JIS made).
struct CaseRun {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::map<std::string, std::string> files;
  std::string out, err;  // what it must write (standard error after the banner)
  int status = 0;
  RunSettings settings = {};  // what the environment and the options would set
};

// Every run of the table's cases: one per route of each golden case, one per run case.
std::vector<CaseRun> runs_of(const CaseTable& table);

// One program run every way (caches off, by the dispatch, as native code;
// see Way), from standard input or from a data file; all must write the same
// bytes, leave the same files, poll the keyboard as often and end with the
// same status. A difference is reported with both sides' output. Returns the
// status, or -1 on a difference. `settings` are those of every way (located
// reports and warnings name their lines, which must agree too). Where no key
// came, the native way runs once more without a keyboard, and writes the same.
int same_every_way(const std::string& program, bool from_file,
                   const std::deque<std::pair<int, int>>& keys, const std::string& name,
                   const RunSettings& settings = {});

}  // namespace zorv::test

// A test Suite.Name that checks the golden cases the body returns (a
// GoldenCases), by `routes`; the table is registered for the sweep.
#define ZORV_GOLDEN_TEST(suite, name, routes)                                                     \
  ::zorv::test::GoldenCases suite##_##name##_cases();                                             \
  [[maybe_unused]] const int suite##_##name##_table =                                             \
      ::zorv::test::register_table({#suite "." #name, routes, &suite##_##name##_cases, nullptr}); \
  TEST(suite, name) { ::zorv::test::expect_table(#suite "." #name); }                             \
  ::zorv::test::GoldenCases suite##_##name##_cases()

// The same for run cases: the body returns a RunCases.
#define ZORV_RUN_TEST(suite, name)                                                                \
  ::zorv::test::RunCases suite##_##name##_cases();                                                \
  [[maybe_unused]] const int suite##_##name##_table = ::zorv::test::register_table(               \
      {#suite "." #name, ::zorv::test::Routes::StandardInput, nullptr, &suite##_##name##_cases}); \
  TEST(suite, name) { ::zorv::test::expect_table(#suite "." #name); }                             \
  ::zorv::test::RunCases suite##_##name##_cases()
