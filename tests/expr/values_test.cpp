/*
 * Exercises how calculator values are stored: assignment by numeric slot, and a byte stack that
 * holds integers, doubles and single bytes without recording which is which. Each table row starts
 * from a fresh TestState, so no row sees what another stored. Results are compared through
 * dump_state, which turns the variables and the stack into one string, so a stray write elsewhere
 * also shows up. Calls expected to end the run go through catch_end, which lets the test examine
 * the state left behind.
 */
#include "expr/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "expect.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::catch_end;
using test::ended_with;
using test::fatal_report;
using test::num;
using test::TestState;

const char* const kStackFull = "@=または@'=の数が多く、メモリが足りません。";
const char* const kStackEmpty = "@または@'を読み出す数が多すぎます。";

// Every variable that is not 0, then the stack bytes in hex, bottom first:
// "A=2.5 H'=3 @0000f03f".
std::string dump_state(const CalcState& st) {
  std::string s;
  for (int slot = 0; slot < kSlots; ++slot) {
    // Slots 0 to 25 print as A to Z and later ones from a on, so slot 51 is z. The integer with
    // the same index gets the same letter plus a quote mark.
    char name = static_cast<char>(slot < 26 ? 'A' + slot : 'a' + slot - 26);
    // A stored zero leaves no trace in the dump, while a NaN compares unequal to 0 and would show.
    if (st.reals[slot] != 0.0) s += std::string(1, name) + "=" + num(st.reals[slot]) + " ";
    if (st.longs[slot] != 0)
      s += std::string(1, name) + "'=" + std::to_string(st.longs[slot]) + " ";
  }
  s += "@";
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < st.value_depth; ++i) {
    // High half of the byte first, so 0xAB prints as "ab".
    s += kHex[st.values[i] >> 4];
    s += kHex[st.values[i] & 15];
  }
  return s;
}

TEST(AssignSlot, StoresThroughEverySlotRangeAndReturnsTheValue) {
  struct Row {
    double slot, value;
    const char* after;
  };
  const Row rows[] = {
      {0, 2.5, "A=2.5 @"},
      {1, 9, "B=9 @"},
      {25.9, 1, "Z=1 @"},
      {-0.9, 3, "A=3 @"},  // above -1 truncates to slot 0
      {51, -4, "z=-4 @"},
      {51.99, 7, "z=7 @"},
      {52, 1.0, "@000000000000f03f"},
      {52.5, 2.7, "A'=2 @"},  // between the stack and slot 53: integer slot 0
      {53, -2.7, "A'=-2 @"},
      {60, 3, "H'=3 @"},
      {104.9, 5, "z'=5 @"},
      {105, 3, "@03000000"},
      {200, -2, "@feffffff"},
      {std::numeric_limits<double>::infinity(), 1, "@01000000"},
      {0, std::numeric_limits<double>::infinity(), "A=inf @"},
      {53, 2147483647.0, "A'=2147483647 @"},
      {53, -2147483648.0, "A'=-2147483648 @"},
      {53, 2147483646.9, "A'=2147483646 @"},
      {53, -2147483647.9, "A'=-2147483647 @"},
  };
  for (const Row& r : rows) {
    TestState ts;
    // The result is the value as given, not as stored: 2.7 assigned to an integer slot stores 2
    // but returns 2.7.
    EXPECT_EQ(assign_slot(ts.st(), r.slot, r.value), r.value) << r.slot;
    EXPECT_EQ(dump_state(ts.st()), r.after) << r.slot << " " << r.value;
  }
}

TEST(AssignSlot, RefusesAbsentDestinationsIntegersOutOfRangeAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double slot, value;
    std::string report;
    int status;
  };
  // The integer range is tested before the fraction is dropped: 2147483647.5 is refused although
  // it would truncate to 2147483647, whereas 2147483646.9 is accepted.
  const Row rows[] = {
      {-1.0, 5, fatal_report("計算式が不適当です"), 255},
      {-200.0, 5, fatal_report("計算式が不適当です"), 255},
      {-std::numeric_limits<double>::infinity(), 5, fatal_report("計算式が不適当です"), 255},
      {53, 2147483648.0, fatal_report("整数に使えない数です。"), 255},
      {53, 2147483647.5, fatal_report("整数に使えない数です。"), 255},
      {53, -2147483648.5, fatal_report("整数に使えない数です。"), 255},
      {53, -2147483649.0, fatal_report("整数に使えない数です。"), 255},
      {105, 2147483648.0, fatal_report("整数に使えない数です。"), 255},
      {53, std::numeric_limits<double>::infinity(), fatal_report("整数に使えない数です。"), 255},
      {0, nan, test::trap_report("Domain"), 3},
      {nan, 1, test::trap_report("Domain"), 3},
  };
  for (const Row& r : rows) {
    TestState ts;
    auto end = catch_end([&] { assign_slot(ts.st(), r.slot, r.value); });
    EXPECT_TRUE(ended_with(end, r.status, r.report)) << r.slot << " " << r.value;
    // A refusal must come before any write, to variables and stack alike.
    EXPECT_EQ(dump_state(ts.st()), "@") << "nothing stored for " << r.slot;
  }
}

