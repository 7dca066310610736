#include "macro/call_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zorv {
namespace {

constexpr std::size_t kNone = kNoPosition;

TEST(CallSearch, OperatorSets) {
  EXPECT_EQ(variable_lead_chars.size(), 19u);
  EXPECT_EQ(variable_trail_chars.size(), 22u);
  EXPECT_EQ(argument_separators, ",\xA4)");
  for (char c : std::string("_\t[$~")) {
    EXPECT_EQ(variable_lead_chars.find(c), std::string_view::npos) << c;
    EXPECT_EQ(variable_trail_chars.find(c), std::string_view::npos) << c;
  }
}

TEST(CallSearch, FirstCall) {
  const struct {
    const char* text;
    std::size_t pos;
  } cases[] = {
      {"", kNone},
      {"1+2*3", kNone},
      {"\xB1\xA4\x82\x60", kNone},  // no byte from 0x80 up is a letter
      {"A", kNone},
      {"A+B*(C-d)", kNone},
      {"A(3)+1", 0},
      {"1+A(3)", 2},
      {"CC", 0},
      {"C~+1", 0},
      {"1+C~", 2},
      {"1C", 1},  // a digit before, and no '$'
      {"1e5", 1},
      {"$1E", kNone},  // digit of a '$' number
      {"$E", kNone},   // the '$' right before the letter
      {"$1CC", kNone},
      {"$1E~", 2},
      {"$1E(", 2},
      {"$1G", 2},  // G is no hex digit
      {"$1x", 2},
      {"$1.E", 3},  // the walk stops at '.'
      {"[sin]", kNone},
      {"[log10]+[sin]", kNone},
      {"[sin]C~", 5},
      {"[sin]A(2)", 5},
      {"[sin", 1},  // no ']', no bracketed name
      {"sin]", 0},
      {"[s-n]", 1},
      {"[sin]xy", 5},
      {"1_C", 2},
      {"C_1", 0},
      {"1 C", kNone},
      {")C", 1},
      {"C(", 0},
      {";C", kNone},
      {"C;", 0},
      {".C", 1},
      {"C.", kNone},
      {"]C'", kNone},
      {"C#", kNone},
      {"\tC", 1},
      {"\x83\x41(3)", 1},  // the trailing byte 0x41 of a two-byte character
      {"\x81\\C", kNone},  // trailing byte 0x5C judged as a backslash
      {"A+B+C+dd", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(find_macro_call(c.text), c.pos) << c.text;
}

// The search step by step: the next letter, tested in turn as a bracketed
// name, a plain variable and a '$' digit.
std::size_t search_by_steps(const char* text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    if (!letter(text[i])) continue;
    if (bracket_name_length(text, i) > 0) {
      while (text[i] != ']') ++i;
      continue;
    }
    if (!is_plain_variable(text, i) && !is_dollar_digit(text, i)) return i;
  }
  return kNoPosition;
}

// The one-pass search, with and without the text's length, agrees with the
// steps on texts made of the bytes that matter to them; the longer texts
// have runs without letters, which the search with the length skips a word
// at a time, and the bytes next to the letters' neighbours in ASCII.
TEST(CallSearch, OnePassAgreesWithTheSteps) {
  const std::string alphabet = "[]$~()_+ .;aAeEfFgGz019\xB1";
  const std::string no_letters = "[]$()_+ .;019@`{\xB1\xC1\xDA\xE1\xFA";
  std::uint32_t seed = 12345;
  auto pick = [&](const std::string& from) {
    seed = seed * 22695477u + 1u;
    return from[(seed >> 16) % from.size()];
  };
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    std::size_t len = n % 13;
    for (std::size_t k = 0; k < len; ++k) text += pick(alphabet);
    if (n % 2) {  // runs without letters around it
      std::string run;
      for (std::size_t k = 0, run_len = n % 19; k < run_len; ++k) run += pick(no_letters);
      text = run + text + run.substr(0, run.size() / 2);
    }
    ASSERT_EQ(find_macro_call(text.c_str()), search_by_steps(text.c_str())) << text;
    ASSERT_EQ(find_macro_call(text.c_str(), 0, text.size()), search_by_steps(text.c_str()))
        << text;
  }
}

// After the first call of a text is replaced by anything, the search resumed
// at resume_point finds what a search from the beginning finds.
TEST(CallSearch, ResumedSearchAgreesWithASearchFromTheStart) {
  const std::string alphabet = "[]$~()_+ .;aAeEfFgGz019\xB1";
  std::uint32_t seed = 777;
  auto pick = [&] {
    seed = seed * 22695477u + 1u;
    return alphabet[(seed >> 16) % alphabet.size()];
  };
  int checked = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string before;
    for (std::size_t k = 0, len = n % 11; k < len; ++k) before += pick();
    std::size_t pos = find_macro_call(before.c_str());
    if (pos == kNoPosition) continue;
    std::string after = before.substr(0, pos);
    for (std::size_t k = 0, len = (n / 11) % 7; k < len; ++k) after += pick();
    ASSERT_EQ(find_macro_call(after.c_str(), resume_point(after.c_str(), pos)),
              find_macro_call(after.c_str()))
        << before << " -> " << after;
    ASSERT_EQ(find_macro_call(after.c_str(), resume_point(after.c_str(), pos), after.size()),
              find_macro_call(after.c_str()))
        << before << " -> " << after;
    ++checked;
  }
  EXPECT_GT(checked, 50000);
}

