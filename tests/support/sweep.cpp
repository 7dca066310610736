#include "support/sweep.h"

#include <gtest/gtest.h>

#include "support/expect_end.h"

namespace zorv::test {
namespace {

bool is_prefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0;
}

// True when `tail` is nothing but the lines that locate a report: where
// the run stood and the token it was at.
bool only_location_lines(const std::string& tail) {
  static const std::string starts[] = {sjis("データファイル "), sjis("デフォルトファイル "),
                                       sjis("入力の読み込み前です"), sjis("トークン「")};
  for (std::size_t at = 0; at < tail.size();) {
    bool known = false;
    for (const std::string& start : starts) known = known || tail.compare(at, start.size(), start) == 0;
    std::size_t end = tail.find('\n', at);
    if (!known || end == std::string::npos) return false;
    at = end + 1;
  }
  return true;
}

// The ends a failed allocation may give besides the normal one: the
// expansion buffer, the macro expansion's work buffer, and every other
// buffer of the run, its macros and its loop file; a located report is
// followed by its location lines. The offset of the report, or npos.
std::size_t memory_report_at(const std::string& err_body) {
  static const std::string reports[] = {fatal_report("メモリが足りません。"),
                                        fatal_report("マクロ文字列の指定が大きすぎます。"),
                                        fatal_report("マクロの大きさの指定が大きすぎます。")};
  for (const std::string& report : reports) {
    std::size_t at = err_body.rfind(report);
    if (at != std::string::npos && only_location_lines(err_body.substr(at + report.size())))
      return at;
  }
  return std::string::npos;
}

// Whether a run with one allocation failing ended in a way allowed beside `normal`.
::testing::AssertionResult ends_well(const RunResult& r, const RunResult& normal, bool& unharmed) {
  unharmed = r.out == normal.out && r.err == normal.err && r.status == normal.status &&
             r.files_after == normal.files_after;
  if (unharmed) return ::testing::AssertionSuccess();
  if (r.status == 0)
    return ::testing::AssertionFailure()
           << "status 0 with another ending than the normal one: stdout "
           << readable(r.out.substr(0, 200)) << " for " << readable(normal.out.substr(0, 200))
           << ", stderr " << readable(r.err_body) << " for " << readable(normal.err_body);
  if (r.status == normal.status && r.out == normal.out && r.err == normal.err)
    return ::testing::AssertionFailure() << "the normal ending with other files left";
  std::size_t report = memory_report_at(r.err_body);
  if (report == std::string::npos || r.status != 255)
    return ::testing::AssertionFailure()
           << "status " << r.status << " and stderr " << readable(r.err_body)
           << ": neither the normal ending nor a memory report";
  std::string before = r.err_body.substr(0, report);
  if (!is_prefix(before, normal.err_body))
    return ::testing::AssertionFailure() << "stderr before the report " << readable(before)
                                         << " is no prefix of " << readable(normal.err_body);
  if (!is_prefix(r.out, normal.out))
    return ::testing::AssertionFailure()
           << "stdout " << readable(r.out.substr(0, 400)) << " is no prefix of "
           << readable(normal.out.substr(0, 400));
  return ::testing::AssertionSuccess();
}

}  // namespace

SweepTally expect_every_allocation_failing(const std::string& name, const RunFailing& run,
                                           long stride, long offset) {
  return expect_every_allocation_failing(name, run, run(-1), stride, offset);
}

SweepTally expect_every_allocation_failing(const std::string& name, const RunFailing& run,
                                           const RunResult& normal, long stride, long offset) {
  SweepTally tally;
  tally.allocations = normal.allocations;
  EXPECT_GE(normal.allocations, 0) << name << ": the run where none fails made no state";
  for (long fail_at = offset; fail_at < normal.allocations; fail_at += stride) {
    RunResult r = run(fail_at);
    bool unharmed = false;
    ::testing::AssertionResult well = ends_well(r, normal, unharmed);
    ++tally.runs;
    tally.unharmed += unharmed;
    tally.reported += well && !unharmed;
    if (!well) {
      ADD_FAILURE() << name << ", allocation " << fail_at << " of " << normal.allocations
                    << " failing: " << well.message();
      break;  // one report for each run
    }
  }
  return tally;
}

}  // namespace zorv::test
