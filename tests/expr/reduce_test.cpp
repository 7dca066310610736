/*
 * Checks how a list of operands, operators and priorities is reduced to one value, first on bare
 * lists and then through whole expressions given as text. A plain reducer that applies one
 * operator at a time serves as the reference: random lists go through it, through reduce_items and
 * through reduce_items while it records a compiled form, and value or error must agree. The tests
 * over text are mostly tables of an expression with its expected value, report or trap. Variables,
 * value stack and error text outlive an evaluation, so the tables that check them build a new
 * TestState for each row, while the tables of plain values share one.
 */
#include "expr/reduce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "expect.h"
#include "expr/evaluate.h"
#include "expr/run_compiled.h"
#include "expr/values.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::catch_end;
using test::ended_with;
using test::fatal_report;
using test::num;
using test::TestState;
using test::trap_report;

// A result as text, NaN included.
std::string show(double x) { return std::isnan(x) ? "nan" : num(x); }

// 2^53: the sine of it is the silent NaN of total loss of significance.
#define NAN_OPERAND "[sin]9007199254740992"

// A level matches only its own priority: level 8 finds nothing in 16, 5, 16 and gives -1, as an
// empty list does. Among equals, 8, 8, 8 gives index 2 but 7, 7 gives index 0.
TEST(PickItem, RightmostAtMultiplesOfEightLeftmostOtherwise) {
  struct Row {
    std::vector<int> prios;
    int level, expected;
  };
  const Row rows[] = {
      {{5, 6, 5, 6}, 6, 1}, {{5, 6, 5, 6}, 5, 0}, {{8, 8, 8}, 8, 2},
      {{16, 5, 16}, 16, 2}, {{16, 5, 16}, 8, -1}, {{7, 7}, 7, 0},
      {{}, 8, -1},          {{2, 1, 2}, 1, 1},    {{24, 13, 24, 13}, 13, 1},
  };
  for (const Row& r : rows) {
    static ItemList items;
    items.count = static_cast<int>(r.prios.size());
    for (int k = 0; k < items.count; ++k) items.prios[k] = r.prios[k];
    // The list is static and keeps the entries of longer rows before it, so the priority after the
    // last entry is set to 0 to end the list.
    items.prios[items.count] = 0;
    EXPECT_EQ(pick_item(items, r.level), r.expected) << r.level;
  }
}

// The reduction taken literally: pick one entry, apply it, move the rest of
// the list down, and pick again at the same level until none is left there.
double reduce_one_by_one(ItemList& items, int max_prio) {
  // A list of count operators has count + 1 operands: operator k stands between cells[k] and
  // cells[k + 1].
  double* cells = items.operands;
  // The level drops only when nothing is left at it. After an operator is applied the same level
  // is searched again, because the shift has moved the remaining entries to new indices. An empty
  // list with max_prio 0 skips the loop and gives its single operand.
  for (int level = max_prio; level != 0;) {
    int k = pick_item(items, level);
    if (k < 0) {
      --level;
      continue;
    }
    // The number of operators used up, and so of cells removed to the right of k: 1 for a binary
    // operator, 2 for a conditional, which takes its colon along.
    int step = 1;
    double l = cells[k], r = cells[k + 1];
    switch (items.ops[k]) {
      case '+':
        cells[k] = l + r;
        break;
      case '-':
        cells[k] = l - r;
        break;
      case '*':
        cells[k] = l * r;
        break;
      case '<':
        cells[k] = l < r ? 1.0 : 0.0;
        break;
      // A colon that belongs to a conditional is removed together with its question mark, so one
      // that gets picked itself has none, or outranks it.
      case ':':
        throw FatalExit{"colon", 255};
      case '?':
        // The bound is tested first, since ops beyond count can still hold codes of an earlier
        // list. The colon must be the very next operator; its own priority does not matter.
        if (k + 1 >= items.count || items.ops[k + 1] != ':') throw FatalExit{"question", 255};
        cells[k] = l != 0.0 ? cells[k + 1] : cells[k + 2];
        step = 2;
        break;
    }
    int count = items.count;
    // Closes the gap after cells[k], which already holds the result. For 10-4-3 with k = 0,
    // cells[0] is 6, the second minus moves to entry 0 and the 3 moves from cells[2] to cells[1].
    // The last operand has index count, hence the offset of one against the operators.
    for (int s = k; s < count - step; ++s) {
      items.prios[s] = items.prios[s + step];
      items.ops[s] = items.ops[s + step];
      cells[s + 1] = cells[s + 1 + step];
    }
    // Both entries freed by a conditional are cleared; with step 1 the two lines set the same one.
    // The second also puts the ending 0 at the new count.
    items.prios[count - 1] = 0;
    items.prios[count - step] = 0;
    items.count = count - step;
  }
  // Each step writes into the left cell of its operator, so the last result ends up in cell 0.
  return cells[0];
}

