// The console keyboard of the real process: the controlling terminal, looked
// at whenever it is not the data input (standard input is no terminal, or a
// data file is named), and at most once every few milliseconds: a helper
// thread sets the flag that a look is due (a loop head reads only that), or,
// where no thread can be had, the clock is read at each poll. The terminal
// is put in non-canonical, no-echo mode only for the moment of one poll, with
// signals held off meanwhile. An Escape byte waits up to 50 ms for the rest
// of its key: an arrow, a function key or Alt and a key is taken whole, as
// one key other than Escape. In a session at the terminal (standard input
// is the terminal and the data input) no key is read: a Ctrl-C noted since
// the last poll is the one key given (kInterruptKey), and the flag that a
// poll is due is the one its signal handler sets.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/look_timer.h"
#include "state/platform.h"

namespace zorv {

class TerminalKeyboard final : public Keyboard {
 public:
  // `standard_input_is_data`: no data file is named, so standard input is read.
  TerminalKeyboard(int standard_input_fd, bool standard_input_is_data);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  int poll_key() override;

 private:
  bool look_is_due();
  bool open_terminal();
  int read_waiting_key();
  int standard_input_fd_;                  // the process's standard input
  bool standard_input_is_data_;            // standard input is read as the data input
  bool session_;                           // and it is a terminal: only Ctrl-C is given
  int tty_fd_ = -1;                        // the controlling terminal, once opened
  std::atomic<std::uint8_t> look_due_{1};  // the next look is due (the first one is)
  LookTimer timer_;                        // sets look_due_ a while after each look
  std::int64_t next_look_ns_ = 0;          // without the timer's thread: no look before this
                                           // monotonic time
};

}  // namespace zorv
