// Control words, blocks and loops: every form, the control stack's bytes and
// limits, loops within one raw token and across the input, and the keyboard.
#include "driver/control.h"

#include <gtest/gtest.h>

#include <string>

#include "support/expect_end.h"
#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

using test::GoldenCase;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

ZORV_GOLDEN_TEST(ControlWords, ResultingForms, test::Routes::Both) {
  return {
      {"? c x, c true", "? 1 5\n", "5\n", "\r"},
      {"? c x, c false", "? 0 5\n", "", "\r"},
      {"? c x ! y, c false", "? 0 5 ! 6\n", "6\n", "\r"},
      {"? c x ! y, c true", "? 1 5 ! 6\n", "5\n", "\r"},
      {"? c { B } ! { C }, c true", "? 1 { 5 6 } ! { 7 }\n", "5\n6\n", "\r"},
      {"? c { B } ! { C }, c false", "? 0 { 5 6 } ! { 7 }\n", "7\n", "\r"},
      {"the } gives cond back 1, so ! turns it to 0", "? 1 { ? 0 5 } ! 6\n", "", "\r"},
      {"nested if/else in a taken block", "? 1 { ? 0 { 5 } ! 6 } ! 7\n", "6\n", "\r"},
      {"cond is clear at the start", "{ 5 } 7\n", "7\n", "\r"},
      {"a plain block after a condition", "? 1 7 { 8 }\n", "7\n8\n", "\r"},
      {"! x runs when cond was clear", "! 5\n", "5\n", "\r"},
      {"inner braces counted while skipping", "? 0 { { 5 } 6 } 7\n", "7\n", "\r"},
      {"skipped sub-tokens are not evaluated", "? 0 1/0 5\n", "5\n", "\r"},
      {"a longer brace token is an expression, even while skipping", "? 0 { {1 } 5\n", "",
       "\r計算式が不適当です\n", 255},
      {"control words inside a condition act as words", "? ? 1 5\n", "5\n", "\r"},
      {"a condition is never prefixed", "? !0 5\n", "5\n", "\r"},
      {"a block left open is no error", "? 1 { 5\n", "5\n", "\r"},
      {"a stray }", "5 }\n", "5\n", "\r}の数が多すぎます。\n", 255},
      {"one } too many after a block", "? 1 { 5 } }\n", "5\n", "\r}の数が多すぎます。\n", 255},
      {"@ c x", "@ i<3 i=i+1\n", "1\n2\n3\n", "\r"},
      {"@ c { B }", "@ i<3 {\ni=i+1\n}\n", "1\n2\n3\n", "\r"},
      {"@ c { B } within one raw token", "@_(i<3)_{_(i=i+1)_}\n", "1\n2\n3\n", "\r"},
      {"a loop whose condition is false at once", "@ 0 { 5 } 6\n", "6\n", "\r"},
      {"a condition inside a loop body", "@_(i<5)_{_?_(i%2)_(i)_!(i=i+1)_}\n", "1\n3\n", "\r"},
      {"rewind re-enters the head token at its @", "0_@ i<2 i=i+1\n", "0\n1\n2\n", "\r"},
      {"nested loops", "@ i<2 {\n!j=0\n@ j<2 {\ni*10+j\n!j=j+1\n}\n!i=i+1\n}\n",
       "0\n1\n10\n11\n", "\r"},
      {"two loops in a row", "@ i<2 i=i+1\n@ j<2 j=j+1\n", "1\n2\n1\n2\n", "\r"},
      {"after the last pass reading goes on", "@ i<3 {\ni=i+1\n}\ni*10\n", "1\n2\n3\n30\n", "\r"},
      {"a definition inside a skipped block is taken", "? 0 { #A 5 # } A~\n", "5\n", "\r"},
  };
}

ZORV_GOLDEN_TEST(ControlWords, NestingLimits, test::Routes::StandardInput) {
  return {
      {"15 nested loop blocks fit", "!i=1 " + repeat("@ i { ", 15) + "!i=0 " + repeat("} ", 15) + "7\n",
       "7\n", "\r"},
      {"the 16th does not", "!i=1 " + repeat("@ i { ", 16) + "\n", "",
       "\r{}の数が多く、メモリが足りません。\n", 255},
      {"75 nested if blocks fit", repeat("? 1 { ", 75) + "7 " + repeat("} ", 75) + "\n", "7\n", "\r"},
      {"the 76th does not", repeat("? 1 { ", 76) + "\n", "",
       "\r{}の数が多く、メモリが足りません。\n", 255},
      {"300 blocks nested in a skipped block are counted", "? 0 { " + repeat("{ ", 300) +
       "6 " + repeat("} ", 300) + "} 7\n", "7\n", "\r"},
  };
}

