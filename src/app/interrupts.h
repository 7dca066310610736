// The signals that end a run from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// and SIGPIPE when the reader of standard output goes away) remove the loop
// file first, then end the process by the same signal, with the status a
// shell reports as 128 + N. A signal that was ignored stays ignored. In a
// session at the terminal, SIGINT is only noted instead.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorv {

// Takes the ending signals for the rest of the process.
void remove_loop_file_on_ending_signals();

// A session at the terminal: SIGINT (Ctrl-C) no longer ends the process but
// is noted, for the next loop head to end its loop (the keyboard gives it as
// kInterruptKey), or for the line being typed to be dropped. Unless ignored.
void note_interrupts();

// True once after SIGINT was noted.
bool take_interrupt();

// The byte that is set while a SIGINT is noted and not taken: a keyboard's
// sign that a poll is due.
const std::atomic<std::uint8_t>* interrupt_flag();

// Forgets a SIGINT noted while no loop ran (before and after a wait for a
// typed line), so that it ends no later loop.
void forget_interrupt();

}  // namespace zorv
