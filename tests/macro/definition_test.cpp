/*
 * Checks how a macro definition is taken in, first in the letter's slot and then through whole
 * runs. A header such as #A2 empties the slot and sets its argument count, and body tokens then
 * add to the text, so the header has to come first. The slot tests make these two steps by hand on
 * a fresh state; the run tests feed input where # tokens open and close definitions among other
 * tokens, and judge by output and exit status.
 */
#include <map>
#include <string>
#include <vector>

#include "macro/macro.h"
#include "macro/macro_fixture.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::define;
using test::dump_slot;
using test::fatal_report;

struct DefinitionCase {
  const char* header;
  std::vector<std::string> body;
  char letter;
  std::string expected;  // argc:text
};

TEST(Definition, HeaderCountAndBody) {
  // The count is an optional sign and the digits right after the letter, read up to the first
  // other byte: #A3x gives 3, while #Ax7 gives 0. Leading zeros do not bring it nearer the limit.
  const DefinitionCase cases[] = {
      {"#A", {}, 'A', "0:"},
      {"#A2", {"\xB1+\xB2"}, 'A', "2:\xB1+\xB2"},
      {"#D", {"1", "2"}, 'D', "0:1 2"},
      {"#A", {"3"}, 'A', "0:3"},  // "#A 3": the count belongs to the header token
      {"#A3x", {}, 'A', "3:"},
      {"#A+5", {}, 'A', "5:"},
      {"#A-0", {}, 'A', "0:"},
      {"#A-", {}, 'A', "0:"},
      {"#A+", {}, 'A', "0:"},
      {"#Ax7", {}, 'A', "0:"},
      {"#A20", {}, 'A', "20:"},
      {"#A00000000000000000000000000000000000020", {}, 'A', "20:"},
      {"#z19", {"q"}, 'z', "19:q"},
      // Nothing in a body token is interpreted.
      {"#Q", {"\"", "'x", "a#b", "C~", "\xB1\xC4\xA4"}, 'Q', "0:\" 'x a#b C~ \xB1\xC4\xA4"},
  };
  for (const DefinitionCase& c : cases) {
    test::TestState ts;
    CalcState& st = ts.st();
    int slot = begin_definition(st, c.header);
    // Tokens are joined by one space, with none before the first, so 1 and 2 become "1 2".
    for (const std::string& token : c.body) add_body_token(st, slot, token.c_str());
    EXPECT_EQ(slot, var_slot(static_cast<unsigned char>(c.letter))) << c.header;
    EXPECT_EQ(dump_slot(st, c.letter), c.expected) << c.header;
    EXPECT_EQ(st.macros[slot].capacity, kMacroBlock) << c.header;
  }
}

TEST(Definition, LowerAndUpperLettersAreDifferentSlots) {
  test::TestState ts;
  CalcState& st = ts.st();
  EXPECT_EQ(define(st, "#a", {"1"}), 26);
  EXPECT_EQ(define(st, "#A1", {"2"}), 0);
  EXPECT_EQ(dump_slot(st, 'a') + "|" + dump_slot(st, 'A'), "0:1|1:2");
}

TEST(Definition, RedefinitionReplacesTextAndCount) {
  test::TestState ts;
  CalcState& st = ts.st();
  define(st, "#B3", {"1", "2", "3"});
  define(st, "#B", {"9"});
  EXPECT_EQ(dump_slot(st, 'B'), "0:9");
  // A header with no body still replaces: the old text goes and only the new count stays.
  define(st, "#B2", {});
  EXPECT_EQ(dump_slot(st, 'B'), "2:");
}

// Every change of a macro text counts the generation up, which retires the
// expansions the loop engine keeps: the header that empties the text, and
// every piece appended to it.
TEST(Definition, EveryChangeOfATextCountsTheGeneration) {
  test::TestState ts;
  CalcState& st = ts.st();
  std::uint64_t before = st.macro_generation;
  begin_definition(st, "#B");
  EXPECT_GT(st.macro_generation, before);
  before = st.macro_generation;
  add_body_token(st, var_slot('B'), "1");
  EXPECT_GT(st.macro_generation, before);
  before = st.macro_generation;
  append_macro_text(st, var_slot('B'), "2");
  EXPECT_GT(st.macro_generation, before);
}

