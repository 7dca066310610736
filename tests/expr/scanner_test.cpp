/*
 * Checks how scan_expression turns a text into operands, operator codes and priorities, before
 * anything is reduced. Most tests go through scan, which dumps the list as one string; the number
 * tests read the first operand directly. Scanning also uses the CalcState: it reads variables,
 * pops the value stack for @ and draws a random number for a '?' prefix, so the state set up
 * beforehand shapes the list. An error ends the scan, and catch_end captures the end so that its
 * exit code and report can be compared.
 */
#include "expr/scanner.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "expect.h"
#include "expr/values.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::catch_end;
using test::ended_with;
using test::fatal_report;
using test::num;
using test::TestState;

// Cells and entries interleaved, then the highest priority:
// "2 +5 3 *6 4 ; 6". A function entry shows as f and its index.
std::string dump(const ItemList& items, int max_prio) {
  std::string s;
  for (int k = 0; k < items.count; ++k) {
    s += num(items.operands[k]) + " ";
    std::uint8_t code = items.ops[k];
    // Codes below 16 are function indexes and not printable, so they appear as numbers, with a
    // slash to part them from the priority: f13/8.
    s += code < 16 ? "f" + std::to_string(code) + "/" : std::string(1, static_cast<char>(code));
    s += std::to_string(items.prios[k]) + " ";
  }
  s += num(items.operands[items.count]) + " ; " + std::to_string(max_prio);
  // No expected string holds this suffix, so a list without its closing zero fails the row even if
  // the rest is right.
  if (items.prios[items.count] != 0) s += " (no end mark)";
  return s;
}

std::string scan(CalcState& st, const char* text) {
  static ItemList items;
  int max_prio = scan_expression(st, text, items);
  return dump(items, max_prio);
}

TEST(Scanner, NumbersAccumulateDigitByDigit) {
  TestState ts;
  struct Row {
    const char* text;
    const char* items;
  };
  // Digits build one whole number and one divisor, and a point sets the divisor to 1 again: 1.2.3
  // is 123 / 10 = 12.3, and $1.8 is 24 / 16 = 1.5. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold.
  const Row rows[] = {
      {"", "0 ; 0"},
      {"7", "7 ; 0"},
      {"1.25", "1.25 ; 0"},
      {".5", "0.5 ; 0"},
      {"1.2.3", "12.3 ; 0"},
      {"$FF", "255 ; 0"},
      {"$ff", "255 ; 0"},
      {"$1.8", "1.5 ; 0"},
      {"$", "0 ; 0"},
      {"$10+10", "16 +5 10 ; 5"},  // the operator ends the hexadecimal number
      {"$A+A", "10 +5 0 ; 5"},     // A after the operator is the variable
      {"0.1", "0.1 ; 0"},
      {"9007199254740993", "9007199254740992 ; 0"},
      {"1.5-.5", "1.5 -5 0.5 ; 5"},
      {"-.5", "-1 *8 0.5 ; 8"},  // a prefix keeps the pending fraction point
      {".-5", "-1 *8 0.5 ; 8"},
  };
  for (const Row& r : rows) EXPECT_EQ(scan(ts.st(), r.text), r.items) << r.text;
}