// Random lists, with conditionals and with equal priorities side by side at
// multiples of 8 and between them, reduce as the one-by-one rule does; so
// does the reduction that records the steps of a compiled form, and the form
// run afterwards gives the same value.
TEST(ReduceItems, SweepsGiveTheOrderOfTheOneByOneRule) {
  TestState ts;
  std::uint32_t seed = 1;
  // A fixed seed and unsigned arithmetic that wraps make the lists the same on every run, so the
  // round number in a failure identifies its list. The upper 16 bits of the state are used,
  // reduced to 0 through n - 1.
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char kCodes[] = "+-*<??::";
  // 8 and 16 stand twice, which makes neighbours of equal priority, the case where the direction
  // of picking shows, more frequent there.
  const int kPrios[] = {1, 2, 5, 7, 8, 8, 16, 16, 13};
  static ItemList fast, slow, traced;
  int compared = 0;
  for (int round = 0; round < 20000; ++round) {
    int count = static_cast<int>(next(12));
    int max_prio = 0;
    // Operands 0 to 3 keep the results small integers that a double holds exactly, and give
    // conditions that are false about one time in four.
    for (int k = 0; k <= count; ++k) fast.operands[k] = static_cast<double>(next(4));
    for (int k = 0; k < count; ++k) {
      fast.ops[k] = static_cast<std::uint8_t>(kCodes[next(8)]);
      fast.prios[k] = kPrios[next(9)];
      max_prio = std::max(max_prio, fast.prios[k]);
    }
    fast.prios[count] = 0;
    fast.count = count;
    // Reduction consumes its list, so each of the three runs needs its own copy, taken before the
    // first one starts.
    slow = traced = fast;
    Program program;
    // The form is set up by hand with every cell a constant and nothing to load from variables.
    // The builder then only has to add the steps, and must point at the program before the
    // reduction starts.
    program.cells = static_cast<std::uint8_t>(count + 1);
    for (int k = 0; k <= count; ++k) program.constants[k] = fast.operands[k];
    FormBuilder builder;
    builder.program = &program;
    std::string fast_out, slow_out, traced_out;
    auto fast_end = catch_end([&] { fast_out = num(reduce_items(ts.st(), fast, max_prio)); });
    auto slow_end = catch_end([&] { slow_out = num(reduce_one_by_one(slow, max_prio)); });
    auto traced_end =
        catch_end([&] { traced_out = num(reduce_items(ts.st(), traced, max_prio, &builder)); });
    ASSERT_EQ(fast_end.ended, slow_end.ended) << round;
    ASSERT_EQ(traced_end.report, fast_end.report) << round;
    // A form is run only when its reduction finished, since one broken off by an error has no
    // complete list of steps. The results are compared as text, which also tells -0 from 0, as in
    // 0*(1-2).
    if (!traced_end.ended) {
      ASSERT_EQ(traced_out, fast_out) << round;
      ASSERT_TRUE(builder.ok) << round;
      ASSERT_EQ(num(run_compiled(ts.st(), program)), fast_out) << round;
    }
    if (fast_end.ended) {
      // The reference throws short words instead of the real messages; here they are mapped to the
      // report that reduce_items must give.
      std::string expected = slow_end.report == "colon" ? fatal_report(": の位置が不適当です。")
                                                        : fatal_report("? の位置が不適当です。");
      ASSERT_TRUE(ended_with(fast_end, 255, expected)) << round;
    } else {
      ASSERT_EQ(fast_out, slow_out) << round;
      ASSERT_EQ(fast.count, 0) << round;
      ++compared;
    }
  }
  // Many random lists end in a misplaced ? or colon. This bound keeps the test from passing when
  // hardly any list reaches a value.
  EXPECT_GT(compared, 2000);
}

