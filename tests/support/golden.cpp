/*
 * Keeps one process-wide list of case tables and checks the cases in them. Registration fills the
 * list at start-up; expect_table then finds a table by name, raises in_table and passes its cases
 * on to be run every way and compared with their written output. runs_of turns a table into plain
 * run inputs and checks nothing. same_every_way needs no table: it compares the runs of one
 * program with each other.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

namespace zorv::test {

namespace {



// A local static is built at the first call, so a table registered by another source file's
// initializer finds the list ready whatever order the files initialize in.
std::vector<CaseTable>& tables() {
  static std::vector<CaseTable> registered;
  return registered;
}

// True while expect_table checks the cases of a registered table.
bool in_table = false;

// A case checked outside a registered table would escape the sweep.
void expect_in_table(const std::string& name) {
  // ADD_FAILURE does not return from the caller, so the case is still run and its own differences
  // are reported too.
  if (!in_table)
    ADD_FAILURE() << name
                  << ": a golden case outside a registered table (ZORV_GOLDEN_TEST, "
                     "ZORV_RUN_TEST), which the allocation sweep would miss";
}

}  // namespace

void expect_golden(const GoldenCase& c, Route route) {
  expect_in_table(c.name);
  std::string input = sjis(c.input);
  for (Way way : kEveryWay) {
    RunOptions options = options_of(way);
    RunResult r = route == Route::StandardInput
                      ? run_case({}, input, {}, options)
                      : run_case({"-in.txt"}, "", {{"in.txt", input}}, options);
    const char* how = route == Route::StandardInput ? " (standard input)" : " (data file)";
    EXPECT_EQ(r.out, sjis(c.out)) << c.name << how << way_name(way);
    EXPECT_EQ(r.err_body, sjis(c.err)) << c.name << how << way_name(way);
    EXPECT_EQ(r.status, c.status) << c.name << how << way_name(way);
  }
}

void expect_run(const RunCase& c) {
  expect_in_table(c.name);
  std::map<std::string, std::string> files;
  // Only the contents are converted; file names and arguments are passed as written.
  for (const auto& [name, text] : c.files) files[name] = sjis(text);
  for (Way way : kEveryWay) {
    RunOptions options = options_of(way);
    // options_of sets only caches and native, so the case's settings are added without undoing the
    // way.
    options.settings = c.settings;
    RunResult r = run_case(c.args, sjis(c.input), files, options);
    EXPECT_EQ(r.out, sjis(c.out)) << c.name << way_name(way);
    EXPECT_EQ(r.err_body, sjis(c.err)) << c.name << way_name(way);
    EXPECT_EQ(r.status, c.status) << c.name << way_name(way);
  }
}

void expect_golden_both_routes(const GoldenCase& c) {
  expect_golden(c, Route::StandardInput);
  expect_golden(c, Route::DataFile);
}

int register_table(const CaseTable& table) {
  tables().push_back(table);
  // The size after the insertion: the first table gets 1.
  return static_cast<int>(tables().size());
}

const std::vector<CaseTable>& case_tables() { return tables(); }

void expect_table(const std::string& name) {
  // Points into the registered list, so no table may be registered while the cases run.
  const CaseTable* table = nullptr;
  for (const CaseTable& t : tables())
    if (t.name == name) table = &t;
  // ASSERT_NE returns from this function on a failure, so a null table is not used below and
  // in_table stays false.
  ASSERT_NE(table, nullptr) << name << " is not registered";
  in_table = true;
  if (table->golden) {
    for (const GoldenCase& c : table->golden()) {
      if (table->routes == Routes::Both)
        expect_golden_both_routes(c);
      else
        expect_golden(c);
    }
  } else {
    for (const RunCase& c : table->runs()) expect_run(c);
  }
  in_table = false;
}

std::vector<CaseRun> runs_of(const CaseTable& table) {
  std::vector<CaseRun> runs;
  if (table.golden) {
    for (const GoldenCase& c : table.golden()) {
      std::string input = sjis(c.input);
      // With Routes::Both each golden case gives two runs, so three cases make six.
      runs.push_back(
          {c.name + " (standard input)", {}, input, {}, sjis(c.out), sjis(c.err), c.status});
      if (table.routes == Routes::Both)
        runs.push_back({c.name + " (data file)",
                        {"-in.txt"},
                        "",
                        {{"in.txt", input}},
                        sjis(c.out),
                        sjis(c.err),
                        c.status});
    }
  } else {
    for (const RunCase& c : table.runs()) {
      std::map<std::string, std::string> files;
      for (const auto& [name, text] : c.files) files[name] = sjis(text);
      runs.push_back(
          {c.name, c.args, sjis(c.input), files, sjis(c.out), sjis(c.err), c.status, c.settings});
    }
  }
  return runs;
}

int same_every_way(const std::string& program, bool from_file,
                   const std::deque<std::pair<int, int>>& keys, const std::string& name,
                   const RunSettings& settings) {
  auto run = [&](RunOptions options) {
    options.settings = settings;
    return from_file ? run_case({"-p.calc"}, "", {{"p.calc", program}}, options)
                     : run_case({}, program, {}, options);
  };
  RunResult ways[3];
  for (int w = 0; w < 3; ++w) {
    RunOptions options = options_of(kEveryWay[w]);
    options.keys = keys;
    ways[w] = run(options);
  }
  // A run `b` against the run with caches off; `polls` as it polls as often.
  const RunResult& a = ways[0];
  // Compares the whole of standard error, banner included, though the message shows only the part
  // after it.
  auto alike = [&](const RunResult& b, const char* way, bool polls) {
    bool same = a.out == b.out && a.err == b.err && a.status == b.status &&
                a.files_after == b.files_after && (!polls || a.polls == b.polls);
    EXPECT_TRUE(same) << name << (from_file ? " (data file)" : " (standard input)") << ":\n"
                      << program.substr(0, 2000) << "\ncaches off and" << way << "\nstatus "
                      << a.status << " / " << b.status << "\npolls " << a.polls << " / "
                      << b.polls << "\nstdout:\n"
                      << a.out.substr(0, 400) << "\nstdout" << way << ":\n"
                      << b.out.substr(0, 400) << "\nstderr:\n"
                      << a.err_body << "\nstderr" << way << ":\n"
                      << b.err_body;
    return same;
  };
  bool same = true;
  // alike stands before && so that it runs even when same is already false: a difference in the
  // dispatch does not hide one in native code.
  for (int w = 1; w < 3; ++w) same = alike(ways[w], way_name(kEveryWay[w]), true) && same;
  // Where no key came, the native way without a keyboard writes the same too:
  // with none, no head polls, and an outer pass's code runs the passes of
  // its inner loops in place (a poll due at an inner head leaves it).
  if (keys.empty() || a.polls <= keys.front().first) {
    // Polls are numbered from 0, so five polls are 0 to 4 and a first key set for poll 5 was never
    // handed out.
    RunOptions options = options_of(Way::Native);
    options.keyboard = false;
    // Polls are left out here, as a run without a keyboard counts none.
    same = alike(run(options), " (native, no keyboard)", false) && same;
  }
  return same ? a.status : -1;
}

}  // namespace zorv::test