TEST(Scanner, OperatorsPrefixesAndPostfixMarks) {
  TestState ts;
  struct Row {
    const char* text;
    const char* items;
  };
  // Two-character operators get one code: '{' for <=, '}' for >=, 'e' for == and 'n' for !=. A
  // prefix becomes an entry at 8: '-' is -1 times and '!' is 0 equals. A mark at the end of the
  // text becomes an entry at 5: '.' times 1.5, ':' times 1.75, '#' plus 1, '&' minus 1.
  const Row rows[] = {
      {"2+3*4", "2 +5 3 *6 4 ; 6"},
      {"1-2/3%4\\5^6", "1 -5 2 /6 3 %6 4 \\6 5 ^7 6 ; 7"},
      {"1<2>3<=4>=5==6!=7", "1 <4 2 >4 3 {4 4 }4 5 e4 6 n4 7 ; 4"},
      {"1&2|3?4:5=6", "1 &3 2 |3 3 ?2 4 :2 5 =1 6 ; 3"},
      {"--5", "-1 *8 -1 *8 5 ; 8"},
      {"2*-3", "2 *6 -1 *8 3 ; 8"},
      {"!7", "0 e8 7 ; 8"},
      {"-!-1", "-1 *8 0 e8 -1 *8 1 ; 8"},
      {"1.", "1 *5 1.5 ; 5"},
      {"1.5.", "1.5 *5 1.5 ; 5"},
      {"2..", "2 *5 1.5 ; 5"},
      {"2.:", "2 *5 1.75 ; 5"},
      {"2:", "2 *5 1.75 ; 5"},
      {"2#", "2 +5 1 ; 5"},
      {"2&", "2 -5 1 ; 5"},
      {"#", "0 +5 1 ; 5"},
      {"&", "0 -5 1 ; 5"},
      {".", "0 *5 1.5 ; 5"},
      {"2^3.", "2 ^7 3 *5 1.5 ; 7"},
      {"(1)#", "1 +5 1 ; 5"},
      {"(1+2).", "1 +13 2 *5 1.5 ; 13"},
      {"2+", "2 +5 0 ; 5"},
      {"3~+~4", "3 +5 4 ; 5"},
  };
  for (const Row& r : rows) EXPECT_EQ(scan(ts.st(), r.text), r.items) << r.text;
}

TEST(Scanner, ParenthesesAddEightPerLevelWithoutLimit) {
  TestState ts;
  // The minus gets 16 * 8 + 8 = 136 and the plus 16 * 8 + 5 = 133, both above 127, the most a
  // signed byte holds.
  std::string deep16 = std::string(16, '(') + "-1+2" + std::string(16, ')');
  std::string deep2000 = std::string(2000, '(') + "1*2";
  struct Row {
    std::string text;
    std::string items;
  };
  // Parentheses make no entry of their own and only raise those inside, so ((2)) is a bare 2 with
  // highest priority 0.
  const Row rows[] = {
      {"(2+3)*4", "2 +13 3 *6 4 ; 13"},
      {"((2))", "2 ; 0"},
      {"(-[sin]2)", "-1 *16 1 f11/16 2 ; 16"},
      {"(1+2", "1 +13 2 ; 13"},  // left open: it only raised the priority
      {deep16, "-1 *136 1 +133 2 ; 136"},
      {deep2000, "1 *16006 2 ; 16006"},
      {"2(3)", "2 ; 0"},  // the scan stops at a '(' after an operand
      {"(1)(2)", "1 ; 0"},
      {"1(2.", "1 ; 0"},  // and there is no postfix mark then
  };
  for (const Row& r : rows) EXPECT_EQ(scan(ts.st(), r.text.c_str()), r.items) << r.text;
}

TEST(Scanner, VariablesTargetsAndFunctions) {
  TestState ts;
  CalcState& st = ts.st();
  st.reals[0] = 2.5;  // A
  st.reals[1] = 4;    // B
  st.reals[26] = -1;  // a
  st.longs[0] = -7;   // A'
  st.longs[51] = 9;   // z'
  struct Row {
    const char* text;
    const char* items;
  };
  // A name before a single '=' gives its target number and is not read; in (A)=2 the ')' comes
  // between, so the value 2.5 becomes the target. A variable's value sits in the cell like typed
  // digits, so A3 is 2.5 * 10 + 3 = 28. A function entry has a 1 as its left operand.
  const Row rows[] = {
      {"A", "2.5 ; 0"},
      {"a", "-1 ; 0"},
      {"A'", "-7 ; 0"},
      {"z'", "9 ; 0"},
      {"A~", "2.5 ; 0"},
      {"3A", "2.5 ; 0"},  // a variable replaces the cell
      {"A3", "28 ; 0"},   // digits go on from its value
      {"A=5", "0 =1 5 ; 1"},
      {"a=5", "26 =1 5 ; 1"},
      {"A'=5", "53 =1 5 ; 1"},
      {"z'=5", "104 =1 5 ; 1"},
      {"@=1", "52 =1 1 ; 1"},
      {"@'=1", "105 =1 1 ; 1"},
      {"A~=5", "0 =1 5 ; 1"},
      {"A==5", "2.5 e4 5 ; 4"},
      {"A=B=3", "0 =1 1 =1 3 ; 1"},
      {"X=", "23 =1 0 ; 1"},
      {"(A)=2", "2.5 =1 2 ; 1"},
      {"A&B", "2.5 &3 4 ; 3"},
      {"A&", "2.5 -5 1 ; 5"},
      {"[sqrt]4", "1 f13/8 4 ; 8"},
      {"[SQRT]4", "1 f13/8 4 ; 8"},
      {"[Log10]B", "1 f9/8 4 ; 8"},
      {"[sin][cos]0", "1 f11/8 1 f3/8 0 ; 8"},
      {"-[asin]1", "-1 *8 1 f0/8 1 ; 8"},
      {"[tanh](1)", "1 f15/8 1 ; 8"},
  };
  for (const Row& r : rows) EXPECT_EQ(scan(st, r.text), r.items) << r.text;
}

