// Watching a run (--trace): a table of small programs against the lines
// (raw tokens with their places, macro calls nested, sub-tokens, values, the
// report after the step that raised it, control decisions and loop passes),
// the calls of named macros alone, the line limit, and every golden case
// giving the same results, reports and status with the watch on.
#include "driver/watch.h"

#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

// With letters at 0 no macro is singled out and every step is traced; a nonzero mask narrows the
// trace to calls of the macros whose bits are set. A limit of 0 means no limit.
RunSettings watched(std::uint64_t letters = 0, long limit = kDefaultTraceLimit) {
  RunSettings s;
  s.trace = true;
  s.trace_letters = letters;
  s.trace_limit = limit;
  return s;
}

// The lines of raw tokens on standard input, each line given as its
// text after "trace: ".
std::string lines(std::initializer_list<std::string> texts) {
  std::string all;
  // The prefix goes before the whole text, so a step's own indent stays behind it: "  1+2 = 3"
  // becomes "trace:   1+2 = 3". Expected texts must therefore carry their leading blanks.
  for (const std::string& t : texts) all += "trace: " + t + "\n";
  return all;
}

// One bit for each variable slot, so masks of several letters can be joined with "|". The one is
// 64 bits wide because shifting a plain int would be undefined for the higher slots, and the slot
// itself must stay below 64. The cast keeps a char with its top bit set from turning negative.
std::uint64_t letter(char c) { return std::uint64_t{1} << var_slot(static_cast<unsigned char>(c)); }

