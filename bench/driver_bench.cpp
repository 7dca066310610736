// Whole runs in-process: loops within one raw token, over the lines of a data
// file and on standard input (through the loop file), and a stream of numbers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "input/byte_source.h"
#include "app/entry.h"
#include "state/platform.h"
#include "support/harness.h"

namespace {

using zorv::test::NullSink;

// Runs zorv in a scratch directory over a data file (or standard input).
int run_once(const std::string& data_file_text, const std::string& stdin_text) {
  NullSink sink;
  zorv::MemorySource input(stdin_text);
  zorv::Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  if (data_file_text.empty()) {
    const char* argv[] = {"zorv"};
    return zorv::run_zorv(1, argv, platform);
  }
  const char* argv[] = {"zorv", "-bench.dat"};
  return zorv::run_zorv(2, argv, platform);
}

void run_loop(benchmark::State& state, const std::string& program, bool as_data_file) {
  zorv::test::ScopedWorkDir scratch;
  if (as_data_file) std::ofstream("bench.dat") << program;
  for (auto _ : state) {
    int status = run_once(as_data_file ? program : "", as_data_file ? "" : program);
    if (status != 0) state.SkipWithError("the run failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string passes(const benchmark::State& state) { return std::to_string(state.range(0)); }

void BM_LoopInOneRawToken(benchmark::State& state) {
  run_loop(state, "@_(i<" + passes(state) + ")_{_!(i=i+1)_}\n", true);
}
void BM_LoopOverLinesOfADataFile(benchmark::State& state) {
  run_loop(state, "@ (i<" + passes(state) + ") {\n!(i=i+1)\n}\n", true);
}
void BM_LoopOnStandardInput(benchmark::State& state) {
  run_loop(state, "@ (i<" + passes(state) + ") {\n!(i=i+1)\n}\n", false);
}
void BM_NumbersOnePerLine(benchmark::State& state) {
  std::string text;
  for (long i = 0; i < state.range(0); ++i) text += std::to_string(i * 7919 % 1000003) + "\n";
  run_loop(state, text, true);
}

// A definition left open takes the rest of the input as its body.
void BM_OpenDefinitionOfManyTokens(benchmark::State& state) {
  std::string text = "#A\n";
  for (long i = 0; i < state.range(0); ++i) text += std::to_string(i) + "\n";
  run_loop(state, text, true);
}

BENCHMARK(BM_LoopInOneRawToken)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopOverLinesOfADataFile)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopOnStandardInput)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumbersOnePerLine)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDefinitionOfManyTokens)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