TEST(Scanner, PopsTheValueStackLeftToRight) {
  TestState ts;
  CalcState& st = ts.st();
  push_value_double(st, 1.0);
  push_value_double(st, 2.0);
  push_value_long(st, 3);
  // The scan itself pops, from the top down: @' takes the 3, then the two @ take 2 and 1.
  EXPECT_EQ(scan(st, "@'*@-@"), "3 *6 2 -5 1 ; 6");
  EXPECT_EQ(st.value_depth, 0);
  push_value_double(st, 1.5);
  EXPECT_EQ(scan(st, "@~+1"), "1.5 +5 1 ; 5");
  push_value_double(st, 1.5);
  EXPECT_EQ(scan(st, "@=@"), "52 =1 1.5 ; 1");  // the target reads nothing
  EXPECT_EQ(st.value_depth, 0);
}

TEST(Scanner, RandomPrefixDrawsTheSeededSequence) {
  // The generator: s = s * 22695477 + 1 (mod 2^32), yielding bits 16 to 30.
  auto expected = [](std::uint32_t seed, int draws) {
    std::string s;
    for (int i = 0; i < draws; ++i) {
      seed = seed * 22695477u + 1u;
      s += num(static_cast<int>((seed >> 16) & 0x7FFF) / 32767.0) + " *8 ";
    }
    return s + "5 ; 8";
  };
  // Only the low 16 bits of the time become the seed, so 65536 + 5 must give the same draws as 5.
  for (std::int64_t seconds : {0LL, 5LL, 12345LL, 65535LL, 65536LL + 5, 1700000000LL}) {
    TestState ts({}, seconds);
    auto seed = static_cast<std::uint32_t>(seconds & 0xFFFF);
    EXPECT_EQ(scan(ts.st(), "???5"), expected(seed, 3)) << seconds;
    TestState same_second({}, seconds);
    EXPECT_EQ(scan(same_second.st(), "???5"), expected(seed, 3)) << seconds;
  }
}

TEST(Scanner, EveryErrorWithItsReport) {
  struct Row {
    const char* text;
    const char* message;
  };
  const char* const kDollar = "$の文字は、１６進数のはじめにのみ使ってください";
  const char* const kOperator = "二項演算子が続いているか、式の始めにあります。";
  const char* const kBad = "計算式が不適当です";
  const char* const kClose = ")の使い方が不適当です";
  const char* const kName = "関数名が不適当です";
  const char* const kUnknown = "この関数は定義されていません。";
  const char* const kFunction = "関数の位置が不適当です";
  const char* const kEmpty = "@または@'を読み出す数が多すぎます。";
  // Where two messages could apply, the order of checks decides: 1)$ reports the ')' without a
  // '(', but (1)$ reports the '$'. A name may have six letters: [abcdef] is looked up and not
  // found, while [abcdefg] is already a bad name. '#' is a mark only at the end, so #1 is refused.
  const Row rows[] = {
      {"1$2", kDollar},
      {"$$", kDollar},
      {"A$", kDollar},
      {"*2", kOperator},
      {"1+*2", kOperator},
      {"=5", kOperator},
      {"A+=1", kOperator},
      {"1*=2", kOperator},
      {"1=<2", kOperator},
      {"(+1)", kOperator},
      {"[sin]*2", kOperator},
      {"1===2", kOperator},
      {"3!", "! の位置が不適当です。"},
      {"3!+1", "! の位置が不適当です。"},
      {"1)", "相当する(がありません"},
      {"(1))", "相当する(がありません"},
      {"1)$", "相当する(がありません"},
      {"()", "演算子に(が続いています。"},
      {"(1-)", "演算子に(が続いています。"},
      {"2[sin]1", kFunction},
      {"(1)[sin]1", kFunction},
      {"[abcdefg]1", kName},
      {"[sin", kName},
      {"[", kName},
      {"[abcdefghij", kName},
      {"[sinus]1", kUnknown},
      {"[abcdef]1", kUnknown},
      {"[]1", kUnknown},
      {"[acos]1", kUnknown},
      {"[pow]2", kUnknown},
      {"1,2", kBad},
      {"#1", kBad},
      {"'", kBad},
      {"A''", kBad},
      {"]", kBad},
      {"1_2", kBad},
      {"{1", kBad},
      {"}", kBad},
      {"1 2", kBad},
      {"\t", kBad},
      {"\x01", kBad},
      {"\x82\xA0", kBad},  // a Shift-JIS character
      {"\xFF", kBad},
      {"(1),", kBad},
      {"(1)'", kBad},
      {"(1)2", kClose},
      {"(1)A", kClose},
      {"(1).5", kClose},
      {"(1)~+1", kClose},
      {"(1)$", kDollar},
      {"@", kEmpty},
      {"@'", kEmpty},
      {"1+@", kEmpty},
      {"(1)@", kEmpty},  // the pop fails before the close check
  };
  for (const Row& r : rows) {
    // The '@' rows need an empty value stack, which a new state gives them.
    TestState ts;
    auto end = catch_end([&] { scan(ts.st(), r.text); });
    EXPECT_TRUE(ended_with(end, 255, fatal_report(r.message))) << r.text;
  }
}