// The rows fix the order by results that another order would change. 2^3^2 is (2^3)^2 = 64, and
// -2^2 is (-2)^2 = 4. A trailing dot takes the whole sum, so 1+2. is 3*1.5 = 4.5, yet binds before
// a comparison: 1<2. is 1<3. Conditionals go from the left: 1?2:0?4:5 becomes 2?4:5 = 4. A missing
// operand counts as 0, and an open parenthesis needs no closing one.
TEST(Evaluate, PrioritiesAndAssociativity) {
  TestState ts;
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {
      {"5", 5},
      {"", 0},
      {"2+3*4", 14},
      {"(2+3)*4", 20},
      {"2*3^2", 18},
      {"8/4/2", 1},
      {"2^3^2", 64},
      {"10-4-3", 3},
      {"-2^2", 4},
      {"-(2^2)", -4},
      {"--5", 5},
      {"2*-3", -6},
      {"[sqrt]4^2", 4},
      {"-[sqrt]4", -2},
      {"1+2.", 4.5},
      {"2*3#", 7},
      {"1<2.", 1},
      {"(1+2).", 4.5},
      {"1.5.", 2.25},
      {"2:", 3.5},
      {"2&", 1},
      {"1-2&", -2},
      {"#", 1},
      {"&", -1},
      {".", 0},
      {"1?2:0?4:5", 4},
      {"1?(0?4:5):6", 5},
      {"0?2:3", 3},
      {"1?2:3", 2},
      {"1+1?2:3", 2},
      {"0|1?7:8", 7},
      {"1<2==1", 1},
      {"2==2<1", 0},
      {"1+2<4", 1},
      {"2(3)", 2},
      {"(1)(2)", 1},
      {"(1+2", 3},
      {"((((((((((((((((((1+2)*3))))))))))))))))", 9},
      {"2+", 2},
      {"2*", 0},
      {"!0", 1},
      {"!7", 0},
      {"!!7", 1},
      {"-!0", -1},
      {"[sin][cos]0", std::sin(1.0)},
      {"3~+~4", 7},
      {"(1)#", 2},
      {"$1.", 1.5},
  };
  for (const Row& r : rows) EXPECT_EQ(evaluate(ts.st(), r.text), r.value) << r.text;
}

// Backslash division rounds down, so -7\2 is -4, while the remainder takes the sign of the
// dividend, so -7%3 is -1, and is 0 for a zero divisor. An assignment gives the value before
// truncation: A'=2.7 yields 2.7.
TEST(Evaluate, EveryOperator) {
  TestState ts;
  struct Row {
    const char* text;
    double value;
  };
  const Row rows[] = {
      {"7+2", 9},
      {"7-2", 5},
      {"7*2", 14},
      {"7/2", 3.5},
      {"7%3", 1},
      {"-7%3", -1},
      {"7%-3", 1},
      {"7.5%2", 1.5},
      {"7%0", 0},
      {"0%0", 0},
      {"7\\2", 3},
      {"-7\\2", -4},
      {"7\\-2", -4},
      {"6\\3", 2},
      {"2^10", 1024},
      {"2^-1", 0.5},
      {"2^0.5", std::numbers::sqrt2},
      {"1<2", 1},
      {"2<1", 0},
      {"2<2", 0},
      {"2>3", 0},
      {"3>2", 1},
      {"2<=2", 1},
      {"3<=2", 0},
      {"3>=3", 1},
      {"2>=3", 0},
      {"3==3", 1},
      {"3==4", 0},
      {"3!=3", 0},
      {"3!=4", 1},
      {"2&3", 1},
      {"1&0", 0},
      {"0&0", 0},
      {"0|0", 0},
      {"0|5", 1},
      {"-1|0", 1},
      {"0.5&0.5", 1},

      {"A=2+3", 5},
      {"A'=2.7", 2.7},
      {"@'=-1.5", -1.5},
      {"0.1+0.2", 0.30000000000000004},
  };
  for (const Row& r : rows) EXPECT_EQ(evaluate(ts.st(), r.text), r.value) << r.text;
}

