// The console keyboard of the real process: the controlling terminal, looked
// at only when standard input is not that terminal, and at most once every
// few milliseconds. The terminal is put in non-canonical, no-echo mode only
// for the moment of one poll, with signals held off meanwhile.
#pragma once

#include <cstdint>

#include "state/platform.h"

namespace zorv {

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(int standard_input_fd);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;
  int poll_key() override;

 private:
  int read_waiting_key();
  int standard_input_fd_;
  int tty_fd_ = -1;
  bool usable_ = true;  // cleared once there is no terminal to look at
  std::int64_t next_look_ns_ = 0;
};

}  // namespace zorv
