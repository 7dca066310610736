// The seams to the world outside the interpreter that every layer may see:
// where output goes, the console keyboard, the calendar clock and the gate
// that every run-time allocation passes. The program on top wires them to the
// real process; tests wire them to memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "base/block.h"

namespace zorv {

// Standard output and standard error. Standard output may be buffered by the
// sink; every write to standard error first flushes standard output. A sink
// that fails to write standard output keeps that fact for the entry point.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write_out(const char* bytes, std::size_t n) = 0;
  virtual void write_err(const char* bytes, std::size_t n) = 0;
  virtual void flush_out() = 0;
  // The line counter (the number of the line being read), written to
  // standard error as any other bytes there; a sink that shows it on a
  // terminal keeps it off the screen line of whatever comes next.
  virtual void write_counter(const char* bytes, std::size_t n) { write_err(bytes, n); }
  // Someone else is about to write to the terminal open on `fd` (the line
  // editor's display, the echo of a typed line): a counter showing there is
  // cleared first. Nothing where none shows.
  virtual void clear_counter_on(int fd) { (void)fd; }
  // True from the first write to standard output that failed on.
  bool out_lost() const { return out_lost_; }

 protected:
  bool out_lost_ = false;  // a write to standard output has failed
};

// The keys that end a running loop with "計算を中止します。": Escape, and
// Ctrl-C in a session at the terminal, given by the keyboard as a key of its own.
constexpr int kEscapeKey = 27;
constexpr int kInterruptKey = 256;
inline bool ends_loop(int key) { return key == kEscapeKey || key == kInterruptKey; }

// The console keyboard, polled at every loop head that is not skipped
// where its flag says that a poll is due.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next waiting key, or -1 when none is waiting: 27 for Escape alone,
  // kInterruptKey for a Ctrl-C noted in a session at the terminal, another
  // value from 0 to 255 for any other key (one sent as several bytes, an
  // arrow say, is one key). Never waits, but for the few tens of
  // milliseconds that tell Escape from the first byte of a longer key.
  virtual int poll_key() = 0;
  // False once no key can ever be waiting: a poll would give -1 and do
  // nothing else, so it need not be made.
  bool may_have_key() const { return may_have_key_; }
  // True when a loop head is to poll. A keyboard that looks only now and
  // then keeps it clear between its looks (set from another thread or a
  // signal handler when the next look is due), so that a loop head reads one
  // byte and calls nothing; any other keyboard keeps it set.
  bool poll_due() const { return due_->load(std::memory_order_relaxed) != 0; }
  // The byte poll_due reads, for code that tests it without a call.
  const std::atomic<std::uint8_t>* poll_due_flag() const { return due_; }

 protected:
  bool may_have_key_ = true;  // cleared by a keyboard that will never have a key
  const std::atomic<std::uint8_t>* due_ = &kAlwaysDue;  // where poll_due is read

 private:
  static constexpr std::atomic<std::uint8_t> kAlwaysDue{1};  // never cleared
};
static_assert(sizeof(std::atomic<std::uint8_t>) == 1 &&
                  std::atomic<std::uint8_t>::is_always_lock_free,
              "the poll's flag is one byte that machine code may read");

// The calendar clock that seeds the pseudo-random generator.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the epoch.
  virtual std::int64_t seconds_now() = 0;
};

// Counts allocations so that a test can make one of them fail.
struct AllocGate {
  long next = 0;      // number of the next allocation, counted from 0 in the run
  long fail_at = -1;  // the allocation that fails as if no memory were left; -1 none
};

// Counts one allocation; false for the one a test has chosen to fail.
inline bool gate_allows(AllocGate& gate) { return gate.next++ != gate.fail_at; }

// A block of n bytes, or null when the gate or malloc says none can be had.
Block try_alloc(AllocGate& gate, std::size_t n);

// A new T, made as `new T` makes it, or null when the gate or the allocator
// says none can be had.
template <class T>
std::unique_ptr<T> try_make(AllocGate& gate) {
  if (!gate_allows(gate)) return nullptr;
  return std::unique_ptr<T>(new (std::nothrow) T);
}

}  // namespace zorv
