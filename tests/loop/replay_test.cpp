// The loop caches at their limits: more expressions than the pool of
// compiled forms holds, a pass longer than its record can hold, a tape that
// runs out of bytes or of rows, a text that expands to nothing,
// stamps that begin again, refused negatives and unsigned output at passes
// acted on again. Each case gives the exact bytes with every cache on and off.
#include <gtest/gtest.h>

#include <string>

#include "base/bounds.h"
#include "driver/pipeline.h"
#include "loop/engine.h"
#include "loop/pass.h"
#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

using test::GoldenCase;

// `count` words made by `make(k)`, blank-separated.
template <typename F>
std::string words(int count, F make) {
  std::string out;
  for (int k = 0; k < count; ++k) out += make(k) + " ";
  return out;
}

ZORV_GOLDEN_TEST(Replay, LoopsAtTheLimitsOfTheCaches, test::Routes::Both) {
  // 300 distinct expressions, more than the pool of compiled forms holds,
  // in a pass longer than its record keeps.
  std::string adds = words(300, [](int k) { return "!(a=a+" + std::to_string(k) + ")"; });
  // 200 expanded tokens of 92 bytes: more rows than the tape keeps.
  std::string long_adds = words(200, [](int) { return "!(j=j+" + std::string(85, '0') + "1)"; });
  // 3000 ignored tokens of 100 bytes: more bytes than the tape keeps, in
  // fewer entries than it has.
  std::string ignored = words(3000, [](int) { return "'" + std::string(99, 'y'); });
  return {
      {"pool full and pass too long", "!(i=0) @ (i<3) { " + adds + "!(i=i+1) } a\n", "134550\n",
       "\r"},
      {"tape rows run out", "!(i=0) @ (i<2) { " + long_adds + "!(i=i+1) } j\n", "400\n", "\r"},
      {"tape bytes run out", "!(i=0) @ (i<2) { " + ignored + "!(i=i+1) } i\n", "2\n", "\r"},
      {"a letter alone is a variable, no call", "#P0 # !(i=0) @ (i<3) { P !(i=i+1) } i\n",
       "0\n0\n0\n3\n", "\r"},
      {"a token that expands to nothing", "#P0 # !(i=0) @ (i<3) { P~ !(i=i+1) } i\n", "3\n",
       "\r"},
      // The outer body runs the tape out; the tape begins again at the inner
      // head, where the outer loop-back then does not find its head.
      {"an outer head no longer in the tape",
       "!(i=0) @ (i<2) { " + ignored + "!(j=0) @ (j<2) { !(j=j+1) } !(i=i+1) } i j\n", "2\n2\n",
       "\r"},
      // Raw tokens fill the tape's bytes to the last 1,500; the next one fits,
      // its expansion of about 3,000 bytes does not.
      {"an expansion beyond the tape's bytes",
       "#M0 " + words(30, [](int) { return "!(" + std::string(96, '0') + ")"; }) + "# " +
           "!(i=0) @ (i<2) { " + words(2580, [](int) { return "'" + std::string(99, 'y'); }) +
           "M~ !(i=i+1) } i\n",
       "2\n", "\r"},
      // The same on the second pass, where M has grown and the loop takes its
      // tokens from the tape: the input goes on after M~.
      {"an expansion that outgrows the tape on a later pass",
       "#M0 !(0) # !(i=0) @ (i<3) { " +
           words(2540, [](int) { return "'" + std::string(99, 'y'); }) + "M~ #M0 " +
           words(30, [](int) { return "!(" + std::string(96, '0') + ")"; }) +
           "# !(i=i+1) :i } i\n",
       ":1\n:2\n:3\n3\n", "\r"},
  };
}

// Passes that leave the recorded pass, or take it in another way:
// a sub-token taken as a condition on one pass and as a prefixed expression on
// the next; a "}" that closes an if block within the loop's own text; a head
// whose text a redefinition has changed, entered again at its old offset.
ZORV_GOLDEN_TEST(Replay, PassesThatTakeTheirSubTokensInAnotherWay, test::Routes::Both) {
  return {
      {"a condition on odd passes, an expression on even ones",
       "!(i=0)_@_(i<6)_{_?_(i%2)_?_!(k=k+1)_:(k)_!(i=i+1)_}\n", ":1\n:3\n:5\n", "\r"},
      {"an if block closed within the head's text", "!(i=0)_@_(i<3)_{_?_1_{_:(i)_}_!(i=i+1)_}\n",
       ":0\n:1\n:2\n", "\r"},
      {"the same, with nothing printed in the pass",
       "!(i=0)_@_(i<5)_{_?_1_{_!(k=k+i)_}_!(i=i+1)_} k\n", "10\n", "\r"},
      // 5_@_(i<3) becomes 77_@_(i<3): the loop-back enters it at offset 2,
      // the empty sub-token after 77, which prints 0.
      {"a head text changed by a redefinition", "#M0 5 # M_@_(i<3) { #M0 77 # !(i=i+1) } :i\n",
       "5\n0\n:3\n", "\r"},
  };
}

