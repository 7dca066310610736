// The token pipeline end to end: modes, sub-tokens, prefixes, formatting,
// and the switch from the default file to the data input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/pipeline.h"
#include "driver/format.h"
#include "support/expect_end.h"
#include "support/golden.h"

namespace zorv {
namespace {

using test::GoldenCase;

ZORV_GOLDEN_TEST(Pipeline, TokensSubTokensAndModes, test::Routes::Both) {
  return {
      {"sub-tokens at underscores", "1_2_3\n", "1\n2\n3\n", "\r"},
      {"empty sub-tokens evaluate to 0", "1__2 _4 5_\n", "1\n0\n2\n0\n4\n5\n", "\r"},
      {"prefixes", ":5 ;5 !5 7\n", ":5\n;5\n7\n", "\r"},
      {"a lone ! is a control word, not a prefix", "! 6\n", "6\n", "\r"},
      {"apostrophe tokens are ignored whole", "'1_2 3 '\n", "3\n", "\r"},
      {"comment until a token beginning with a quote", "1 \" 2 3\" 4 \"x 5\n", "1\n5\n", "\r"},
      {"a comment open at the end is no error", "1 \" 2\n", "1\n", "\r"},
      {"separators of every kind", "  1 \t\t 2\n\n\t3 \r\n4", "1\n2\n3\n4\n", "\r"},
      {"the last token without a line end counts", "1 2", "1\n2\n", "\r"},
      {"a lone CR in a token is no separator", "1\r2\n",
       "", "\r計算式が不適当です\n", 255},
      {"empty input", "", "", "\r"},
      {"only separators", " \n\t\r\n", "", "\r"},
  };
}

// The result lines of sub-tokens cut at `cut`: an empty one gives 0, and a
// cut at the very end leaves no empty one after it.
std::string lines_of(const std::string& text, char cut) {
  std::string out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(cut, from);
    if (to == std::string::npos) to = text.size();
    out += (to == from ? "0" : text.substr(from, to - from)) + "\n";
    from = to + 1;
  }
  return out;
}

// The bytes of a literal, the NULs in it included.
template <std::size_t N>
std::string with_nuls(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

// Expanded texts are cut a word at a time: every length up to past two
// words, with an underscore, or a macro body's blank, at each place; beside
// bytes that cut nothing (the neighbours of '_', and '!', the first byte
// above the blank). A CR, below the blank, stays in its sub-token.
ZORV_GOLDEN_TEST(Pipeline, SubTokensCutAtEveryPlace, test::Routes::StandardInput) {
  test::GoldenCases cases;
  for (int len = 1; len <= 19; ++len) {
    for (int at = 0; at < len; ++at) {
      std::string token;
      for (int k = 0; k < len; ++k) token += static_cast<char>('1' + k % 9);
      token[at] = '_';
      std::string where = std::to_string(at) + " of " + std::to_string(len);
      if (at >= len - 16 && at <= 15)  // each part has 15 digits at most
        cases.push_back({"cut at " + where, token + "\n", lines_of(token, '_'), "\r"});
      if (at > 0 && at < len - 1 && at >= len - 16 && at <= 15) {
        std::string body = token;
        body[at] = ' ';
        cases.push_back(
            {"blank at " + where,
             "#Q\n" + token.substr(0, at) + "\n" + token.substr(at + 1) + "\n#\nQ~\n",
             lines_of(body, ' '), "\r"});
      }
    }
  }
  const test::GoldenCase more[] = {
      {"no cut at the neighbours of the underscore", "1234567^1234567`1\n", "",
       "\r計算式が不適当です\n", 255},
      {"no cut at a bang", "12345678!=12345678\n", "0\n", "\r"},
      {"a CR in a long token is no separator", "12345678\r2\n", "", "\r計算式が不適当です\n", 255},
      {"the blanks of a body beside underscores", "#Q\n1\n2\n#\nQ_Q_12345678_Q\n",
       "1\n2\n1\n2\n12345678\n1\n2\n", "\r"},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  // A NUL read with a token ends its text, however long the token is.
  const test::GoldenCase nuls[] = {
      {"a NUL in a short token", with_nuls("1\0_2 3\n"), "1\n3\n", "\r"},
      {"a NUL in a long token", with_nuls("12345678_9\0\0_1_2 3\n"), "12345678\n9\n3\n", "\r"},
      {"a NUL in a loop's token", with_nuls("@ i<3 {\n!i=i+1\ni\0_7\n}\n"), "1\n2\n3\n", "\r"},
  };
  cases.insert(cases.end(), std::begin(nuls), std::end(nuls));
  return cases;
}

ZORV_GOLDEN_TEST(Pipeline, ResultFormatting, test::Routes::StandardInput) {
  return {
      {"fractions", "0.1 1/3 2/3 -.5 1/8\n",
       "0.1\n0.333333333333333\n0.666666666666667\n-0.5\n0.125\n", "\r"},
      {"15 and 16 digits", "1000000000000000 999999999999999 123456789012345678\n",
       "1e+15\n999999999999999\n1.23456789012346e+17\n", "\r"},
      {"small numbers", "0.0001 0.00001 1/3000000\n", "0.0001\n1e-05\n3.33333333333333e-07\n", "\r"},
      {"infinities", "[pow10]5000 -[pow10]5000\n", "+INF\n-INF\n", "\r"},
      {"negative zero", "-0\n", "-0\n", "\r"},
  };
}

// Bits 0 and 1 of the flags, set through the construction parameter.
TEST(Pipeline, FlagsForUnsignedOutputAndNegativeResults) {
  struct Row {
    std::uint8_t flags;
    const char* text;
    std::string result;  // or the report
  } rows[] = {
      {1, "5", "5"},
      {1, "-1", "4294967295"},
      {1, "2.9", "2"},
      {1, "-2.9", "4294967294"},
      {1, "4294967296+7", "7"},
      {1, "[pow10]5000", "0"},
      {1, "-[pow10]5000", "0"},
      {1, "-[pow10]19", "0"},  // below -2^63
      {0, "-1", "-1"},
      {2, "-1", "\r演算の結果がマイナスです\n"},
      {2, "0", "0"},
      {3, "5", "5"},
  };
  for (const Row& row : rows) {
    test::TestState ts;
    ts.st().flags = row.flags;
    char dest[32];
    test::Ending end = test::catch_end([&] { format_result(ts.st(), dest, row.text); });
    if (end.ended) {
      EXPECT_TRUE(test::ended_with(end, 255, test::sjis(row.result))) << row.text;
    } else {
      EXPECT_EQ(std::string(dest), row.result) << row.text;
    }
  }
}

// With bit 1 set, a prefixed negative result passes, and the unprefixed one
// after it is refused: the prefix gave the check back its setting.
TEST(Pipeline, PrefixGivesTheNegativeCheckBackItsSetting) {
  test::TestState ts;
  CalcState& st = ts.st();
  st.flags = 2;
  static const char kSubTokens[] = "!(0-5)\0(0-5)";
  std::memcpy(st.expansion.get(), kSubTokens, sizeof kSubTokens);
  st.fill_len = sizeof kSubTokens - 1;
  st.current.last_cut_end = 7;  // the NUL between the two
  char result[32] = {};
  test::Ending end = test::catch_end([&] { next_result(st, result); });
  EXPECT_TRUE(test::ended_with(end, 255, test::fatal_report("演算の結果がマイナスです")));
  EXPECT_EQ(st.flags, 2);
}

// A NaN result reaches the test of its sign: an invalid operation.
TEST(Pipeline, NotANumberTrapsAtTheSignTest) {
  test::TestState ts;
  char dest[32];
  test::Ending end = test::catch_end([&] { format_result(ts.st(), dest, "[sqrt]-1"); });
  EXPECT_TRUE(test::ended_with(end, 3, test::trap_report("Domain")));
  EXPECT_EQ(ts.sink.err, "sqrt: DOMAIN error\n");
}

ZORV_RUN_TEST(Pipeline, DefaultFileThenDataInput) {
  return {
      {"default file, then standard input", {"def.txt"}, {{"def.txt", "1\n2\n"}}, "9\n",
       "1\n2\n9\n", "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"default file, then a data file", {"-d.txt", "def.txt"},
       {{"def.txt", "1"}, {"d.txt", "2"}}, "9\n", "1\n2\n",
       "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"no default file: no progress line", {"-d.txt"}, {{"d.txt", "4\n"}}, "99\n", "4\n",
       "\r", 0},
      {"empty default file", {"def.txt"}, {{"def.txt", ""}}, "", "",
       "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"a comment continues into the data input", {"def.txt"}, {{"def.txt", "\" open\n"}},
       "1 \" 2\n", "2\n", "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
      {"a fatal end in the data phase", {"def.txt"}, {{"def.txt", "1\n"}}, "}\n", "1\n",
       "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r}の数が多すぎます。\n", 255},
  };
}

// With the progress display on, each new line of the input shows its number.
TEST(Pipeline, LineDisplay) {
  test::MemorySink sink;
  MemorySource none("");
  MemorySource data("1\n\n2 }\n3\n");
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &none;
  CalcState st;
  build_state(st, platform, &data, nullptr, true, 0);
  char result[32] = {};
  std::string lines;
  test::Ending end = test::catch_end([&] {
    for (;;) {
      next_result(st, result);
      lines += std::string(result) + " ";
    }
  });
  EXPECT_EQ(lines, "1 2 ");
  EXPECT_EQ(sink.err, "\x1b[1K\r1\x1b[1K\r2\x1b[1K\r3");
  EXPECT_TRUE(test::ended_with(end, 255, test::sjis("\r}の数が多すぎます。\n")));
}

TEST(Pipeline, EveryResultLinePrecedesTheReport) {
  test::RunResult r = test::run_case({}, "1 2 1/0\n");
  EXPECT_EQ(r.out, "1\n2\n");
  EXPECT_TRUE(test::ended_with(r, 3, test::trap_report("Divide by 0")));
}

}  // namespace
}  // namespace zorv
