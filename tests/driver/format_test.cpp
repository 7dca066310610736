#include "driver/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "support/doubles.h"

namespace zorv {
namespace {

std::string text_of(double v) {
  char buf[kNumberRoom];
  char* end = format_number(buf, v);
  return std::string(buf, end);
}

std::string printf_g15(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

TEST(FormatNumber, Table) {
  struct Row {
    double v;
    const char* text;
  } rows[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e15, "1e+15"},
      {999999999999999.0, "999999999999999"},
      {123456789012345678.0, "1.23456789012346e+17"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.79769313486232e+308"},
      {4.9406564584124654e-324, "4.94065645841247e-324"},
      {1e-300, "1e-300"},
      {100000.0, "100000"},
      {123.456, "123.456"},
      {HUGE_VAL, "+INF"},
      {-HUGE_VAL, "-INF"},
      {NAN, "nan"},  // no run writes a NaN (it traps first); written as the C library does
      {-NAN, "-nan"},
  };
  for (const Row& row : rows) EXPECT_EQ(text_of(row.v), row.text) << row.text;
}

// Every text agrees with the C library's "%.15g": the layout of short texts,
// the rounding of 16- and 17-digit ones, and the general conversion where
// that rounding cannot tell.
TEST(FormatNumber, AgreesWithTheCLibrary) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kCount = 200000;  // the sanitizers make each conversion slower
#else
  constexpr int kCount = 1000000;
#endif
  std::mt19937_64 rng(42);
  for (int i = 0; i < kCount; ++i) {
    double v = test::test_double(rng, i % test::kDoubleKinds);
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(text_of(v), printf_g15(v)) << std::hexfloat << v;
  }
}

// Shortest texts of 16 digits that end in 5 lie on the boundary of the
// 15-digit rounding: the value is compared with it exactly. Whole numbers
// from 10^15 on are the ties, which go to the even 15th digit; their
// neighbours, and such texts at every exponent the exact test holds and
// beyond it, round as the C library rounds them.
TEST(FormatNumber, SixteenDigitsEndingInFive) {
  const struct {
    double v;
    const char* text;
  } ties[] = {
      {1000000000000005.0, "1e+15"},
      {1000000000000015.0, "1.00000000000002e+15"},
      {1000000000000025.0, "1.00000000000002e+15"},
      {-1000000000000035.0, "-1.00000000000004e+15"},
      {8999999999999995.0, "9e+15"},
      {8999999999999985.0, "8.99999999999998e+15"},
  };
  for (const auto& tie : ties) {
    EXPECT_EQ(text_of(tie.v), tie.text) << tie.text;
    EXPECT_EQ(printf_g15(tie.v), tie.text) << tie.text;
    for (double near : {std::nextafter(tie.v, 0.0), std::nextafter(tie.v, 2 * tie.v)})
      EXPECT_EQ(text_of(near), printf_g15(near)) << std::hexfloat << near;
  }
  std::mt19937_64 rng(5);
  for (int exponent = -40; exponent <= 60; ++exponent) {
    for (int n = 0; n < 200; ++n) {
      char text[64];
      std::snprintf(text, sizeof text, "%llu5e%d",
                    static_cast<unsigned long long>(100000000000000 + rng() % 900000000000000),
                    exponent - 15);
      double v = std::strtod(text, nullptr);
      ASSERT_EQ(text_of(v), printf_g15(v)) << text;
    }
  }
}

}  // namespace
}  // namespace zorv
