// The console keyboard of the real process: the controlling terminal, looked
// at whenever it is not the data input (standard input is no terminal, or a
// data file is named), and at most once every few milliseconds. The terminal
// is put in non-canonical, no-echo mode only for the moment of one poll, with
// signals held off meanwhile. An Escape byte waits up to 50 ms for the rest
// of its key: an arrow, a function key or Alt and a key is taken whole, as
// one key other than Escape. In a session at the terminal (standard input
// is the terminal and the data input) no key is read: a Ctrl-C noted since
// the last poll is the one key given (kInterruptKey).
#pragma once

#include <cstdint>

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
  int read_waiting_key();
  int standard_input_fd_;        // the process's standard input
  bool standard_input_is_data_;  // standard input is read as the data input
  bool session_;                 // and it is a terminal: only Ctrl-C is given
  int tty_fd_ = -1;              // the controlling terminal, once opened
  std::int64_t next_look_ns_ = 0;  // no look before this monotonic time
};

}  // namespace zorv