TEST(CallSearch, BracketNameLength) {
  const struct {
    const char* text;
    std::size_t pos;
    std::size_t len;
  } cases[] = {
      {"[sin]", 1, 5}, {"[sin]", 3, 5}, {"2*[log10](x)", 4, 7}, {"[a1b2c]", 5, 7},
      {"[sin", 1, 0},  {"sin]", 1, 0},  {"[s n]", 1, 0},        {"[x~]", 1, 0},
      {"x]", 0, 0},    {"[x", 1, 0},    {"[x]", 1, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bracket_name_length(c.text, c.pos), c.len) << c.text << " @" << c.pos;
}

TEST(CallSearch, PlainVariable) {
  const struct {
    const char* text;
    std::size_t pos;
    bool plain;
  } cases[] = {
      {"X", 0, true},    {"(X+1", 1, true}, {"1 C", 2, true}, {"!x.", 1, true},
      {"]x'", 1, true},  {"x#", 0, true},   {"1C", 1, false}, {"C1", 0, false},
      {"(C(", 1, false}, {"_C", 1, false},  {"C_", 0, false}, {"C~", 0, false},
      {"$C", 1, false},  {"C$", 0, false},  {"[C", 1, false}, {"C[", 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_plain_variable(c.text, c.pos), c.plain) << c.text << " @" << c.pos;
  // Every lead byte before and every trail byte after a letter keeps it plain.
  for (char lead : variable_lead_chars) {
    std::string t = std::string(1, lead) + "M";
    EXPECT_TRUE(is_plain_variable(t.c_str(), 1)) << t;
  }
  for (char trail : variable_trail_chars) {
    std::string t = std::string("M") + trail;
    EXPECT_TRUE(is_plain_variable(t.c_str(), 0)) << t;
  }
}

TEST(CallSearch, DollarDigit) {
  const struct {
    const char* text;
    std::size_t pos;
    bool digit;
  } cases[] = {
      {"$E", 1, true},    {"$1E", 2, true},   {"$aF09e", 5, true}, {"$1E+", 2, true},
      {"E", 0, false},    {"$1G", 2, false},  {"1E", 1, false},    {"$1E(", 2, false},
      {"$1E~", 2, false}, {"$1.E", 3, false}, {"$1xE", 3, false},  {"$\xB1\x45", 2, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_dollar_digit(c.text, c.pos), c.digit) << c.text << " @" << c.pos;
}

}  // namespace
}  // namespace zorv
