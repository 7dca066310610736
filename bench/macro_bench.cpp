// Cost of expanding one raw token: a two-argument call, nested calls, and a
// token with no call at all.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "input/byte_source.h"
#include "macro/macro.h"
#include "base/fatal.h"
#include "state/platform.h"
#include "state/state.h"
#include "support/harness.h"

namespace {

// A state over empty standard input with B2 = (ｱ)-(ｲ).
struct MacroState {
  zorv::test::TestState ts;
  zorv::CalcState* st = &ts.st();
  MacroState() {
    int b = zorv::begin_definition(*st, "#B2");
    zorv::add_body_token(*st, b, "(\xB1)-(\xB2)");
  }
};

void run_expansion(benchmark::State& state, const char* token) {
  MacroState ms;
  zorv::CalcState* st = ms.st;
  std::size_t n = std::strlen(token) + 1;
  for (auto _ : state) {
    std::memcpy(st->expansion.get(), token, n);
    zorv::expand_macros(*st, n - 1);
    benchmark::DoNotOptimize(st->expansion[0]);
  }
}

void BM_TwoArgumentCall(benchmark::State& state) { run_expansion(state, "B(X+1,3)"); }
void BM_NestedCalls(benchmark::State& state) { run_expansion(state, "B(B~(X+1,3),B~(2,Y))"); }
void BM_TokenWithoutCall(benchmark::State& state) { run_expansion(state, "(X+1)-[sin]($1F*y)"); }

// The worst a token can cost: a cycle that never grows, behind 4,000 bytes
// of variables that every search passes, runs into the replacement bound.
void BM_EndlessCycleBehindLongText(benchmark::State& state) {
  MacroState ms;
  zorv::CalcState* st = ms.st;
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "+A";
  body += "+QB";
  zorv::begin_definition(*st, "#Y");
  zorv::append_macro_text(*st, zorv::var_slot('Y'), body.c_str());
  zorv::add_body_token(*st, zorv::begin_definition(*st, "#Q"), "Q");
  for (auto _ : state) {
    std::memcpy(st->expansion.get(), "Y~", 3);
    try {
      zorv::expand_macros(*st, 2);
    } catch (const zorv::FatalExit& e) {
      benchmark::DoNotOptimize(e.status);
    }
  }
}

BENCHMARK(BM_TwoArgumentCall);
BENCHMARK(BM_NestedCalls);
BENCHMARK(BM_TokenWithoutCall);
BENCHMARK(BM_EndlessCycleBehindLongText)->Unit(benchmark::kMillisecond);

}  // namespace
