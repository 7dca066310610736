#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "macro/call_search.h"
#include "macro/macro.h"
#include "macro/macro_fixture.h"
#include "macro/text_edit.h"
#include "support/expect_end.h"

namespace zorv {
namespace {

using test::define;
using test::expand;
using test::fatal_report;

// The macros the tables below expand with. "\xB1" is the placeholder of
// argument 1, "\xB2" of argument 2, and so on up to "\xC4" for argument 20.
void define_examples(CalcState& st) {
  define(st, "#A1", {"\xB1*2"});
  define(st, "#B2", {"(\xB1)-(\xB2)"});
  define(st, "#C", {"7"});
  define(st, "#D", {"1", "2"});
  define(st, "#E", {"*2"});
  define(st, "#Z1", {});
  define(st, "#M", {"7"});
  define(st, "#G2", {"\xB1"});
  define(st, "#H", {"C~+1"});
  define(st, "#K", {"\xB1+1"});
  define(st, "#N1", {"\xB1\xB2"});
  define(st, "#P3", {"<\xB3>"});
  define(st, "#s", {"9"});
  define(st, "#i", {"9"});
  define(st, "#n", {"9"});
  define(st, "#V20",
         {"\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF\xC0\xC1\xC2\xC3\xC4"});
}

struct Row {
  std::string before;
  std::string after;
};

void expect_rows(const std::vector<Row>& rows) {
  test::TestState ts;
  CalcState& st = ts.st();
  define_examples(st);
  for (const Row& r : rows) EXPECT_EQ(expand(st, r.before), r.after) << r.before;
  EXPECT_EQ(ts.sink.err, "");
}

TEST(Expand, WorkedExamples) {
  expect_rows({
      {"A(3)+1", "3*2+1"},
      {"B(X+1,3)", "(X+1)-(3)"},
      {"B(1)", "(1)-()"},
      {"B((1,2),3)", "((1,2))-(3)"},
      {"C+1", "C+1"},
      {"C~+1", "7+1"},
      {"1+C~", "1+7"},
      {"CC", "77"},
      {"C(5)", "7(5)"},
      {"D~", "1 2"},
      {"$1E", "$1E"},
      {"$1E~", "$1*2"},
      {"A(C)", "C*2"},
      {"A(C~)", "7*2"},
      {"xy", "y"},
  });
}

TEST(Expand, TokensWithoutCalls) {
  expect_rows({
      {"", ""},
      {"1+2*3", "1+2*3"},
      {"A", "A"},
      {"A+B*(C-D)/E", "A+B*(C-D)/E"},
      {"$1CE+$aF", "$1CE+$aF"},
      {"[sin](X)+[log10](2)", "[sin](X)+[log10](2)"},
      {"1 C", "1 C"},
      {"~", "~"},
      {"1~", "1~"},
      {"\xB1\xA4\x82\x60", "\xB1\xA4\x82\x60"},
      {"\x81\\C", "\x81\\C"},  // trailing byte 0x5C judged as a backslash
  });
}

TEST(Expand, Neighbourhoods) {
  expect_rows({
      {"[sin]C~", "[sin]7"},
      {"[sin]A(2)", "[sin]2*2"},
      {"[sin", "[999"},
      {"1_C", "1_7"},
      {"C_1", "7_1"},
      {"1e5", "15"},
      {"1C", "17"},
      {"$1C~", "$17"},
      {"$C(", "$7("},
      {"$1x", "$1"},
      {"MM", "77"},
      {"xC~", "7"},                   // x is an empty call, then C~ is judged again
      {"H~", "7+1"},                  // calls in a body are expanded where they land
      {"\x83\x41(3)", "\x83\x33*2"},  // trailing byte 0x41 of a two-byte character
      {"\x83\x43", "\x83\x37"},
  });
  // Every lead byte before, and every trail byte after, leaves a letter alone;
  // any other byte next to it makes it a call.
  std::vector<Row> rows;
  for (char lead : variable_lead_chars) rows.push_back({std::string(1, lead) + "M", ""});
  for (char trail : variable_trail_chars) rows.push_back({"M" + std::string(1, trail), ""});
  for (Row& r : rows) r.after = r.before;
  for (char other : std::string(")_$~\t.'#[\"@0,\x7F\x82\xA4\xB1"))
    rows.push_back({std::string(1, other) + "M", std::string(1, other) + "7"});
  for (char other : std::string("(_$[\t;,\"@0\x7F\x82\xA4\xB1"))
    rows.push_back({"M" + std::string(1, other), "7" + std::string(1, other)});
  rows.push_back({"M~", "7"});
  expect_rows(rows);
}

TEST(Expand, ArgumentLists) {
  expect_rows({
      {"A()", "*2"},
      {"A~(7)", "7*2"},
      {"A(1\xA4\x32)", "1*2"},
      {"A(1,2)", "1*2"},
      {"B(,)", "()-()"},
      {"B((1\xA4\x32),3)", "((1\xA4\x32))-(3)"},
      {"B(1,2)+B", "(1)-(2)+B"},
      {"B[1,2)", "(1)-(2)"},  // the byte after the letter is not examined
      {"B,1,2)", "(1)-(2)"},
      {"Z(5)+1", "+1"},
      {"N(1,2)", "12"},  // an argument beyond the count is still used
      {"N(1)", "1"},     // a placeholder above both counts is empty
      {"K", "K"},
      {"K~", "+1"},  // a macro of count 0 has no arguments
      {"P(1,2)", "<>"},
      {"G(\xB2,5)", "5"},  // a placeholder brought in by an argument
      {"V(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20)", "1234567891011121314151617181920"},
      {"V(a,b)", "b"},  // a lands before b: an empty call
      {"A(" + std::string(29, '9') + ")", std::string(29, '9') + "*2"},
      {"A(((((((((((((((1)))))))))))))))", "((((((((((((((1))))))))))))))*2"},
  });
}

struct ErrorRow {
  std::string token;
  const char* message;
};

void expect_errors(const std::vector<ErrorRow>& rows) {
  for (const ErrorRow& r : rows) {
    test::TestState ts;
    define_examples(ts.st());
    auto end = test::catch_end([&] { expand(ts.st(), r.token); });
    EXPECT_TRUE(test::ended_with(end, 255, fatal_report(r.message))) << r.token;
  }
}

TEST(Expand, ArgumentErrors) {
  expect_errors({
      {"B(1,2", "引数の指定が適当でありません"},
      {"B((1,2)", "引数の指定が適当でありません"},
      {"B~", "引数の指定が適当でありません"},
      {"2B", "引数の指定が適当でありません"},
      {"B(", "引数の指定が適当でありません"},
      {"V(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21)", "引数が多すぎます"},
      {"V(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,)", "引数が多すぎます"},
      {"A(,,,,,,,,,,,,,,,,,,,,)", "引数が多すぎます"},
      {"A(" + std::string(30, '9') + ")", "引数が長すぎます"},
      {"A((" + std::string(28, '9') + "))", "引数が長すぎます"},
      {"B(1," + std::string(30, '9'), "引数が長すぎます"},  // before the missing ')'
  });
}

// Sets a macro's text directly, for bodies longer than a run of tokens.
void set_body(CalcState& st, const char* header, const std::string& body) {
  int slot = begin_definition(st, header);
  append_macro_text(st, slot, body.c_str());
}

TEST(Expand, LengthLimits) {
  const std::string p29(29, '9');
  const struct {
    const char* header;
    std::string body;
    std::string token;
    const char* message;  // null: expands to `length` bytes
    std::size_t length;
  } cases[] = {
      // A body of 4096 bytes or more cannot be called at all.
      {"#K", std::string(4095, '1'), "K~", nullptr, 4095},
      {"#K", std::string(4096, '1'), "K~", "マクロが長すぎます", 0},
      {"#K", std::string(70000, '1'), "K~", "マクロが長すぎます", 0},
      // The substitution text may reach 4095 bytes.
      {"#W1", std::string(141, '\xB1') + "123456", "W(" + p29 + ")", nullptr, 4095},
      {"#W1", std::string(141, '\xB1') + "1234567", "W(" + p29 + ")", "マクロが長すぎます。", 0},
      // So may the expansion buffer.
      {"#K", std::string(4094, '1'), "K~+", nullptr, 4095},
      {"#K", std::string(4094, '1'), "K~++", "マクロが長すぎます。", 0},
      // A growing cycle ends at the limit.
      {"#R", "1R", "R~", "マクロが長すぎます。", 0},
      // The argument list is read before the body's length is checked.
      {"#K1", std::string(4096, '1'), "K(1", "引数の指定が適当でありません", 0},
  };
  for (const auto& c : cases) {
    test::TestState ts;
    CalcState& st = ts.st();
    set_body(st, c.header, c.body);
    std::string out;
    auto end = test::catch_end([&] { out = expand(st, c.token); });
    if (c.message) {
      EXPECT_TRUE(test::ended_with(end, 255, fatal_report(c.message)))
          << c.header << " " << c.token;
    } else {
      EXPECT_FALSE(end.ended) << c.header << " " << c.token << end.report;
      EXPECT_EQ(out.size(), c.length) << c.token;
    }
  }
}

// Cycles that do not grow end after 65,536 replacements.
TEST(Expand, ExpansionBound) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "+A";
  const struct {
    std::vector<std::pair<std::string, std::string>> macros;
    std::string token;
  } cases[] = {
      {{{"#Q", "Q"}}, "QB"},
      {{{"#Q", "Q"}, {"#Y", long_text + "+QB"}}, "Y~"},  // behind a longer text
      {{{"#P1", "\xB1"}}, "P(\xB1)"},
      {{{"#S", "T"}, {"#T", "S"}}, "SB"},
      {{{"#X2", "\xB1"}}, "X(\xB2,\xB1)"},
  };
  for (const auto& c : cases) {
    test::TestState ts;
    for (const auto& [header, body] : c.macros) define(ts.st(), header.c_str(), {body});
    auto end = test::catch_end([&] { expand(ts.st(), c.token); });
    EXPECT_TRUE(test::ended_with(end, 255, fatal_report("マクロの展開が終わりません。")))
        << c.token;
  }
}

// 16 calls of 4095 empty placeholders each make exactly 65,536 replacements;
// a 17th call passes the bound.
TEST(Expand, ExpansionBoundBothSides) {
  std::string call = "X()";
  for (int calls : {16, 17}) {
    test::TestState ts;
    CalcState& st = ts.st();
    set_body(st, "#X1", std::string(4095, '\xB1'));
    std::string token;
    for (int i = 0; i < calls; ++i) token += call;
    std::string out = "unset";
    auto end = test::catch_end([&] { out = expand(st, token); });
    if (calls == 16) {
      EXPECT_FALSE(end.ended) << end.report;
      EXPECT_EQ(out, "");
    } else {
      EXPECT_TRUE(test::ended_with(end, 255, fatal_report("マクロの展開が終わりません。")));
    }
  }
  EXPECT_EQ(kMaxReplacements, 65536);
}

// The bound counts the replacements of one token only.
TEST(Expand, BoundIsPerToken) {
  test::TestState ts;
  CalcState& st = ts.st();
  set_body(st, "#X1", std::string(4095, '\xB1'));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(expand(st, "X()"), "") << i;
}

// The work buffer is obtained once, at the first expansion, and reused.
TEST(Expand, SubstitutionBufferObtainedOnce) {
  test::TestState ts;
  CalcState& st = ts.st();
  define(st, "#C", {"7"});
  long before = st.gate.next;
  EXPECT_EQ(expand(st, "1"), "1");
  EXPECT_EQ(st.gate.next, before + 1);
  EXPECT_EQ(expand(st, "C~"), "7");
  EXPECT_EQ(expand(st, "2"), "2");
  EXPECT_EQ(st.gate.next, before + 1);
}

TEST(Expand, SubstitutionBufferUnavailable) {
  for (const char* token : {"1", "C~"}) {
    test::TestState ts;
    CalcState& st = ts.st();
    st.gate.fail_at = st.gate.next;
    auto end = test::catch_end([&] { expand(st, token); });
    EXPECT_TRUE(test::ended_with(end, 255, fatal_report("マクロの大きさの指定が大きすぎます。")))
        << token;
  }
}

// An undefined macro is removed; definitions made later are used.
TEST(Expand, DefinitionsInForceAtExpansion) {
  test::TestState ts;
  CalcState& st = ts.st();
  EXPECT_EQ(expand(st, "J~+1"), "+1");
  define(st, "#J", {"5"});
  EXPECT_EQ(expand(st, "J~+1"), "5+1");
  define(st, "#J1", {"\xB1\xB1"});
  EXPECT_EQ(expand(st, "J~(4)+1"), "44+1");
}

// Expansion done literally by the steps, for comparison: the '~' deleted,
// the list read byte by byte, the body copied and each placeholder replaced
// with replace_text from the first one on, the call replaced in the buffer,
// and the search begun again at the start of the text.
std::string expand_by_steps(CalcState& st, const std::string& token) {
  char* text = st.expansion.get();
  std::strcpy(text, token.c_str());
  static char sub[kExpansionSize];
  long made = 0;
  auto count = [&] {
    if (made == kMaxReplacements) fatal(st, Msg::ExpansionEndless);
    ++made;
  };
  for (std::size_t pos = find_macro_call(text); pos != kNoPosition; pos = find_macro_call(text)) {
    const MacroSlot& m = st.macros[var_slot(static_cast<unsigned char>(text[pos]))];
    if (text[pos + 1] == '~') delete_text(text, pos + 1, 1);
    std::string args[20];
    int given = 0;
    std::size_t call_len = 1;
    if (m.argc > 0) {
      if (text[pos + 1] == '\0') fatal(st, Msg::BadArguments);
      int depth = 1, current = 0;
      for (std::size_t i = pos + 2;; ++i) {
        char c = text[i];
        if (c == '\0') fatal(st, Msg::BadArguments);
        if (depth == 1 && std::string_view(",\xA4)").find(c) != std::string_view::npos) {
          if (c == ')') {
            given = current + 1;
            call_len = i - pos + 1;
            break;
          }
          if (++current == 20) fatal(st, Msg::TooManyArgs);
          continue;
        }
        if (c == '(') ++depth;
        if (c == ')') --depth;
        args[current] += c;
        if (args[current].size() == 30) fatal(st, Msg::ArgTooLong);
      }
    }
    if (std::strlen(m.text.get()) >= kExpansionSize) fatal(st, Msg::MacroTooLong);
    std::strcpy(sub, m.text.get());
    for (std::size_t at = find_placeholder(sub); at != kNoPosition; at = find_placeholder(sub)) {
      int n = placeholder_index(static_cast<unsigned char>(sub[at]));
      count();
      if (!replace_text(sub, kExpansionSize, at, 1, n < given ? args[n] : std::string()))
        fatal(st, Msg::MacroTooLongStop);
    }
    count();
    if (!replace_text(text, st.expansion_size, pos, call_len, sub))
      fatal(st, Msg::MacroTooLongStop);
  }
  return text;
}

// Random macros and tokens, expanded both ways: the same text, or the same
// report and status. Tokens are mostly calls with argument lists, with stray
// bytes between them; bodies call macros too, so that cycles, long texts and
// every argument error come up.
TEST(Expand, AgreesWithTheSteps) {
  const std::string body_bytes = "ABCDxy()+*,~$[]_ 07\xB1\xB2\xB3\xA4";
  const std::string stray_bytes = "ABCDExyz()+*,~$[]_ .;07\xB1\xB2\xA4";
  const std::string arg_bytes = "ABxy+*07\xA4,";
  std::mt19937 rng(2026);
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  std::function<std::string(int)> call = [&](int depth) {
    std::string c(1, "ABCDx"[rng() % 5]);
    if (rng() % 3 == 0) c += '~';
    if (rng() % 4 == 0) return c;
    c += '(';
    int args = rng() % 64 == 0 ? 21 : static_cast<int>(rng() % 4);
    for (int a = 0; a < args; ++a) {
      if (a > 0) c += rng() % 4 == 0 ? '\xA4' : ',';
      if (depth < 2 && rng() % 4 == 0) c += call(depth + 1);
      for (std::size_t k = 0, len = rng() % 4; k < len; ++k) c += pick(arg_bytes);
      if (rng() % 16 == 0) c += "\xB1\xB2"[rng() % 2];  // replaced in turn, slowly
    }
    if (rng() % 16 != 0) c += ')';
    return c;
  };
  test::TestState ours_ts, steps_ts;
  std::map<std::string, int> reports;
  int expanded = 0;
  for (int n = 0; n < 20000; ++n) {
    // Mostly a body calls only the macros after its own, so that cycles,
    // which take many replacements, stay few.
    const std::string letters = "ABCDx";
    for (std::size_t m = 0; m < letters.size(); ++m) {
      std::string header = "#" + letters.substr(m, 1) + std::to_string(rng() % 4);
      std::string body;
      bool cycles = rng() % 64 == 0;
      for (std::size_t k = 0, len = rng() % 9; k < len; ++k) {
        char b = pick(body_bytes);
        std::size_t called = letters.find(b);
        if (!cycles && called != std::string::npos && called <= m) b = 'y';
        body += b;
      }
      if (rng() % 128 == 0) body = std::string(rng() % 2 ? 1500 : 4096, '9');  // no call inside
      for (CalcState* st : {&ours_ts.st(), &steps_ts.st()}) {
        int slot = begin_definition(*st, header.c_str());
        append_macro_text(*st, slot, body.c_str());
      }
    }
    std::string token;
    for (int k = 0, pieces = static_cast<int>(rng() % 4); k < pieces; ++k)
      token += rng() % 3 == 0 ? std::string(1, pick(stray_bytes)) : call(0);
    std::string ours, steps;
    auto our_end = test::catch_end([&] { ours = expand(ours_ts.st(), token); });
    auto steps_end = test::catch_end([&] { steps = expand_by_steps(steps_ts.st(), token); });
    ASSERT_EQ(our_end.ended, steps_end.ended) << token;
    ASSERT_EQ(our_end.report, steps_end.report) << token;
    ASSERT_EQ(our_end.status, steps_end.status) << token;
    if (our_end.ended) {
      ++reports[our_end.report];
    } else {
      ASSERT_EQ(ours, steps) << token;
      ++expanded;
    }
  }
  EXPECT_GT(expanded, 5000);
  for (const char* message : {"引数の指定が適当でありません", "引数が多すぎます", "引数が長すぎます",
                              "マクロが長すぎます。", "マクロの展開が終わりません。"})
    EXPECT_GT(reports[test::fatal_report(message)], 5) << message;
}

}  // namespace
}  // namespace zorv