TEST(Definition, HeaderErrors) {
  // '@', '[' and '`' are the ASCII neighbours of the letter ranges, so a range test off by one
  // would let them in. 21 is the first count refused; a negative one gets the same message, though
  // -0 passes. The very long digit strings must not wrap round to a small count.
  const struct {
    const char* header;
    const char* message;
  } cases[] = {
      {"#", "文字変数の宣言が不適当です"},
      {"#@", "文字変数の宣言が不適当です"},
      {"#1", "文字変数の宣言が不適当です"},
      {"#[", "文字変数の宣言が不適当です"},
      {"#`", "文字変数の宣言が不適当です"},
      {"#\x82\x60", "文字変数の宣言が不適当です"},  // lead byte of a two-byte character
      {"#\xB1", "文字変数の宣言が不適当です"},
      {"#A21", "引数の数の指定が大きすぎます。"},
      {"#A+21", "引数の数の指定が大きすぎます。"},
      {"#A100", "引数の数の指定が大きすぎます。"},
      {"#A99999999999999999999999999999999999999", "引数の数の指定が大きすぎます。"},
      {"#A-1", "引数の数の指定が大きすぎます。"},
      {"#A-99999999999999999999999999999999999999", "引数の数の指定が大きすぎます。"},
  };
  for (const auto& c : cases) {
    test::TestState ts;
    auto end = test::catch_end([&] { begin_definition(ts.st(), c.header); });
    EXPECT_TRUE(test::ended_with(end, 255, fatal_report(c.message))) << c.header;
  }
}

// Growth by the needed size plus 100; the block never shrinks.
TEST(Definition, BlockGrowth) {
  test::TestState ts;
  CalcState& st = ts.st();
  MacroSlot& a = st.macros[0];
  std::string hundred(100, 'x');
  int slot = begin_definition(st, "#A");
  add_body_token(st, slot, hundred.c_str());
  EXPECT_EQ(a.capacity, 201u);
  add_body_token(st, slot, hundred.c_str());
  // The space still fits in 201; the second token then needs 100 + 1 + 100 bytes and the NUL, 202,
  // and 100 more makes 302.
  EXPECT_EQ(a.capacity, 302u);
  EXPECT_EQ(std::string(a.text.get()), hundred + " " + hundred);
  define(st, "#A", {"1"});
  EXPECT_EQ(a.capacity, 302u);
  EXPECT_EQ(dump_slot(st, 'A'), "0:1");
}

TEST(Definition, GrowthBoundary) {
  test::TestState ts;
  CalcState& st = ts.st();
  MacroSlot& b = st.macros[1];
  define(st, "#B", {std::string(99, 'y')});  // 99 bytes and the NUL fill the 100
  EXPECT_EQ(b.capacity, 100u);
  append_macro_text(st, 1, "z");  // 101 needed
  EXPECT_EQ(b.capacity, 201u);
  EXPECT_EQ(std::string(b.text.get()), std::string(99, 'y') + "z");

  // 95 bytes, then a 10-byte token: the space fits, the token moves the text.
  MacroSlot& c = st.macros[2];
  define(st, "#C", {std::string(95, 'c')});
  add_body_token(st, 2, "0123456789");
  // 95 + 1 + 10 bytes and the NUL need 107, plus 100.
  EXPECT_EQ(c.capacity, 207u);
  EXPECT_EQ(std::strlen(c.text.get()), 106u);
}

