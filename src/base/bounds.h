// Counters of the capacity bounds of the work kept for loops, for the tests
// of the checked builds: each place where a bound stops a cache says so with
// ZORV_BOUND_REACHED(kind), which counts into bound_reached when ZORV_CHECKS
// is defined (the sanitizer, fuzzing and debug builds) and is nothing
// otherwise. The tests that fill each kept structure past its bound
// (tests/loop/bounds_test.cpp) read the counters to prove which bound their
// programs reach.
#pragma once

#include <cstdint>

namespace zorv {

enum class Bound : std::uint8_t {
  TapeEntries,    // a raw token finds every entry of the tape in use (kTapeEntries)
  TapeBytes,      // a raw token finds no room in the tape's bytes (kTapeBytes)
  TapeTextBytes,  // an expanded text to keep finds no room in the tape's bytes (kTapeBytes)
  TapeRows,       // an expanded text to keep finds no room in the tape's rows (kTapeRows)
  PassActions,    // a sub-token finds the actions of the pass being recorded full (kPassActions)
  PassOps,        // the steps of an expression do not fit the operations of a pass (kPassOps)
  PassTraces,     // a new loop head takes the trace of a current recorded pass (kPassTraces)
  PassPaths,      // a condition finds no free trace for its path the other way (kPassPaths)
  ProgramPool,    // a text to compile finds every compiled form of the pool in use (kProgramPool)
  ProgramCells,   // a text to compile has more cells than a compiled form holds (kProgramCells)
  ProgramLoads,   // a text to compile has more loads than a compiled form holds (kProgramCells)
  Count
};

inline constexpr int kBoundKinds = static_cast<int>(Bound::Count);

#if defined(ZORV_CHECKS)
// How often each bound has stopped a cache in this process, by Bound.
inline std::uint64_t bound_reached[kBoundKinds] = {};
#define ZORV_BOUND_REACHED(kind) \
  static_cast<void>(++::zorv::bound_reached[static_cast<int>(::zorv::Bound::kind)])
#else
#define ZORV_BOUND_REACHED(kind) static_cast<void>(0)
#endif

}  // namespace zorv
