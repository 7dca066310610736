// One key's bytes as a terminal sends them. Escape is one byte, but so is the
// start of every key sent as a sequence: an arrow, Home or End (ESC [ A,
// ESC [ 1 ; 5 C, a CSI sequence), a function key (ESC O P, SS3; ESC [ 1 5 ~),
// Alt and a key (ESC x). The bytes that follow within a short wait tell them
// apart, as line editors do.
#pragma once

#include "base/seams.h"  // kEscapeKey: the Escape byte, and the Escape key alone

namespace zorv {

// Where the bytes after a key's first come from.
class KeyBytes {
 public:
  virtual ~KeyBytes() = default;
  // The next byte (0 to 255), waited for a short while; -1 when none came.
  virtual int next_byte() = 0;
};

// Takes the rest of the key whose first byte is `first` from `more`: nothing
// unless `first` is Escape. Gives kEscapeKey for the Escape key alone, else a
// byte of the key other than Escape (the last one taken). An Escape byte where
// a sequence would go on begins a new key (Escape pressed twice is Escape;
// Alt and an arrow, ESC ESC [ A, is not); a sequence cut short by the wait
// or by a byte that cannot continue it is taken as far as it goes.
int take_key(int first, KeyBytes& more);

}  // namespace zorv
