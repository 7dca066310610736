// A compiled expression gives what its plain evaluation gives: the same
// value, the same report or trap, and the same variables, value stack and
// random state afterwards, whatever the variables hold when it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "expect.h"
#include "expr/evaluate.h"
#include "expr/run_compiled.h"
#include "expr/values.h"

namespace zorv {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The variables and the value stack a text is run over.
struct Env {
  double a, b, c, i;
  std::int32_t j;
  int pushes;  // doubles on the value stack
};

void set_env(CalcState& st, const Env& e) {
  for (int k = 0; k < kSlots; ++k) {
    st.reals[k] = 0;
    st.longs[k] = 0;
  }
  st.reals[26] = e.a;
  st.reals[27] = e.b;
  st.reals[28] = e.c;
  st.reals[34] = e.i;
  st.longs[35] = e.j;
  st.value_depth = 0;
  for (int k = 0; k < e.pushes; ++k) push_value_double(st, 1.5 + k);
  st.random_state = 777;
}

// Everything the evaluation leaves behind, as one line.
std::string outcome(CalcState& st, const test::Ending& end, double v) {
  std::string s = end.ended ? "ended " + std::to_string(end.status) + " " + end.report
                            : "value " + (std::isnan(v) ? std::string("nan") : test::num(v));
  for (int k = 0; k < kSlots; ++k)
    s += " " + test::num(st.reals[k]) + "/" + std::to_string(st.longs[k]);
  s += " stack " + std::string(reinterpret_cast<const char*>(st.values), st.value_depth);
  s += " random " + std::to_string(st.random_state);
  return s;
}

TEST(Compiled, RunsAsThePlainEvaluation) {
  const char* const texts[] = {
      "i+1",
      "(i=i+1)",
      "a=b+c*a",
      "a=b",
      "i<5",
      "a<b",
      "a>b",
      "a-b",
      "a*b",
      "1/a",
      "a\\b",
      "a%b",
      "a^b",
      "(a?b:c)",
      "a?b:c",
      "-a",
      "[sqrt]a",
      "@+1",
      "@'*2",
      "j'=b",
      "@=a",
      "?a",
      "a=@",
      "(a=1)+a",
      "a==b",
      "a!=b",
      "a<=b",
      "a>=b",
      "a&b",
      "a|b",
      "a.",
      "a:",
      "a#",
      "$FF+a",
      "a=b=c",
      "(1+2)=a",
      "-1=a",
      "a=[pow10]b",
      "b+a-c*i",
      "((a+b)*(c-i))/(a-b)",
      "[exp]a+[log]b",
      "@+@",
      "j'+j'",
      "a=b<c",
      "1?2",
      "a:b",
      "i=i+1.5",
      "c=51.5",
      "z=a+b",
      "A5",
      "123456789012345.6+a",  // numbers past the digits gathered in an integer
      "12345678901234567890*a",
      "1.2.3-a",
      // Loads of one cell one after another: the last gives its value, the
      // pops before it still pop.
      "a@",
      "a@'*b+c",
      "j'@'",
      "j'@'@'-a",
      "@a",
      "@'j'",
      "ab",
      "@@",
      // Stores to integer variables: truncated, refused outside 32 bits, a
      // slot between 52 and 53 taken as A', 105 a push.
      "j'=a",
      "j'=j'+1",
      "(j'=a-b)+j'",
      "a=(k'=b*c)+k'",
      "(52.5)=a",
      "(104.5)=a",
      "(105)=a",
  };
  const Env envs[] = {
      {1, 2, 3, 4, 5, 4},          {kNaN, 1, 1, 1, 1, 2},
      {kInf, -kInf, 0, 1, 1, 2},   {0, 0, 0, 0, 0, 0},
      {-3.5, 2, 0, 7, -9, 1},      {1e308, 1e308, -1e308, 2, 0, 2},
      {51.9, 0.5, 52, 53, 1, 2},   {-0.5, -1, 2.5, 1e300, 2147483647, 2},
      {1, kNaN, kNaN, kNaN, 1, 2}, {2, kInf, kInf, -kInf, 1, 2},
      // The bounds of an integer variable, and just beyond them.
      {2147483647.5, -2147483648.5, 1, 2147483647, 2147483647, 2},
      {-2147483648, 2147483647, -1, -2147483648.0, -2147483647 - 1, 2},
  };
  int compiled_texts = 0;
  for (const char* text : texts) {
    // Compiled over variables on which it runs without a fault.
    // Compiled twice: one form stays bound to the state it was compiled in.
    Program program, home_program;
    bool compiled = false;
    {
      test::TestState ts;
      set_env(ts.st(), envs[0]);
      test::catch_end([&] { evaluate_compiling(ts.st(), text, program, compiled); });
    }
    test::TestState home;
    set_env(home.st(), envs[0]);
    test::catch_end([&] { evaluate_compiling(home.st(), text, home_program, compiled); });
    if (!compiled) continue;
    ++compiled_texts;
    for (const Env& e : envs) {
      // Run on another state's variables (bound to them first), and on the
      // state it was compiled in, inline when it has nothing to load.
      test::TestState plain, fast;
      set_env(plain.st(), e);
      set_env(fast.st(), e);
      home.sink.err.clear();
      set_env(home.st(), e);
      double pv = 0, fv = 0, hv = 0;
      test::Ending pe = test::catch_end([&] { pv = evaluate(plain.st(), text); });
      test::Ending fe = test::catch_end([&] { fv = run_compiled_inline(fast.st(), program); });
      test::Ending he = test::catch_end([&] { hv = run_compiled_inline(home.st(), home_program); });
      EXPECT_EQ(outcome(fast.st(), fe, fv), outcome(plain.st(), pe, pv)) << text;
      EXPECT_EQ(fast.sink.err, plain.sink.err) << text;
      EXPECT_EQ(outcome(home.st(), he, hv), outcome(plain.st(), pe, pv)) << text;
      EXPECT_EQ(home.sink.err, plain.sink.err) << text;
    }
  }
  EXPECT_GE(compiled_texts, 40);
}

// A text whose cells mix a load with digits or a fraction, or load a
// variable after another load of the same cell, or that needs more room than
// a compiled form has, is left to the plain evaluation.
TEST(Compiled, TextsThatAreNotCompiled) {
  std::string long_sum = "1";
  for (int k = 0; k < 40; ++k) long_sum += "+a";
  for (const std::string& text :
       {std::string("a5"), std::string("a.5"), std::string(".-a"), std::string("@a"),
        std::string("@'j'"), std::string("ab"), long_sum}) {
    test::TestState ts;
    set_env(ts.st(), Env{1, 2, 3, 4, 5, 4});
    Program program;
    bool compiled = true;
    double v = evaluate_compiling(ts.st(), text.c_str(), program, compiled);
    EXPECT_FALSE(compiled) << text;
    test::TestState again;
    set_env(again.st(), Env{1, 2, 3, 4, 5, 4});
    EXPECT_EQ(test::num(v), test::num(evaluate(again.st(), text.c_str()))) << text;
  }
}

}  // namespace
}  // namespace zorv
