#include "app/key_sequence.h"

namespace zorv {
namespace {

// After ESC [: parameter and intermediate bytes (0x20 to 0x3F) up to a final
// byte (0x40 to 0x7E). The last byte taken: the final byte, or the byte
// that cut the sequence short (an Escape among them).
int rest_of_csi(KeyBytes& more) {
  int last = '[';
  for (;;) {
    int c = more.next_byte();
    if (c < 0) return last;
    last = c;
    if (c < 0x20 || c > 0x3F) return c;
  }
}

// After ESC O: one byte.
int rest_of_ss3(KeyBytes& more) {
  int c = more.next_byte();
  return c < 0 ? 'O' : c;
}

}  // namespace

int take_key(int first, KeyBytes& more) {
  int last = first;
  while (last == kEscapeKey) {
    int next = more.next_byte();
    if (next < 0) return kEscapeKey;  // nothing follows: the Escape key
    if (next == '[')
      last = rest_of_csi(more);
    else if (next == 'O')
      last = rest_of_ss3(more);
    else
      last = next;  // Alt and a key, or an Escape that begins the next key
  }
  return last;
}

}  // namespace zorv
