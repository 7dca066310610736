// Standard input of the real process. When it is a terminal, lines typed
// there are read through the line editor (libedit, when zorv is built with
// it, unless ZORV_EDIT=0): the reader gets exactly the bytes of each finished
// line and its line end, as if typed without corrections. The editor echoes
// to the terminal itself, never to standard output; history lasts for the run
// and is never written anywhere. The terminal's modes are those found at the
// start whenever a line is not being edited, and are put back before a signal
// ends or stops the process in the middle of a line. Standard output is
// flushed, and a line counter on this terminal cleared, before every wait
// for a typed line. When the editor cannot start, or gives up on a terminal
// that was hung up, the terminal is read plainly.
#pragma once

#include <memory>

#include "state/platform.h"

namespace zorv {

// True when this build reads the terminal through the line editor.
bool line_editing_built_in();

// The byte source for standard input on `fd`. `edit_setting` is the value of
// ZORV_EDIT (null when unset); "0" turns the editor off. A plain read of the
// descriptor when it is no terminal.
std::unique_ptr<ByteSource> open_standard_input(int fd, OutputSink& sink,
                                                const char* edit_setting);

}  // namespace zorv