// Every variable that is not 0 and the number of stack bytes: "A=1 B=3 @0".
std::string dump_state(const CalcState& st) {
  std::string s;
  for (int slot = 0; slot < kSlots; ++slot) {
    // Slots 0 to 25 are the capital letters and those from 26 the small ones, so slot 27 is b.
    char name = static_cast<char>(slot < 26 ? 'A' + slot : 'a' + slot - 26);
    if (st.reals[slot] != 0.0) s += std::string(1, name) + "=" + num(st.reals[slot]) + " ";
    if (st.longs[slot] != 0)
      s += std::string(1, name) + "'=" + std::to_string(st.longs[slot]) + " ";
  }
  return s + "@" + std::to_string(st.value_depth);
}

// The left side of an assignment is a slot number: 0 is A, 52 is @, 53 is A'. In a chain, each
// target but the last receives the number of the next one, not the value: A=B=3 puts 3 in B and 1,
// the slot of B, in A, and A'=B'=5 puts 54 in A'. Pops run from left to right, so after pushing 5
// and 2, @-@ is 2-5 = -3.
TEST(Evaluate, AssignmentsAndTheirOrder) {
  struct Row {
    std::vector<const char*> texts;  // evaluated in order; the last one's value is kept
    std::string value;
    std::string after;
  };
  const Row rows[] = {
      {{"A=B=3"}, "3", "A=1 B=3 @0"},
      {{"A=2+3"}, "5", "A=5 @0"},
      {{"(2)=7"}, "7", "C=7 @0"},
      {{"A'=B'=5"}, "5", "A'=54 B'=5 @0"},
      {{"A'=2.5", "A'"}, "2", "A'=2 @0"},
      {{"A'=-2.5", "A'"}, "-2", "A'=-2 @0"},
      {{"A'=2147483647"}, "2147483647", "A'=2147483647 @0"},
      {{"A'=-2147483648"}, "-2147483648", "A'=-2147483648 @0"},
      {{"A=5", "(A=7)+A"}, "12", "A=7 @0"},  // a read sees the value before the expression
      {{"1=9"}, "9", "B=9 @0"},
      {{"52=3", "@"}, "3", "@0"},
      {{"60=3"}, "3", "H'=3 @0"},
      {{"200=3", "@'"}, "3", "@0"},
      {{"@=1.5", "@"}, "1.5", "@0"},
      {{"@'=7", "@'"}, "7", "@0"},
      {{"@=1", "@=2", "@"}, "2", "@8"},
      {{"@=1", "@=2", "@", "@"}, "1", "@0"},
      {{"@=1", "@'"}, "1072693248", "@4"},  // the upper bytes of the image of 1.0
      {{"@=1", "@=@+1", "@"}, "2", "@0"},
      {{"@=5", "@=2", "@-@"}, "-3", "@0"},
      {{"X="}, "0", "@0"},
      {{"A=B=C=4"}, "4", "A=1 B=2 C=4 @0"},
      {{"A=(1?2:3)"}, "2", "A=2 @0"},
      {{"-0.5=4"}, "4", "A=4 @0"},
  };
  for (const Row& r : rows) {
    // One state serves all texts of a row, because later texts read what earlier ones stored or
    // pushed.
    TestState ts;
    double value = 0;
    for (const char* text : r.texts) value = evaluate(ts.st(), text);
    EXPECT_EQ(show(value), r.value) << r.texts.back();
    EXPECT_EQ(dump_state(ts.st()), r.after) << r.texts.back();
  }
}

// The integer limit applies before truncation: 2147483647.5 is refused although its whole part
// would fit. In 1?2:3:4 the first conditional reduces to 2, which leaves 2:4 with a colon of its
// own.
TEST(Evaluate, ReductionAndAssignmentErrors) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"1?2", "? の位置が不適当です。"},
      {"1?2?3:4", "? の位置が不適当です。"},
      {"0?1", "? の位置が不適当です。"},
      {"1:2", ": の位置が不適当です。"},
      {"1?2:3:4", ": の位置が不適当です。"},
      {"1:2?3", ": の位置が不適当です。"},
      {"-1=5", "計算式が不適当です"},
      {"(0-7)=5", "計算式が不適当です"},
      {"A'=2147483648", "整数に使えない数です。"},
      {"A'=-2147483649", "整数に使えない数です。"},
      {"@'=2147483647.5", "整数に使えない数です。"},
  };
  for (const Row& r : rows) {
    TestState ts;
    auto end = catch_end([&] { evaluate(ts.st(), r.text); });
    EXPECT_TRUE(ended_with(end, 255, fatal_report(r.message))) << r.text;
    // Nothing may be stored or pushed by an assignment that fails.
    EXPECT_EQ(dump_state(ts.st()), "@0") << r.text;
  }
}

