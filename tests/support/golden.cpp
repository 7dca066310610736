#include "support/golden.h"

#include <gtest/gtest.h>

namespace zorv::test {

namespace {

const char* way(bool caches) { return caches ? " (caches on)" : " (caches off)"; }

}  // namespace

void expect_golden(const GoldenCase& c, Route route) {
  std::string input = sjis(c.input);
  for (bool caches : {true, false}) {
    RunOptions options;
    options.caches = caches;
    RunResult r = route == Route::StandardInput
                      ? run_case({}, input, {}, options)
                      : run_case({"-in.txt"}, "", {{"in.txt", input}}, options);
    const char* how = route == Route::StandardInput ? " (standard input)" : " (data file)";
    EXPECT_EQ(r.out, sjis(c.out)) << c.name << how << way(caches);
    EXPECT_EQ(r.err_body, sjis(c.err)) << c.name << how << way(caches);
    EXPECT_EQ(r.status, c.status) << c.name << how << way(caches);
  }
}

void expect_run(const RunCase& c) {
  std::map<std::string, std::string> files;
  for (const auto& [name, text] : c.files) files[name] = sjis(text);
  for (bool caches : {true, false}) {
    RunOptions options;
    options.caches = caches;
    options.settings = c.settings;
    RunResult r = run_case(c.args, sjis(c.input), files, options);
    EXPECT_EQ(r.out, sjis(c.out)) << c.name << way(caches);
    EXPECT_EQ(r.err_body, sjis(c.err)) << c.name << way(caches);
    EXPECT_EQ(r.status, c.status) << c.name << way(caches);
  }
}

void expect_golden_both_routes(const GoldenCase& c) {
  expect_golden(c, Route::StandardInput);
  expect_golden(c, Route::DataFile);
}

}  // namespace zorv::test