// A one-line dump of the control stack's bytes.
std::string dump_control(const CalcState& st) {
  std::string s;
  for (int i = 0; i < st.control_depth; ++i) {
    if (i) s += ' ';
    s += std::to_string(st.control[i]);
  }
  return s;
}

// The check of a state byte popped from the control stack takes the numbers
// of the table's states and no other byte.
TEST(ControlStates, OnlyTheNumbersOfTheTableAreStates) {
  bool in_table[256] = {};
  for (const CtlRow& row : kCtlTable) in_table[static_cast<std::uint8_t>(row.state)] = true;
  for (int k = 0; k < 256; ++k)
    EXPECT_EQ(is_ctl_state(static_cast<std::uint8_t>(k)), in_table[k]) << k;
}

TEST(ControlStack, RecordsAreLaidOutLeastSignificantByteFirst) {
  test::TestState ts;
  CalcState& st = ts.st();
  Control control;
  control.head.head_pos = 0x0102;
  control.head.mark = Mark{0x0A0B0C0D, 0};
  control.head.head_line = 0x0304;
  control.head.head_line_start = true;
  st.cond = true;
  control.ctl_state = CtlState::LoopBody;
  act_on_control_word(st, control, '{');
  EXPECT_EQ(dump_control(st), "2 1 13 12 11 10 4 3 1 28");
  control.ctl_state = CtlState::IfBody;
  act_on_control_word(st, control, '{');
  EXPECT_EQ(dump_control(st), "2 1 13 12 11 10 4 3 1 28 1 25");

  control = Control{};
  act_on_control_word(st, control, '}');
  EXPECT_EQ(control.ctl_state, CtlState::IfBody);
  act_on_control_word(st, control, '}');
  EXPECT_EQ(control.ctl_state, CtlState::LoopBody);
  EXPECT_EQ(control.head.head_pos, 0x0102);
  EXPECT_EQ(control.head.mark.pos, 0x0A0B0C0D);
  EXPECT_EQ(control.head.head_line, 0x0304u);
  EXPECT_TRUE(control.head.head_line_start);
  EXPECT_EQ(st.control_depth, 0);
}

TEST(ControlStack, MarksAndLinesBeyondTheRecordWidthComeBackWhole) {
  test::TestState ts;
  CalcState& st = ts.st();
  LoopHead head;
  head.mark = Mark{(std::int64_t{5} << 32) + 7, 1};
  head.head_line = 70000;
  push_loop(st, head);
  LoopHead back;
  pop_loop(st, back);
  EXPECT_EQ(back.mark, head.mark);
  EXPECT_EQ(back.head_line, 70000u);
}