// A row gives the name, arguments, files, input, expected output, expected standard error, status
// and settings. Calls are replaced as text, without added parentheses, which the traced sub-tokens
// make visible: D~*2 becomes 1+C~*2, then 1+7*2, which is 15 and not 16.
ZORV_RUN_TEST(Watch, ShowsEachStep) {
  // In the loop rows i is never set beforehand and counts from 0: i<2 holds at 0 and at 1, giving
  // passes 1 and 2, and fails at 2. The body is still read once more after that, so its sub-tokens
  // appear as skipped before the trace ends.
  return {
      {"a token without calls: its place and its value",
       {}, {}, "1+2\n", "3\n",
       lines({"標準入力:1: 1+2", "  1+2 = 3"}) + "\r", 0, watched()},
      {"a call with its argument, what it expands to, and the value",
       {}, {}, "#A1 ｱ*2 # A(3)+1\n", "7\n",
       lines({"標準入力:1: #A1", "標準入力:1: ｱ*2", "標準入力:1: #", "標準入力:1: A(3)+1",
              "  A(3): 1=3 -> 3*2", "  sub-tokens: 3*2+1", "  3*2+1 = 7"}) + "\r",
       0, watched()},
      {"declared arguments not given show empty",
       {}, {}, "#B2 (ｱ)-(ｲ) # B(1)+0\n", "",
       lines({"標準入力:1: #B2", "標準入力:1: (ｱ)-(ｲ)", "標準入力:1: #", "標準入力:1: B(1)+0",
              "  B(1): 1=1 2= -> (1)-()", "  sub-tokens: (1)-()+0"}) +
           "\r演算子に(が続いています。\n",
       255, watched()},
      {"nested calls are indented under the call that brought them",
       {}, {}, "#C 7 # #D 1+C~ # D~*2 xy\n", "15\n0\n",
       lines({"標準入力:1: #C", "標準入力:1: 7", "標準入力:1: #", "標準入力:1: #D",
              "標準入力:1: 1+C~", "標準入力:1: #", "標準入力:1: D~*2", "  D~ -> 1+C~",
              "    C~ -> 7", "  sub-tokens: 1+7*2", "  1+7*2 = 15", "標準入力:1: xy",
              "  x -> \"\" (undefined)", "  sub-tokens: y", "  y = 0"}) + "\r",
       0, watched()},
      {"a condition, a skipped sub-token, the else and prefixes",
       {}, {}, "?_0_5_!_6 !X=4 :X\n", "6\n:4\n",
       lines({"標準入力:1: ?_0_5_!_6", "  sub-tokens: ? 0 5 ! 6", "  ? 0 = 0: false",
              "  5 skipped", "  ! -> true", "  6 = 6", "標準入力:1: !X=4",
              "  !X=4 = 4 (not printed)", "標準入力:1: :X", "  :X = :4"}) + "\r",
       0, watched()},
      {"a loop in one token: its passes and its end",
       {}, {}, "@_(i<2)_{_(i=i+1)_}\n", "1\n2\n",
       lines({"標準入力:1: @_(i<2)_{_(i=i+1)_}", "  sub-tokens: @ (i<2) { (i=i+1) }",
              "  @ (i<2) = 1: pass 1", "  { opens loop body", "  (i=i+1) = 1", "  } ends loop body",
              "  @ (i<2) = 1: pass 2", "  { opens loop body", "  (i=i+1) = 2", "  } ends loop body",
              "  @ (i<2) = 0: loop ends after 2 passes", "  { skipped", "  (i=i+1) skipped",
              "  } ends skipped block"}) + "\r",
       0, watched()},
      {"a loop over lines: each pass reads its tokens again, on their own lines",
       {"-p.calc"}, {{"p.calc", "@ i<2\ni=i+1\n"}}, "", "1\n2\n",
       lines({"p.calc:1: @", "p.calc:1: i<2", "  @ i<2 = 1: pass 1", "p.calc:2: i=i+1",
              "  i=i+1 = 1", "p.calc:1: @", "p.calc:1: i<2", "  @ i<2 = 1: pass 2",
              "p.calc:2: i=i+1", "  i=i+1 = 2", "p.calc:1: @", "p.calc:1: i<2",
              "  @ i<2 = 0: loop ends after 2 passes", "p.calc:2: i=i+1", "  i=i+1 skipped"}) +
           "\r",
       0, watched()},
      {"nested loops count their passes apart",
       {}, {}, "@_(i<2)_{_(i=i+1)_(j=0)_@_(j<1)_(j=j+1)_}\n", "1\n0\n1\n2\n0\n1\n",
       lines({"標準入力:1: @_(i<2)_{_(i=i+1)_(j=0)_@_(j<1)_(j=j+1)_}",
              "  sub-tokens: @ (i<2) { (i=i+1) (j=0) @ (j<1) (j=j+1) }",
              "  @ (i<2) = 1: pass 1", "  { opens loop body", "  (i=i+1) = 1", "  (j=0) = 0",
              "  @ (j<1) = 1: pass 1", "  (j=j+1) = 1", "  @ (j<1) = 0: loop ends after 1 pass",
              "  (j=j+1) skipped", "  } ends loop body", "  @ (i<2) = 1: pass 2",
              "  { opens loop body", "  (i=i+1) = 2", "  (j=0) = 0", "  @ (j<1) = 1: pass 1",
              "  (j=j+1) = 1", "  @ (j<1) = 0: loop ends after 1 pass", "  (j=j+1) skipped",
              "  } ends loop body", "  @ (i<2) = 0: loop ends after 2 passes", "  { skipped",
              "  (i=i+1) skipped", "  (j=0) skipped", "  @ skipped", "  (j<1) skipped",
              "  (j=j+1) skipped", "  } ends skipped block"}) + "\r",
       0, watched()},
      {"a long text is cut and marked",
       {}, {}, "#L 1234567890123456789012345678901234567890 # L~+L~\n", "2.46913578024691e+39\n",
       lines({"標準入力:1: #L", "標準入力:1: 1234567890123456789012345678901234567890", "標準入力:1: #", "標準入力:1: L~+L~",
              "  L~ -> 1234567890123456789012345678901234567890", "  L~ -> 1234567890123456789012345678901234567890",
              "  sub-tokens: 1234567890123456789012345678901234567890+1234567890123456789012345678901...",
              "  1234567890123456789012345678901234567890+1234567890123456789012345678901... = 2.46913578024691e+39"}) + "\r",
       0, watched()},
  };
}