TEST(Scanner, NumbersBeyondTheDoubleRangeTrapOverflow) {
  const std::string digits309 = "1" + std::string(308, '0');
  const std::string digits310 = "1" + std::string(309, '0');
  TestState ts;
  static ItemList items;
  auto fits = catch_end([&] { scan_expression(ts.st(), digits309.c_str(), items); });
  EXPECT_FALSE(fits.ended);
  // The bound lies a little under 1e308 because repeated multiplication by 10 may round.
  EXPECT_GT(items.operands[0], 9.99e307);
  // A fraction divisor of 10^n: n zeros after the point, in runs of 10
  // that tildes part; a point between digits then sets it to 1 again, after
  // the digit before it has multiplied it.
  auto zeros = [](int n) {
    std::string text = ".";
    for (int k = 0; k < n; ++k) text += k > 0 && k % 10 == 0 ? "~0" : "0";
    return text;
  };
  // The zeros bring the divisor to 10^307 and the first 5 to 10^308, which still fits. The point
  // sets it to 1, and the last 5 gives 55 / 10 = 5.5.
  std::string points_in_time = zeros(307) + "5.5";
  auto in_range = catch_end([&] { scan_expression(ts.st(), points_in_time.c_str(), items); });
  EXPECT_FALSE(in_range.ended);
  EXPECT_EQ(items.operands[0], 5.5);
  // A divisor can overflow while the number itself is small: 308 zeros and one digit, 301 and
  // eight, or 300 and nine each reach 10^309. A later point comes too late to set it back.
  for (const std::string& text : {digits310, "0." + std::string(400, '0') + "1", zeros(308) + "5.5",
                                  zeros(301) + "12345678.9", zeros(300) + "123456789"}) {
    auto end = catch_end([&] { scan(ts.st(), text.c_str()); });
    EXPECT_TRUE(ended_with(end, 3, test::trap_report("Overflow"))) << text;
  }
}

TEST(Scanner, HoldsTheLongestSubTokenAndRefusesMore) {
  TestState ts;
  // 4095 prefixes and a postfix mark: 4096 entries, one more than any
  // sub-token can make.
  std::string longest = std::string(4095, '-') + "#";
  std::string expected;
  for (int i = 0; i < 4095; ++i) expected += "-1 *8 ";
  expected += "0 +5 1 ; 8";
  EXPECT_EQ(scan(ts.st(), longest.c_str()), expected);

  // One more prefix makes 4097 entries, which must end in a normal report and not in a write past
  // the list.
  std::string too_long = std::string(4096, '-') + "#";
  auto end = catch_end([&] { scan(ts.st(), too_long.c_str()); });
  EXPECT_TRUE(ended_with(end, 255, fatal_report("計算式が不適当です")));
}

