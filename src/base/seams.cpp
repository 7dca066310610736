/*
 * Counts each request at the gate before malloc, so refused ones count too.
 */
#include "base/seams.h"

namespace zorv {

Block try_alloc(AllocGate& gate, std::size_t n) {
  if (!gate_allows(gate)) return nullptr;
  return Block(static_cast<char*>(std::malloc(n)));
}

}  // namespace zorv