TEST(ValueStack, PushesLeastSignificantByteFirstAndPopsEveryWidth) {
  TestState ts;
  CalcState& st = ts.st();
  push_value_long(st, 0x01020304);
  push_value_double(st, -2.0);
  push_value_byte(st, 0xAB);
  EXPECT_EQ(dump_state(st),
            "@04030201"
            "00000000000000c0"
            "ab");
  EXPECT_EQ(pop_value_byte(st), 0xAB);
  EXPECT_EQ(pop_value_double(st), -2.0);
  EXPECT_EQ(pop_value_long(st), 0x01020304);
  EXPECT_EQ(st.value_depth, 0);

  // Pops of another width reinterpret the bytes.
  push_value_double(st, 1.0);
  // 1.0 is 0x3FF0000000000000 with its low bytes pushed first, so the first integer popped is the
  // high half and the next is the low half, 0.
  EXPECT_EQ(pop_value_long(st), 0x3FF00000);
  EXPECT_EQ(pop_value_long(st), 0);
  push_value_long(st, 1);
  push_value_long(st, 2);
  // The 1 pushed first lies deeper and becomes the low half of the double; the 2 becomes the high
  // half.
  EXPECT_EQ(pop_value_double(st), std::bit_cast<double>(std::uint64_t{0x0000000200000001}));
  push_value_long(st, -1);
  EXPECT_EQ(pop_value_byte(st), 0xFF);
}

TEST(ValueStack, HoldsExactly150Bytes) {
  struct Row {
    const char* name;
    void (*fill)(CalcState&);  // leaves the stack just below the limit
    void (*last)(CalcState&);  // the push that no longer fits
    // In the first two rows 148 bytes are held (18 * 8 + 4, and 37 * 4). The failing push still
    // stores the two bytes that fit, hence 150.
    int depth_after;           // bytes held when the run ends
  };
  const Row rows[] = {
      {"18 doubles and an integer, then a double",
       [](CalcState& st) {
         for (int i = 0; i < 18; ++i) push_value_double(st, i);
         push_value_long(st, 7);
       },
       [](CalcState& st) { push_value_double(st, 1.0); }, 150},
      {"37 integers, then an integer",
       [](CalcState& st) {
         for (int i = 0; i < 37; ++i) push_value_long(st, i);
       },
       [](CalcState& st) { push_value_long(st, 1); }, 150},
      {"150 bytes, then a byte",
       [](CalcState& st) {
         for (int i = 0; i < 149; ++i) push_value_byte(st, 1);
         push_value_byte(st, 2);  // the 150th byte still fits
       },
       [](CalcState& st) { push_value_byte(st, 3); }, 150},
  };
  for (const Row& r : rows) {
    TestState ts;
    // Caught separately, so that a limit set too low fails here and is not mistaken for the
    // expected end.
    auto filled = catch_end([&] { r.fill(ts.st()); });
    EXPECT_FALSE(filled.ended) << r.name;
    auto end = catch_end([&] { r.last(ts.st()); });
    EXPECT_TRUE(ended_with(end, 255, fatal_report(kStackFull))) << r.name;
    EXPECT_EQ(ts.st().value_depth, r.depth_after) << r.name;
  }
}

TEST(ValueStack, PopsFailWhenTooFewBytesAreHeld) {
  struct Row {
    const char* name;
    int held;  // bytes pushed first
    void (*pop)(CalcState&);
    bool fails;
  };
  const Row rows[] = {
      {"byte from empty", 0, [](CalcState& st) { pop_value_byte(st); }, true},
      {"byte from one", 1, [](CalcState& st) { pop_value_byte(st); }, false},
      {"integer from 3", 3, [](CalcState& st) { pop_value_long(st); }, true},
      {"integer from 4", 4, [](CalcState& st) { pop_value_long(st); }, false},
      {"double from 4", 4, [](CalcState& st) { pop_value_double(st); }, true},
      {"double from 7", 7, [](CalcState& st) { pop_value_double(st); }, true},
      {"double from 8", 8, [](CalcState& st) { pop_value_double(st); }, false},
  };
  for (const Row& r : rows) {
    TestState ts;
    for (int i = 0; i < r.held; ++i) push_value_byte(ts.st(), 0);
    auto end = catch_end([&] { r.pop(ts.st()); });
    if (r.fails) {
      EXPECT_TRUE(ended_with(end, 255, fatal_report(kStackEmpty))) << r.name;
      // A failing pop has already consumed the bytes that were there: a double popped from 7
      // leaves 0, not 7.
      EXPECT_EQ(ts.st().value_depth, 0) << r.name;
    } else {
      EXPECT_FALSE(end.ended) << r.name << ": " << test::readable(end.report);
    }
  }
}

}  // namespace
}  // namespace zorv