// The digit-by-digit rule in doubles, for a run of digits and points (radix
// 10) or a '$' number, on a cell that holds `start`.
double digit_by_digit(const std::string& text, double start = 0) {
  // A scale of 0 means that no point has come yet. The single division at the end keeps the
  // rounding to one step there: 1.25 is 125 / 100.
  double value = start, scale = 0, radix = 10;
  for (char c : text) {
    if (c == '$') {
      radix = 16;
    } else if (c == '.') {
      scale = 1;
    } else {
      int d = c <= '9' ? c - '0' : c - 'A' + 10;
      value = value * radix + d;
      if (scale != 0) scale *= radix;
    }
  }
  return scale != 0 ? value / scale : value;
}

// Comparing bits tells -0.0 from 0.0, which == does not.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Digits are gathered in an integer while that is exact; the doubles take
// over before 2^53, so every number reads as the digit-by-digit rule reads it:
// with points anywhere between digits, after a variable's value, and around
// the largest exact run.
TEST(Scanner, IntegerGatheringGivesTheDigitByDigitDouble) {
  std::mt19937_64 rng(53);
  TestState ts;
  CalcState& st = ts.st();
  static ItemList items;
  // Two starts lie on either side of the limit: 900719925474098 with a 9 added is
  // 9007199254740989, still below 2^53, while 900719925474099 with a 3 added is 9007199254740993,
  // above it.
  const double starts[] = {
      0.0, -0.0, 2.5, -3.0, 7.0, 900719925474098.0, 900719925474099.0, 9007199254740992.0, 1e250};
  for (int n = 0; n < 100000; ++n) {
    bool hex = n % 5 == 0;
    // 2^53 has 16 decimal or 14 hexadecimal digits, so up to 24 digits cover both numbers that
    // stay exact and numbers that pass the limit halfway.
    int digits = static_cast<int>(rng() % 24) + 1;
    std::string text = hex ? "$" : "";
    for (int k = 0; k < digits; ++k) {
      // A point is added only before a digit, so no text ends in one; a closing point would be
      // read as the mark for times 1.5.
      if (!hex && k > 0 && rng() % 8 == 0) text += '.';
      if (!hex && k == 0 && rng() % 6 == 0) text += '.';
      int d = static_cast<int>(rng() % 16);
      if (!hex && n % 7 == 0) d = rng() % 3 == 0 ? 0 : 9;  // runs at the edges of the range
      text += hex ? "0123456789ABCDEF"[d] : static_cast<char>('0' + d % 10);
    }
    double start = !hex && n % 3 == 0 ? starts[rng() % std::size(starts)] : 0.0;
    st.reals[0] = start;  // A
    // A '$' text never gets the A in front, since A$ is an error.
    std::string scanned = (!hex && n % 3 == 0 ? "A" : "") + text;
    scan_expression(st, scanned.c_str(), items);
    EXPECT_EQ(bits(items.operands[0]), bits(digit_by_digit(text, start))) << scanned;
  }
  const char* edges[] = {"900719925474098",
                         "9007199254740989",
                         "9007199254740992",
                         "9007199254740993",
                         "9007199254740993.5",
                         "90071992547409.935",
                         "900719925474098.9",
                         "9007199254740.9.93",
                         "000000000000000000009007199254740993",
                         "99999999999999999999.9",
                         "0.00000000000000000000000000000001"};
  for (const char* text : edges) {
    scan_expression(st, text, items);
    EXPECT_EQ(bits(items.operands[0]), bits(digit_by_digit(text))) << text;
  }
}

TEST(Scanner, PriorityOfEveryCode) {
  std::string s;
  // '#' and 'A' are not operator codes here and get 8. The code alone does not fix an entry's
  // priority: '*' is 6 in this table, but the scanner writes it at 8 for a '-' prefix and at 5 for
  // a '.' mark.
  for (const char* p = "^*/%\\+-<>{}en&|?:=#A"; *p; ++p) {
    s += std::string(1, *p) + std::to_string(priority_of(static_cast<std::uint8_t>(*p))) + " ";
  }
  EXPECT_EQ(s, "^7 *6 /6 %6 \\6 +5 -5 <4 >4 {4 }4 e4 n4 &3 |3 ?2 :2 =1 #8 A8 ");
}

}  // namespace
}  // namespace zorv
