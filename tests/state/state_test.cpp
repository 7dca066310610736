/*
 * Pins down what a new calculator state holds, how a name byte maps to a slot, how the seed fixes
 * the random sequence, and that growing a macro's buffer keeps its text. Each test that needs a
 * state builds its own, so no draw or edit carries over.
 */
#include "state/state.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/harness.h"

namespace zorv {
namespace {

TEST(CalcState, AfterConstruction) {
  test::TestState ts;
  CalcState& st = ts.st();
  for (int slot = 0; slot < kSlots; ++slot) {
    EXPECT_EQ(st.reals[slot], 0.0);
    EXPECT_EQ(st.longs[slot], 0);
    EXPECT_STREQ(st.macros[slot].text.get(), "");
    EXPECT_EQ(st.macros[slot].capacity, 100u);
    EXPECT_EQ(st.macros[slot].argc, 0);
  }
  EXPECT_EQ(st.control_depth, 0);
  EXPECT_EQ(st.value_depth, 0);
  EXPECT_EQ(st.expansion_size, 4096);
  EXPECT_EQ(st.run.default_name, nullptr);
  EXPECT_EQ(ts.sink.err, "");  // no default file, nothing written
}

TEST(CalcState, VarSlot) {
  EXPECT_EQ(var_slot('A'), 0);
  EXPECT_EQ(var_slot('Z'), 25);
  EXPECT_EQ(var_slot('a'), 26);
  EXPECT_EQ(var_slot('z'), 51);
  EXPECT_EQ(var_slot('@'), 52);
  // 0x5B to 0x60 lie between 'Z' and 'a', and 0xC1 is 'A' with the high bit set: neither may pass
  // for a letter.
  for (int c : {0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x30, 0x00, 0x80, 0x82, 0xC1, 0xFF})
    EXPECT_EQ(var_slot(static_cast<unsigned char>(c)), -1) << c;
}

TEST(CalcState, SeedGivesItsSequence) {
  // The seed is the clock's low 16 bits: 65536 + 7 seeds like 7.
  test::TestState a("", 7), b("", 65536 + 7);
  std::string da, db;
  for (int i = 0; i < 5; ++i) {
    da += std::to_string(next_random(a.st())) + " ";
    db += std::to_string(next_random(b.st())) + " ";
  }
  EXPECT_EQ(da, db);
  // s = 7 * 22695477 + 1 = 158868340: bits 16 to 30 are 2424.
  test::TestState c("", 7);
  // A third state is needed because a has already made five draws.
  EXPECT_EQ(next_random(c.st()), 2424);
}

TEST(CalcState, GrowTextKeepsTheText) {
  test::TestState ts;
  MacroSlot& slot = ts.st().macros[0];
  std::strcpy(slot.text.get(), "ab\xB1 c");
  grow_text(ts.st(), slot, 500);
  // The pointer is fetched again after the call, so the check holds even if the slot got another
  // buffer.
  EXPECT_STREQ(slot.text.get(), "ab\xB1 c");
}

}  // namespace
}  // namespace zorv