// Naming letters drops the sub-token and value lines as well as the other calls. A(C~) is shown
// with its argument as written, C~, and the call of C that follows from it is left out, though it
// still runs: 7*2 gives 14. When no named macro is called, not even a token's place is written.
ZORV_RUN_TEST(Watch, NamedMacrosAlone) {
  return {
      {"only the calls of the letters named, each token's place before its first",
       {}, {}, "#A1 ｱ*2 # #C 7 # A(C~) C~ 5\n", "14\n7\n5\n",
       lines({"標準入力:1: A(C~)", "  A(C~): 1=C~ -> C~*2"}) + "\r", 0, watched(letter('A'))},
      {"a letter of no call traces nothing",
       {}, {}, "#C 7 # C~\n", "7\n", "\r", 0, watched(letter('z'))},
  };
}

// Place lines and value lines both count towards the limit. With 3, the place and value of 1 and
// the place of 2 use it up; the notice comes on top of those three. Only the trace stops there: 2
// and 3 are still calculated and printed.
ZORV_RUN_TEST(Watch, StopsAtItsLimit) {
  return {
      {"the line that reaches the limit is followed by one saying so",
       {}, {}, "1 2 3\n", "1\n2\n3\n",
       lines({"標準入力:1: 1", "  1 = 1", "標準入力:1: 2"}) +
           "trace: stopped after 3 lines (--trace-limit=N)\n\r",
       0, watched(0, 3)},
      {"no limit at 0",
       {}, {}, "1\n", "1\n", lines({"標準入力:1: 1", "  1 = 1"}) + "\r", 0, watched(0, 0)},
  };
}

ZORV_RUN_TEST(Watch, NamesTheFileItReads) {
  return {
      {"the default file, then the data file, by the names given",
       {"d.calc", "-in.calc"}, {{"d.calc", "1\n"}, {"in.calc", "\n2\n"}}, "", "1\n2\n",
       "デフォルトファイルの読み込み中\n" + lines({"d.calc:1: 1", "  1 = 1"}) +
           "\rデータファイルの読み込み中\n" + lines({"in.calc:2: 2", "  2 = 2"}) + "\r",
       0, watched()},
  };
}

// Standard error without the watch's lines.
std::string unwatched(const std::string& err) {
  std::string kept;
  // Goes through the text a line at a time, and a last piece without a line end, such as the
  // closing "\r", counts as a line too. Searching for the byte '\n' is sound in Shift-JIS, where
  // it cannot be the second byte of a character.
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    // Only a prefix at the very start of a line counts, and the line goes together with its line
    // end, so "trace: 1 = 1\n\r" leaves "\r". The notice that the limit was reached has the same
    // prefix and is dropped too.
    if (err.compare(at, 7, "trace: ") != 0) kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

TEST(Watch, LeavesResultsReportsAndStatusesAsTheyAre) {
  long runs = 0;
  for (const test::CaseTable& table : test::case_tables()) {
    for (const test::CaseRun& c : test::runs_of(table)) {
      test::RunOptions options;
      options.settings = c.settings;
      // Only the switch is changed; the letters, the limit and the other settings stay those of
      // the case.
      options.settings.trace = true;
      test::RunResult r = test::run_case(c.args, c.input, c.files, options);
      EXPECT_EQ(r.out, c.out) << c.name;
      // Both sides are filtered, since a case that already has the watch on expects trace lines of
      // its own. The exact wording of those lines is left to the tables above.
      EXPECT_EQ(unwatched(r.err_body), unwatched(c.err)) << c.name;
      EXPECT_EQ(r.status, c.status) << c.name;
      ++runs;
    }
  }
  // With no tables to go through, the loops would check nothing and the test would pass; this
  // count makes that a failure.
  EXPECT_GT(runs, 100);
}

}  // namespace
}  // namespace zorv
