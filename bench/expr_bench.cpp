// Cost of one evaluation (scan and reduction) of a short expression with
// variables, of an expression of 30 operator entries, and of the longest
// sub-token.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "expr/evaluate.h"
#include "input/byte_source.h"
#include "state/platform.h"
#include "state/state.h"
#include "support/harness.h"

namespace {

// A state over empty standard input with A..Z = 1..26 and A'..Z' = 1..26.
void set_variables(zorv::CalcState& st) {
  for (int slot = 0; slot < 26; ++slot) {
    st.reals[slot] = slot + 1;
    st.longs[slot] = slot + 1;
  }
}

void run_evaluation(benchmark::State& state, const char* text) {
  zorv::test::TestState ts;
  set_variables(ts.st());
  for (auto _ : state) {
    double v = zorv::evaluate(ts.st(), text);
    benchmark::DoNotOptimize(v);
  }
}

void BM_ShortExpression(benchmark::State& state) { run_evaluation(state, "(A*3+B)/2-C'"); }

// 30 entries: 26 two-operand operators, 2 prefixes, a function call and a
// postfix mark, with three parenthesised groups.
void BM_ThirtyOperators(benchmark::State& state) {
  run_evaluation(state,
                 "(A*3+B)/2-C'+D*(E-F)/G+H^2-I%7+J\\3*-K+[sqrt]P-Q*R+S/T"
                 "+V*W-!X+(Y-Z)*2#");
}

// The longest sub-token: 2047 additions in 4095 bytes.
void BM_LongestSubToken(benchmark::State& state) {
  static const std::string text = [] {
    std::string s = "1";
    for (int i = 0; i < 2047; ++i) s += "+1";
    return s;
  }();
  run_evaluation(state, text.c_str());
}

}  // namespace

BENCHMARK(BM_ShortExpression);
BENCHMARK(BM_ThirtyOperators);
BENCHMARK(BM_LongestSubToken);