// Compiled steps on later passes meet what the value stack can make of bytes
// pushed as integers: an infinity, which the steps carry on as the plain
// evaluation does, and a NaN, which traps where it is used: in a print, a
// store, a loop condition or an expression whose value is not written out.
ZORV_GOLDEN_TEST(Replay, CompiledStepsMeetInfinitiesAndNaNs, test::Routes::Both) {
  // From the third pass on, the double popped is +INF or a quiet NaN.
  const std::string push_inf = "!(@'=0) !(@'=(i>1)*2146435072) ";
  const std::string push_nan = "!(@'=0) !(@'=(i>1)*2146959360) ";
  return {
      {"sums, differences and products of an infinity",
       "!(i=0) @ (i<4) { " + push_inf +
           "!(a=@) :(a+i) :(a-i) :(a*2) !(b=a+i) !(c=a-i) !(d=a*2) :(b+c+d) :(a<i) !(i=i+1) }\n",
       ":0\n:0\n:0\n:0\n:0\n:1\n:-1\n:0\n:0\n:1\n"
       ":+INF\n:+INF\n:+INF\n:+INF\n:0\n:+INF\n:+INF\n:+INF\n:+INF\n:0\n",
       "\r"},
      {"a NaN compared", "!(i=0) @ (i<4) { " + push_nan + ":(@<1) !(i=i+1) }\n", ":1\n:1\n",
       test::trap_report("Domain"), 3},
      {"a NaN stored", "!(i=0) @ (i<4) { " + push_nan + "!(a=@) :a !(i=i+1) }\n", ":0\n:0\n",
       test::trap_report("Domain"), 3},
      {"a NaN at the end of a loop condition",
       "!(i=0) !(@'=0) !(@'=0) @ (@+1) { " + push_nan + "!(i=i+1) } :i\n", "",
       test::trap_report("Domain"), 3},
      {"a NaN at the end of an expression not printed",
       "!(i=0) @ (i<4) { " + push_nan + "!(@/2) :i !(i=i+1) }\n", ":0\n:1\n",
       test::trap_report("Domain"), 3},
  };
}

// What a state built with `flags` prints for `input`, with caches on or off:
// its lines, then the report that ended it, if any.
// Escape waits at the keyboard poll numbered `escape_at`, if any.
std::string lines_with_flags(const std::string& input, std::uint8_t flags, bool caches,
                             int escape_at = -1) {
  test::ScopedWorkDir dir;  // the loop file of standard input is made here
  test::MemorySink sink;
  MemorySource in(input);
  test::ScriptedKeyboard keyboard;
  if (escape_at >= 0) keyboard.keys = {{escape_at, 27}};
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &in;
  platform.keyboard = &keyboard;
  platform.caches = caches;
  CalcState st;
  build_state(st, platform, nullptr, nullptr, false, flags);
  return test::lines_of(st);
}

// Refused negatives hold at passes acted on again: a prefixed expression
// there is not refused, an unprefixed negative is, and every condition and
// print goes through the same checks.
TEST(Replay, OutputFlagsAtPassesActedOnAgain) {
  struct Row {
    std::uint8_t flags;
    const char* input;
    std::string lines;
  } rows[] = {
      {2, "!(a=2) !(i=0) @ (i<5) { !(a=a-1) !(i=i+1) } i a\n", "5 | \r演算の結果がマイナスです\n"},
      {2, "!(a=9) !(i=0) @ (a) { !(a=a-1) !(i=i+1) } i\n", "9 "},
      {2, "!(i=0) @ (i<4) { !(b=b-i) :(i+b) !(i=i+1) } ;b b\n",
       ":0 :0 :-1 :-3 ;-6 | \r演算の結果がマイナスです\n"},
  };
  for (const Row& row : rows) {
    for (bool caches : {true, false})
      EXPECT_EQ(lines_with_flags(row.input, row.flags, caches), row.lines)
          << row.input << (caches ? " (caches on)" : " (caches off)");
  }
}

