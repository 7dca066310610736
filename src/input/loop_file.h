// The loop file's place in the current directory, shared by every run there:
// a run holds the name by a lock on the file it names, for as long as it
// records; a run that finds the name held by a live run records into a file
// of its own that nothing else can reach, and a file no run holds any more
// (left by a run that ended with an error) is replaced.
#pragma once

#include <sys/types.h>

namespace zorv {

inline constexpr char kLoopFileName[] = "zorvloop.$$$";  // in the current directory

// An open loop file.
struct LoopFile {
  int fd = -1;         // read and write, locked; -1: none
  bool named = false;  // it is the file of the name (else one of its own, unnamed)
  dev_t dev = 0;       // its device and inode, to know the name still names it
  ino_t ino = 0;
};

// Creates a loop file afresh: mode 0600, never through a link in the name's
// place, locked before any other run can open it. fd -1 when no file can be
// created (errno tells why), or the name holds what no file may replace (a
// folder).
LoopFile create_loop_file();

// Closes the file at the end of its input; the name is removed first while it
// still names this file (and no other run's).
void remove_loop_file(LoopFile& file);

// Closes the file and leaves it where it is (after an error its records stay
// for the user to read).
void leave_loop_file(LoopFile& file);

// For a signal that ends the process: removes the name of the loop file the
// process has open, while it still names that file. Safe in a signal
// handler: it allocates nothing and takes no lock.
void remove_loop_file_at_signal() noexcept;

}  // namespace zorv