// A body has no length limit of its own.
TEST(Definition, BodyBeyondSixteenBits) {
  test::TestState ts;
  CalcState& st = ts.st();
  std::string token(100, 't');
  int slot = begin_definition(st, "#L");
  for (int i = 0; i < 800; ++i) add_body_token(st, slot, token.c_str());
  // 800 tokens of 100 bytes with 799 spaces between them.
  std::size_t len = 800 * 101 - 1;
  EXPECT_EQ(std::strlen(st.macros[slot].text.get()), len);
  EXPECT_GT(st.macros[slot].capacity, 65535u);
  EXPECT_GE(st.macros[slot].capacity, len + 1);
  EXPECT_EQ(std::string(st.macros[slot].text.get()).substr(len - 101), " " + token);
}

TEST(Definition, GrowthWithoutMemoryEnds) {
  test::TestState ts;
  CalcState& st = ts.st();
  define(st, "#G", {std::string(90, 'g')});
  // Makes the very next allocation fail. With 90 bytes held, the space fits but the token brings
  // the need to 102, past the block of 100.
  st.gate.fail_at = st.gate.next;
  auto end = test::catch_end([&] { add_body_token(st, var_slot('G'), "0123456789"); });
  EXPECT_TRUE(test::ended_with(end, 255, fatal_report("メモリが足りません。")));
  EXPECT_EQ(st.macros[var_slot('G')].capacity, 100u);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// Definitions are taken on raw tokens, in every mode of a whole run.
TEST(DefinitionRun, TakenOnRawTokens) {
  // In the second row #B2 only closes the body of A and defines nothing: 2 prints, A~ gives 1, and
  // B is a plain variable that prints 0. In the last row no # closes the body, so E~ is taken as
  // body text and nothing prints.
  struct Row {
    std::string name, def, data, out;
  } rows[] = {
      {"call with an argument", "", "#A1 \xB1*2 # A(3)+1\n", "7\n"},
      {"closing token starts nothing", "", "#A 1 #B2 2 A~ B\n", "2\n1\n0\n"},
      {"body of two tokens gives two lines", "", "#D 1 2 # D~\n", "1\n2\n"},
      {"'#' inside a comment is ignored", "", "#Q 1 # \" #Q 2 # \" Q~\n", "1\n"},
      {"quote and apostrophe are body bytes", "", "#Q \" 'x # 5\n", "5\n"},
      {"definition inside a skipped block", "", "? 0 { #C 5 # } C~\n", "5\n"},
      {"definition across the switch to the data input", "#F 3\n", "4 # F~\n", "3\n4\n"},
      {"definition open at the end of the input", "", "#E 4 E~\n", ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    // The definition file has to come before the data: #F opens in the one and closes in the
    // other, which gives the body 3 4.
    if (!row.def.empty()) args.push_back("def.txt"), files["def.txt"] = row.def;
    args.push_back("-d.txt"), files["d.txt"] = row.data;
    test::RunResult r = test::run_case(args, "", files);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(r.status, 0) << row.name << ": " << r.err_body;
  }
}

TEST(DefinitionRun, ErrorsEndTheRun) {
  // Output made before the error is kept. In the last row Q is followed by a letter, so QB is a
  // call that puts Q back each time, until the bound on replacements ends the run.
  const struct {
    const char* input;
    const char* out;
    const char* message;
  } rows[] = {
      {"1 #A21 2\n", "1\n", "引数の数の指定が大きすぎます。"},
      {"1 #@ 2\n", "1\n", "文字変数の宣言が不適当です"},
      {"#B2 (\xB1)-(\xB2) # 1 B(1,2\n", "1\n", "引数の指定が適当でありません"},
      {"? 0 { #Q Q # QB }\n", "", "マクロの展開が終わりません。"},  // also while skipping
  };
  for (const auto& row : rows) {
    test::RunResult r = test::run_case({}, row.input);
    EXPECT_EQ(r.out, row.out) << row.input;
    EXPECT_TRUE(test::ended_with(r, 255, fatal_report(row.message))) << row.input;
  }
}

}  // namespace
}  // namespace zorv
