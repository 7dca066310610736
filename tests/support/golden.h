// Golden end-to-end cases: input and expectation side by side, checked as
// three facts (stdout bytes, stderr bytes after the banner, exit status).
// Texts are written in UTF-8 and turned into Shift-JIS bytes before use.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

namespace zorv::test {

struct GoldenCase {
  std::string name;
  std::string input;   // standard input, or the data file's content
  std::string out;
  std::string err;     // standard error after the banner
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

}  // namespace zorv::test
