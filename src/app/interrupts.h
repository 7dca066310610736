// The signals that end a run from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// and SIGPIPE when the reader of standard output goes away) remove the loop
// file first, then end the process by the same signal, with the status a
// shell reports as 128 + N. A signal that was ignored stays ignored.
#pragma once

namespace zorv {

// Takes the ending signals for the rest of the process.
void remove_loop_file_on_ending_signals();

}  // namespace zorv