// Every operation a recorded pass is acted on again by, and every way of
// leaving it: conditions that end in a comparison, in another step, in a
// variable or in a form that loads, and one that traps; "!" expressions with
// and without steps and with loads; products read by the step after them
// and one that overflows; a pair of braces inside a block, a "@"
// inside the pass, prints; passes that begin with the condition of an "?"
// that changes from pass to pass; and a pass of more steps than its
// operations hold. Each gives the same lines with caches on and off.
TEST(Replay, EveryOperationOfAPass) {
  std::string steps = words(150, [](int k) { return "!(a=a+" + std::to_string(k) + "*2+1)"; });
  struct Row {
    std::uint8_t flags;
    std::string input;
    std::string lines;
  } rows[] = {
      {0, "!(i=5) @ (i>0) { !(i=i-1) } i\n", "0 "},
      {0, "!(i=0) @ (i<3)&(i>-1) { !(i=i+1) } i\n", "3 "},
      {0, "!(a=3) @ a { !(a=a-1) } a\n", "0 "},
      {0, "!(n'=3) @ (i<n') { !(i=i+1) !(s=s+n') } i s\n", "3 9 "},
      {0, "@ (i<5)&([sqrt](2-i)+1) { !(i=i+1) } i\n",
       "| Floating point error: Domain.\nAbnormal program termination\r\n"},
      {0, "@ (i<3) { !i !(i=i+1) !(7) } i\n", "3 "},
      {0, "@ (i<3) { { !(i=i+1) } } i\n", "3 "},
      {0, "@ (i<3) { { !(i=i+1) } !(j=j+2) } i j\n", "3 6 "},
      {0, "@ (i<3) { !(i=i+1) @ 0 5 } i\n", "3 "},
      {0, "@ (i<3) { :i !(i=i+1) } i\n", ":0 :1 :2 3 "},
      {0, "@ (i<7) { !(i=i+1) !(j=1-j) ? (j) !(k=k+1) } i k\n", "7 4 "},
      {0, "@ (i<7) { !(i=i+1) !(j=1-j) ? (j) { !(k=k+1) } :k } i k\n", ":1 :1 :2 :2 :3 :3 :4 7 4 "},
      {0,
       "@ (i<3) { !(a=a-i*2) !(b=b+i*3) !(c=c-(i*2)*i) !(d=i*2-d) !(e=e+(f-i*3)) !(i=i+1) }\n"
       "a b c d e\n",
       "-6 9 -10 2 -9 "},
      {0, "!(m=10^200) @ (i<3) { !(a=a+m*m) !(i=i+1) } a\n",
       "| Floating point error: Overflow.\nAbnormal program termination\r\n"},
      {0, "@ (i<4) { " + steps + "!(i=i+1) } a\n", "90000 "},
      {1, "@ (1.5-i/2) { !(i=i+1) } i\n", "2 "},
      {2, "@ (5-i*2) { !(i=i+1) } i\n", "| \r演算の結果がマイナスです\n"},
      {2, "!(n'=2) @ (i<3) { !(s=s-n') !(i=i+1) } i\n", "3 "},
  };
  for (const Row& row : rows) {
    for (bool caches : {true, false})
      EXPECT_EQ(lines_with_flags(row.input, row.flags, caches), row.lines)
          << row.input.substr(0, 60) << (caches ? " (caches on)" : " (caches off)");
  }
}

// A letter that an underscore touches is a macro call, also in unsigned
// output: in ?_(i>3)_a the undefined macro a expands to nothing, the trailing
// underscore gives no sub-token, and the body of "?" is the next one,
// !(i=i+1), skipped while i is at most 3. So i stays 0 and the loop runs until
// Escape, as it does with the output flags clear; (a) is the variable.
TEST(Replay, ALetterAfterAnUnderscoreIsAMacroCall) {
  const std::string loop = "!(a=2) !(i=0) @ (i<5) { !(a=a-1) ?_(i>3)_";
  const std::string escape = "| \r計算を中止します。\n";
  struct Row {
    std::uint8_t flags;
    std::string input;
    int escape_at;
    std::string lines;
  } rows[] = {
      {1, loop + "(a) !(i=i+1) }\n", -1, "4294967293 "},
      {0, loop + "(a) !(i=i+1) }\n", -1, "-3 "},
      {1, loop + "a !(i=i+1) :a }\n", 4, ":1 :0 :4294967295 :4294967294 " + escape},
      {0, loop + "a !(i=i+1) :a }\n", 4, ":1 :0 :-1 :-2 " + escape},
      {1, loop + "a !(i=i+1) }\n", 500, escape},
  };
  for (const Row& row : rows) {
    for (bool caches : {true, false})
      EXPECT_EQ(lines_with_flags(row.input, row.flags, caches, row.escape_at), row.lines)
          << row.input << (caches ? " (caches on)" : " (caches off)");
  }
}