// [pow10]5000 is a way to write infinity without a trap, whereas [pow10]400 overflows. A NaN
// operand traps before the operator looks at the other side, so even NaN^0 and NaN%0 end here.
// [sqrt][sqrt]-1 writes one library report, as the outer call traps on the NaN of the inner one.
TEST(Evaluate, FloatingPointTraps) {
  struct Row {
    const char* text;
    const char* kind;
    const char* err;  // library reports written before the trap
  };
  const Row rows[] = {
      {"1/0", "Divide by 0", ""},
      {"-1/0", "Divide by 0", ""},
      {"1\\0", "Divide by 0", ""},
      {"0/0", "Domain", ""},
      {"0\\0", "Domain", ""},
      {"[pow10]400", "Overflow", ""},
      {"[pow10]308*10", "Overflow", ""},
      {"[pow10]308+[pow10]308", "Overflow", ""},
      {"-[pow10]308-[pow10]308", "Overflow", ""},
      {"[pow10]308/0.1", "Overflow", ""},
      {"[pow10]308\\0.1", "Overflow", ""},
      {"2^1024", "Overflow", ""},
      {"[exp]709*[exp]709", "Overflow", ""},
      {"[pow10]5000-[pow10]5000", "Domain", ""},
      {"[pow10]5000*0", "Domain", ""},
      {"0*[pow10]5000", "Domain", ""},
      {"[pow10]5000/[pow10]5000", "Domain", ""},
      {"[pow10]5000%2", "Domain", ""},
      {"[pow10][pow10]5000", "Domain", ""},
      {"[sqrt]-1+0", "Domain", "sqrt: DOMAIN error\n"},
      {"[sqrt][sqrt]-1", "Domain", "sqrt: DOMAIN error\n"},
      {"-8^(1/3)+0", "Domain", "pow: DOMAIN error\n"},
      {"[log]-1*0", "Domain", "log: DOMAIN error\n"},
      {"[asin]2<1", "Domain", "asin: DOMAIN error\n"},
      {NAN_OPERAND "+1", "Domain", ""},
      {"1-" NAN_OPERAND, "Domain", ""},
      {NAN_OPERAND "==" NAN_OPERAND, "Domain", ""},
      {NAN_OPERAND "!=1", "Domain", ""},
      {NAN_OPERAND "&0", "Domain", ""},
      {"1|" NAN_OPERAND, "Domain", ""},
      {NAN_OPERAND "?1:2", "Domain", ""},
      {"!" NAN_OPERAND, "Domain", ""},
      {"-" NAN_OPERAND, "Domain", ""},
      {"?" NAN_OPERAND, "Domain", ""},
      {"[fabs]" NAN_OPERAND, "Domain", ""},
      {"A=" NAN_OPERAND, "Domain", ""},
      {"@=" NAN_OPERAND, "Domain", ""},
      {"(" NAN_OPERAND ")=1", "Domain", ""},
      {NAN_OPERAND "^0", "Domain", ""},
      {NAN_OPERAND "%0", "Domain", ""},
      {NAN_OPERAND ".", "Domain", ""},
  };
  for (const Row& r : rows) {
    TestState ts;
    auto end = catch_end([&] { evaluate(ts.st(), r.text); });
    EXPECT_TRUE(ended_with(end, 3, trap_report(r.kind))) << r.text;
    EXPECT_EQ(ts.sink.err, r.err) << r.text;
    EXPECT_EQ(dump_state(ts.st()), "@0") << r.text;
  }
}

