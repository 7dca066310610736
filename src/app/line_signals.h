// Signals while a line is edited at the terminal. The terminal is then in the
// line editor's modes: a signal that ends the process puts the modes found at
// the start back first, and so does Ctrl-Z before the process stops; after
// `fg` the editor's modes and the line come back. Outside a line the usual
// dispositions hold, and a signal the caller ignores stays ignored.
#pragma once

#include <termios.h>

namespace zorv {

// Our handlers for the time of one line (one at a time in the process).
class LineSignals {
 public:
  LineSignals(int terminal_fd, const termios& start_modes);
  ~LineSignals();
  LineSignals(const LineSignals&) = delete;
  LineSignals& operator=(const LineSignals&) = delete;
};

// True once after the process was continued (or a handler that was there
// before returned): the editor's modes and the line are due again.
bool take_continued();

// True once after the terminal's window changed its size.
bool take_resized();

// False for a process in the background of its controlling terminal, which
// would be stopped for setting the modes (or, with SIGTTOU held off, would
// change them under the foreground's feet).
bool may_set_modes(int fd);

}  // namespace zorv
