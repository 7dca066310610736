#include "support/golden.h"

#include <gtest/gtest.h>

namespace zorv::test {

void expect_golden(const GoldenCase& c, Route route) {
  std::string input = sjis(c.input);
  RunResult r = route == Route::StandardInput
                    ? run_case({}, input)
                    : run_case({"-in.txt"}, "", {{"in.txt", input}});
  const char* how = route == Route::StandardInput ? " (standard input)" : " (data file)";
  EXPECT_EQ(r.out, sjis(c.out)) << c.name << how;
  EXPECT_EQ(r.err_body, sjis(c.err)) << c.name << how;
  EXPECT_EQ(r.status, c.status) << c.name << how;
}

void expect_run(const RunCase& c) {
  std::map<std::string, std::string> files;
  for (const auto& [name, text] : c.files) files[name] = sjis(text);
  RunResult r = run_case(c.args, sjis(c.input), files);
  EXPECT_EQ(r.out, sjis(c.out)) << c.name;
  EXPECT_EQ(r.err_body, sjis(c.err)) << c.name;
  EXPECT_EQ(r.status, c.status) << c.name;
}

void expect_golden_both_routes(const GoldenCase& c) {
  expect_golden(c, Route::StandardInput);
  expect_golden(c, Route::DataFile);
}

}  // namespace zorv::test