// A NaN traps when an operator uses it, not when it is merely the result. An infinite dividend
// over 0 stays infinite, unlike 1/0. Where the library reports an overflow itself, the value is
// the largest double and evaluation goes on, as with 2^4096; 2^1024 traps instead.
TEST(Evaluate, InfinitiesUnderflowAndUnusedNaNsPassWithoutTrap) {
  struct Row {
    const char* text;
    std::string value;
    const char* err;
  };
  const Row rows[] = {
      {"[pow10]5000", "inf", ""},
      {"[pow10]5000+1", "inf", ""},
      {"[pow10]5000/0", "inf", ""},
      {"-[pow10]5000/0", "-inf", ""},
      {"[pow10]5000\\0", "inf", ""},
      {"[pow10]5000%0", "0", ""},
      {"1/[pow10]5000", "0", ""},
      {"5%[pow10]5000", "5", ""},
      {"[pow10]5000>[pow10]308", "1", ""},
      {"[pow10]5000^2", "inf", ""},
      {"[exp][pow10]5000", num(DBL_MAX), "exp: OVERFLOW error\n"},
      {"[pow10]-400", "0", ""},
      {"[pow10]-200*[pow10]-200", "0", ""},
      {"[pow10]-310*1", num(1e-310), ""},
      {"[pow10]-310/[pow10]10", num(1e-320), ""},
      {"[exp]-800", "0", ""},
      {"[exp]710", num(DBL_MAX), "exp: OVERFLOW error\n"},
      {"[log]0", num(-DBL_MAX), "log: SING error\n"},
      {"0^0", "1", "pow: DOMAIN error\n"},
      {"0^-1", num(DBL_MAX), "pow: DOMAIN error\n"},
      {"2^4096", num(DBL_MAX), "pow: OVERFLOW error\n"},
      // An infinite operand of a power through logarithms.
      {"2^[pow10]5000", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"(-2)^[pow10]5000", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"0.5^-[pow10]5000", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"[pow10]5000^0.5", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"[pow10]5000^5000", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"[pow10]5000^[pow10]5000", num(DBL_MAX), "pow: OVERFLOW error\n"},
      {"(-[pow10]5000)^5001", num(-DBL_MAX), "pow: OVERFLOW error\n"},
      {"[sqrt]-1", "nan", "sqrt: DOMAIN error\n"},  // the driver's sign test traps it
      {"-8^(1/3)", "nan", "pow: DOMAIN error\n"},
      {NAN_OPERAND, "nan", ""},
      {"1?2:" NAN_OPERAND, "2", ""},  // the branch not taken is dropped unused
      {"0?" NAN_OPERAND ":3", "3", ""},
      {"0?2:" NAN_OPERAND, "nan", ""},
  };
  for (const Row& r : rows) {
    TestState ts;
    // Compared as text because a NaN never equals itself.
    auto end = catch_end([&] { EXPECT_EQ(show(evaluate(ts.st(), r.text)), r.value) << r.text; });
    // If the evaluation ends early, the comparison inside the lambda is never reached, so the
    // missing end has to be checked separately.
    EXPECT_FALSE(end.ended) << r.text << " " << end.report;
    EXPECT_EQ(ts.sink.err, r.err) << r.text;
  }
}

TEST(Evaluate, LongestAndDeepestExpressions) {
  TestState ts;
  // 2047 additions fill a 4095-byte sub-token.
  std::string sum = "1";
  // One digit and 2047 pairs of +1 make 1 + 2*2047 = 4095 bytes and a sum of 2048.
  for (int i = 0; i < 2047; ++i) sum += "+1";
  ASSERT_EQ(sum.size(), 4095u);
  EXPECT_EQ(evaluate(ts.st(), sum.c_str()), 2048);
  // Nesting far beyond a signed byte of priority keeps eight per level.
  std::string nested;
  for (int i = 0; i < 1000; ++i) nested += "2*(";
  nested += "1";
  EXPECT_EQ(evaluate(ts.st(), nested.c_str()), std::ldexp(1.0, 1000));
  // The number of minus signs is even, so they cancel out and leave 3.
  std::string prefixes = std::string(2000, '(') + std::string(2000, '-') + "3";
  EXPECT_EQ(evaluate(ts.st(), prefixes.c_str()), 3);
}

TEST(Evaluate, RandomPrefixScalesByTheNextDraw) {
  TestState ts({}, 65536 + 7);  // seed 7
  std::uint32_t s = 7;
  for (int i = 0; i < 3; ++i) {
    // The test steps its own copy of the generator, and bits 16 to 30 over 32767 give a factor
    // from 0 to 1, both included. From 7 the state becomes 158868340, the draw 2424, and ?1000
    // about 73.98. Each evaluation must draw exactly once, or the following rounds fall out of
    // step.
    s = s * 22695477u + 1u;
    double r = static_cast<int>((s >> 16) & 0x7FFF) / 32767.0;
    EXPECT_EQ(evaluate(ts.st(), "?1000"), r * 1000) << i;
  }
}

}  // namespace
}  // namespace zorv
