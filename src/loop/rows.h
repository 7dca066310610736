// The rows of an expanded text: what is known of the sub-token that begins
// at one offset (its length, whether it is a control word, its compiled
// form), and a sub-token as the cursor hands it out, with its row if any.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/state.h"

namespace zorv {

// Rows are written only at the offsets where sub-tokens begin; a row whose
// stamp is not the text's says nothing (see engine.h).
struct Row {
  std::uint32_t stamp;        // the text this row was written for
  std::uint16_t len;          // bytes up to its NUL
  std::uint16_t program;      // 1 + index of its compiled form in the pool, 0 none
  char word;                  // '?', '!', '@', '{' or '}' for a control word, else 0
  std::uint8_t uses;          // evaluations from here so far (2 at most): compiled at the second
  std::uint8_t program_from;  // where the compiled text begins: 0, or 1 after a prefix
};

// One sub-token of the current text.
struct SubToken {
  const char* text;  // its bytes, NUL-terminated
  std::size_t len;   // their count
  char word;         // the control word it is, or 0
  Row* row;          // its row in the caches; null when none is kept
};

}  // namespace zorv