// A head whose pass is never recorded whole (an outer loop, whose passes the
// inner loop-backs cut short) records again in its own trace, not in the next
// one in turn: the pass recorded from the inner head stays for every outer
// pass, and two heads alive at once are far from the kPassTraces the traces
// hold.
TEST(Replay, AHeadWhosePassIsNeverRecordedKeepsOneTrace) {
#ifdef ZORV_CHECKS
  std::uint64_t replaced = bound_reached[static_cast<int>(Bound::PassTraces)];
#endif
  // An inner loop of one pass: its pass ends at the outer loop-back, and the
  // outer pass meets the inner loop-back with no pass of it ready.
  test::TestState ts("!(o=0) @ (o<20) { !(a=0) @ (a<1) { !(a=a+1) } !(o=o+1) } o a\n");
  EXPECT_EQ(test::lines_of(ts.st()), "20 1 ");
  int ready = 0, failed = 0;
  for (const PassTrace& tr : ts.st().loop->passes->traces) {
    ready += is_ready(tr.life);
    failed += tr.life == TraceLife::Failed;
  }
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(failed, 2);  // each head's, recorded again in its own
#ifdef ZORV_CHECKS
  EXPECT_EQ(bound_reached[static_cast<int>(Bound::PassTraces)], replaced);
#endif
}

// An outer loop's pass records with its inner loop as one operation: both
// heads have a pass ready, and the outer one holds an Inner.
TEST(Replay, AnOuterPassRecordsWithItsInnerLoop) {
  test::TestState ts("!(o=0) @ (o<20) { !(a=0) @ (a<5) { !(a=a+1) } !(o=o+1) } o a\n");
  EXPECT_EQ(test::lines_of(ts.st()), "20 5 ");
  int ready = 0, failed = 0, inner = 0;
  for (const PassTrace& tr : ts.st().loop->passes->traces) {
    ready += is_ready(tr.life);
    failed += tr.life == TraceLife::Failed;
    for (int k = 0; is_ready(tr.life) && k < tr.op_count; ++k)
      inner += tr.ops[k].kind == PassOpKind::Inner;
  }
  EXPECT_EQ(ready, 2);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(inner, 1);
}

// After four thousand million kept texts the stamps begin again; the texts
// kept so far are dropped and the loop goes on to the same lines.
// They begin again at every place of the run: at a loop head, at a
// redefinition, at a text kept in the tape.
TEST(Replay, StampsBeginAgain) {
  for (std::uint32_t left = 1; left <= 12; ++left) {
    test::TestState ts("!(i=0) @ (i<6) { #M1 (\xB1+i) # M(i) !(i=i+1) } i\n");
    CalcState& st = ts.st();
    loop_engine(st)->last_stamp = ~0u - left;
    EXPECT_EQ(test::lines_of(st), "0 2 4 6 8 10 6 ") << left;
    EXPECT_LT(st.loop->last_stamp, 100u) << left;
  }
}

// The macro generation and the tape's epoch count on past four thousand
// million: a loop that redefines its macros on every pass goes on to the
// same lines wherever the counts stood. (A generation of 32 bits would come
// back to 0, the mark of a raw token with no kept text, after some 45
// minutes of such a loop, and take the redefinitions for kept texts.)
TEST(Replay, GenerationAndEpochCountOn) {
  const char* program =
      "!(i=0) @ (i<4) { #M1 (\xB1+1) # M(i) #M1 (\xB1+2) # M(i) !(i=i+1) } i\n";
  for (std::uint32_t left = 0; left <= 12; ++left) {
    test::TestState by_generation(program);
    by_generation.st().macro_generation = ~std::uint32_t{0} - left;
    EXPECT_EQ(test::lines_of(by_generation.st()), "1 2 2 3 3 4 4 5 4 ") << left;
    test::TestState by_epoch(program);
    loop_engine(by_epoch.st())->tape_epoch = ~std::uint32_t{0} - left;
    EXPECT_EQ(test::lines_of(by_epoch.st()), "1 2 2 3 3 4 4 5 4 ") << left;
  }
}

}  // namespace
}  // namespace zorv
