// Everything a run takes from its surroundings besides the named files: the
// seams of the ground floor and the byte source of standard input, gathered
// in one record that the program on top (or a test) fills in.
#pragma once

#include "base/seams.h"
#include "input/byte_source.h"

namespace zorv {

struct Platform {
  OutputSink* sink = nullptr;            // standard output and standard error
  ByteSource* standard_input = nullptr;  // the data input when no data file is named
  Keyboard* keyboard = nullptr;          // null: no key is ever waiting
  Clock* clock = nullptr;                // null: the real calendar clock
  long fail_allocation = -1;             // allocation number that fails, counted from 0; -1 never
  long* allocations = nullptr;           // where a whole run leaves the number of allocations
                                         // its gate counted (tests); null: nowhere
  bool caches = true;  // false: the run keeps no work for reuse (tests run both ways)
  bool native = true;  // false: recorded passes are never run as machine code
  long* native_runs = nullptr;  // counts the times native code begins to run (tests); may be null
  long* native_reruns = nullptr;  // counts the native runs ended by a raised flag, whose pass the
                                 // dispatch runs again (tests); may be null
};

}  // namespace zorv
