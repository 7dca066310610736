// The seams to the world outside the interpreter: where output goes, where
// standard input comes from, the console keyboard and the clock. The entry
// point wires them to the real process; tests wire them to memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv {

class ByteSource;

// Standard output and standard error. Standard output may be buffered by the
// sink; every write to standard error first flushes standard output.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write_out(const char* bytes, std::size_t n) = 0;
  virtual void write_err(const char* bytes, std::size_t n) = 0;
  virtual void flush_out() = 0;
};

// The console keyboard, polled at every loop head that is not skipped.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next waiting key (0 to 255), or -1 when none is waiting. Never blocks.
  virtual int poll_key() = 0;
};

// Everything a run takes from its surroundings besides the named files.
struct Platform {
  OutputSink* sink = nullptr;
  ByteSource* standard_input = nullptr;
  Keyboard* keyboard = nullptr;                 // null: no key is ever waiting
  std::int64_t (*seconds_now)() = nullptr;      // calendar time; null: the real clock
  // Fault injection: the allocation with this number (counted from 0 within
  // the run) fails as if no memory were left; -1 never.
  long fail_allocation = -1;
};

}  // namespace zorv
