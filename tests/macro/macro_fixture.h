// Shared helpers of the macro tests: defining a macro straight from its
// tokens, expanding one token, and a dump of a slot.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "macro/macro.h"
#include "support/harness.h"

namespace zorv::test {

// Runs a definition: the header, then each body token.
inline int define(CalcState& st, const char* header, std::initializer_list<std::string> body) {
  int slot = begin_definition(st, header);
  for (const std::string& token : body) add_body_token(st, slot, token.c_str());
  return slot;
}

// Puts one token into the expansion buffer, expands it and returns the text.
inline std::string expand(CalcState& st, const std::string& token) {
  std::strcpy(st.expansion.get(), token.c_str());
  std::size_t len = expand_macros(st, token.size());
  EXPECT_EQ(len, std::strlen(st.expansion.get())) << token;
  return st.expansion.get();
}

// "argc:text" of a slot.
inline std::string dump_slot(CalcState& st, char letter) {
  const MacroSlot& m = st.macros[var_slot(static_cast<unsigned char>(letter))];
  return std::to_string(m.argc) + ":" + m.text.get();
}

}  // namespace zorv::test
