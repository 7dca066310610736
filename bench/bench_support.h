// Shared pieces of the benchmarks and the fuzz harness: a sink that drops
// what is written, and a state built as a run builds it.
#pragma once

#include <cstddef>
#include <memory>

#include "input/byte_source.h"
#include "state/platform.h"
#include "state/state.h"

namespace zorv::bench {

class NullSink final : public OutputSink {
 public:
  void write_out(const char*, std::size_t) override {}
  void write_err(const char*, std::size_t) override {}
  void flush_out() override {}
};

// A state over the given standard input, with no files.
inline std::unique_ptr<CalcState> built_state(OutputSink& sink, MemorySource& input) {
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  auto st = std::make_unique<CalcState>();
  build_state(*st, platform, nullptr, nullptr, false, 0);
  return st;
}

}  // namespace zorv::bench
