#include <cstring>

#include "macro/macro.h"
#include "base/fatal.h"

namespace zorv {
namespace {

constexpr long kMaxDeclaredArgs = 20;

// The count after the slot letter, read like atoi (an optional sign, then
// digits up to the first other byte; none gives 0). Its size is held at
// kMaxDeclaredArgs + 1 so that a long run of digits cannot overflow.
long read_count(const char* p) {
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kMaxDeclaredArgs) value = kMaxDeclaredArgs + 1;
  }
  return negative ? -value : value;
}

}  // namespace

int begin_definition(CalcState& st, const char* header) {
  int slot = var_slot(static_cast<unsigned char>(header[1]));
  if (slot < 0 || slot == kStackSlot) fatal(st, Msg::BadMacroName);
  MacroSlot& m = st.macros[slot];
  m.text[0] = '\0';
  m.length = 0;
  m.defined = true;
  ++st.macro_generation;
  long count = read_count(header + 2);
  if (count < 0 || count > kMaxDeclaredArgs) fatal(st, Msg::TooManyDeclaredArgs);
  m.argc = static_cast<std::uint8_t>(count);
  return slot;
}

void add_body_token(CalcState& st, int slot, const char* token) {
  if (st.macros[slot].length != 0) append_macro_text(st, slot, " ");
  append_macro_text(st, slot, token);
}

void append_macro_text(CalcState& st, int slot, const char* piece) {
  MacroSlot& m = st.macros[slot];
  std::size_t len = m.length;
  std::size_t piece_len = std::strlen(piece);
  std::size_t needed = len + piece_len + 1;
  if (needed > m.capacity) {
    std::size_t capacity = needed + 100;
    grow_text(st, m, capacity);
    m.capacity = capacity;
  }
  std::memcpy(m.text.get() + len, piece, piece_len + 1);
  m.length = len + piece_len;
  ++st.macro_generation;
}

}  // namespace zorv