TEST(ControlWords, LoopsInFiles) {
  struct Row {
    std::string name, def, data, out;
  } rows[] = {
      {"LF default file", "5\n@ i<2 {\ni=i+1\n}\n", "", "5\n1\n2\n"},
      {"CR LF default file", "5\r\n@ i<2 {\r\ni=i+1\r\n}\r\n", "", "5\n1\n2\n"},
      {"CR LF data file", "", "@ i<2 {\r\n  i=i+1\r\n}\r\n@ j<1 j=j+1\r\n", "1\n2\n1\n"},
      {"body ends the file without a line end", "@ i<2 i=i+1", "", "1\n2\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    if (!row.def.empty()) args.push_back("def.txt"), files["def.txt"] = row.def;
    if (!row.data.empty()) args.push_back("-d.txt"), files["d.txt"] = row.data;
    test::RunResult r = test::run_case(args, "", files);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.err_body;
  }
}

TEST(ControlWords, LoopAcrossInputsCannotRewind) {
  test::RunResult r = test::run_case({"def.txt", "-d.dat"}, "",
                                     {{"def.txt", "@ i<3 {\n"}, {"d.dat", "i=i+1 }\n"}});
  const std::string loop_error = test::sjis(
      "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\rループの異常です。\n");
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(test::ended_with(r, 255, loop_error));

  // The end met on standard input begins no loop file.
  r = test::run_case({"def.txt"}, "i=i+1 }\n", {{"def.txt", "@ i<3 {\n"}});
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(test::ended_with(r, 255, loop_error));
  EXPECT_EQ(r.files_after.count("zorvloop.$$$"), 0u);
}

TEST(ControlWords, StandardInputLoopFile) {
  // Recorded from the loop head on, left behind by a fatal end.
  test::RunResult r = test::run_case({}, "5 @ i<3 {\ni=i+1\n!A'=i*2147483647\n}\n",
                                     {{"zorvloop.$$$", "stale\r\n"}});
  EXPECT_EQ(r.out, "5\n1\n2\n");
  EXPECT_TRUE(test::ended_with(r, 255, test::fatal_report("整数に使えない数です。")));
  EXPECT_EQ(r.files_after["zorvloop.$$$"], "@\r\ni<3\r\n{\r\ni=i+1\r\n!A'=i*2147483647\r\n}\r\n");
  // Gone at the end of standard input, also when no rewind ever happened.
  for (const char* input : {"@ i<3 {\ni=i+1\n}\ni*10\n", "@_(i<3)_{_(i=i+1)_}\n"}) {
    r = test::run_case({}, input);
    EXPECT_EQ(r.status, 0) << input;
    EXPECT_EQ(r.files_after.count("zorvloop.$$$"), 0u) << input;
  }
  // Many records, written a chunk at a time, are all there after a fatal end.
  std::string input = "@ 0 1\n", records = "@\r\n0\r\n1\r\n";
  for (int i = 0; i < 20000; ++i) {
    input += std::to_string(i) + "\n";
    records += std::to_string(i) + "\r\n";
  }
  r = test::run_case({}, input + "}\n");
  EXPECT_TRUE(test::ended_with(r, 255, test::fatal_report("}の数が多すぎます。")));
  EXPECT_EQ(r.files_after["zorvloop.$$$"], records + "}\r\n");
  // Never made without a loop head.
  r = test::run_case({}, "5\n}\n");
  EXPECT_EQ(r.files_after.count("zorvloop.$$$"), 0u);
}

TEST(ControlWords, KeyboardAtLoopHeads) {
  test::RunOptions escape;
  escape.keys = {{1, 27}};  // waiting at the second pass
  test::RunResult r = test::run_case({}, "@_(i<3)_(i=i+1)\n", {}, escape);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_TRUE(test::ended_with(r, 255, test::fatal_report("計算を中止します。")));

  test::RunOptions other;
  other.keys = {{0, 'x'}, {1, 'q'}};
  r = test::run_case({}, "@_(i<3)_(i=i+1)\n", {}, other);
  EXPECT_EQ(r.out, "1\n2\n3\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.polls, 4);  // one poll per pass, the last one included

  // A skipped loop head polls nothing.
  r = test::run_case({}, "? 0 @ 1 5\n", {}, escape);
  EXPECT_EQ(r.polls, 0);
}

// A keyboard that will never have a key again is not asked any more: the
// poll it would answer with -1 is not made, with caches on or off.
TEST(ControlWords, KeyboardThatGivesUpIsNotPolled) {
  class GivesUp final : public Keyboard {
   public:
    int poll_key() override {
      ++polls;
      may_have_key_ = false;
      return -1;
    }
    int polls = 0;  // polls made
  };
  for (bool caches : {true, false}) {
    test::TestState ts("@_(i<50)_{_!(i=i+1)_}\ni\n");
    CalcState& st = ts.st();
    st.caches_on = caches;
    GivesUp keyboard;
    st.platform.keyboard = &keyboard;
    EXPECT_EQ(test::lines_of(st), "50 ") << caches;
    EXPECT_EQ(keyboard.polls, 1) << caches;
  }
}

// Without a keyboard no key is ever waiting: the loop runs to its end.
TEST(ControlWords, LoopWithoutAKeyboard) {
  test::TestState ts("@_(i<3)_(i=i+1)\n");
  CalcState& st = ts.st();
  ASSERT_EQ(st.platform.keyboard, nullptr);
  EXPECT_EQ(test::lines_of(st), "1 2 3 ");
}

}  // namespace
}  // namespace zorv
