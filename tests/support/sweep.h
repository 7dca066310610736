// The allocation sweep: a whole run made again with each of its allocations
// failing in turn (through the allocation gate, RunOptions::fail_allocation).
// Every such run must end as the run where none fails does (a cache whose
// memory cannot be had is done without, to the same bytes and files), or with
// a report that memory ran out after what that run wrote first: a nonzero
// status, standard output a prefix of its output, and standard error a prefix
// of its standard error followed by the report. Never status 0 with output
// lost, never a crash.
#pragma once

#include <functional>
#include <string>

#include "support/harness.h"

namespace zorv::test {

// What a sweep did.
struct SweepTally {
  long allocations = 0;  // allocations of the run where none fails
  long runs = 0;         // runs with one failing
  long unharmed = 0;     // of them, runs that ended as the run where none fails
  long reported = 0;     // runs that ended with a report of memory
};

// One run of the program with allocation `fail_at` made to fail (-1: none).
using RunFailing = std::function<RunResult(long fail_at)>;

// Sweeps the allocations of `run` from `offset` on, every `stride`-th of
// them, checking each ending; the first wrong one is reported under `name`.
SweepTally expect_every_allocation_failing(const std::string& name, const RunFailing& run,
                                           long stride = 1, long offset = 0);

// The same for a run whose ending without a failure is known: checked
// against `normal` first.
SweepTally expect_every_allocation_failing(const std::string& name, const RunFailing& run,
                                           const RunResult& normal, long stride = 1,
                                           long offset = 0);

}  // namespace zorv::test
