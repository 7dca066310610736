// Warnings on request: each kind where it is given, at most one of a kind
// per line (a loop taking a line again warns no more), and the results and
// status of the run without warnings. Every case runs with every cache on
// and off.
#include "driver/warnings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

RunSettings warned() {
  RunSettings s;
  s.warn = true;
  return s;
}

const std::string kAdjacent = "警告: 値と値の間に演算子がありません\n";
const std::string kOpenParen = "警告: 閉じていない(があります\n";
const std::string kOpenComment = "警告: コメントが閉じないまま入力が終わりました\n";
const std::string kFunctionCall = "警告: 関数の呼び出しは [sqrt]2 のように書きます\n";
const std::string kSecondPoint = "警告: 小数点が二つ以上あります\n";

std::string at(int line) {
  return "データファイル 標準入力 の " + std::to_string(line) + " 行目です\n";
}
std::string token(const std::string& text) { return "トークン「" + text + "」です\n"; }

ZORV_RUN_TEST(Warnings, EachKindAtMostOncePerLine) {
  return {
      {"a value right after a value, once on its line",
       {},
       {},
       "2*pi 1.5e3\n",
       "0\n1.53\n",
       kAdjacent + at(1) + token("2*pi") + "\r",
       0,
       warned()},
      {"on every line",
       {},
       {},
       "ab\ncd\n",
       "0\n0\n",
       kAdjacent + at(1) + token("ab") + kAdjacent + at(2) + token("cd") + "\r",
       0,
       warned()},
      {"a parenthesis left open",
       {},
       {},
       "(1\n1+(2*3\n",
       "1\n7\n",
       kOpenParen + at(1) + token("(1") + kOpenParen + at(2) + token("1+(2*3") + "\r",
       0,
       warned()},
      {"a comment open at the end, where it was opened",
       {},
       {},
       "1\n\"a\nb\n2\n",
       "1\n",
       kOpenComment + at(2) + "\r",
       0,
       warned()},
      {"a loop warns of its line once",
       {},
       {},
       "!(i=0) @ (i<3) {\n!(i=i+ab+1)\n}\ni\n",
       "3\n",
       kAdjacent + at(2) + token("!(i=i+ab+1)") + "\r",
       0,
       warned()},
      {"a macro defined empty is no mistake", {}, {}, "#E #\nE+1\n", "1\n", "\r", 0, warned()},
      {"a closed comment and sound input",
       {},
       {},
       "\" a \" 1+2 (3)\n",
       "3\n3\n",
       "\r",
       0,
       warned()},
      {"a report after a warning",
       {},
       {},
       "ab }\n",
       "0\n",
       kAdjacent + at(1) + token("ab") + "\r}の数が多すぎます。\n",
       255,
       warned()},
  };
}

// A function's name written as a call gets the hint in place of "a value
// after a value", and the two share their once-a-line: the name's other
// letters, called in turn, warn no more. A point a number has already is
// warned of; a final one is the postfix mark.
ZORV_RUN_TEST(Warnings, FunctionCallsAndSecondPoints) {
  return {
      {"a function written as a call",
       {},
       {},
       "sqrt(16)\n",
       "16\n",
       kFunctionCall + at(1) + token("sqrt(16)") + "\r",
       0,
       warned()},
      {"in any case, with digits, after an operator or a digit",
       {},
       {},
       "2*SQRT(16)+1\nlog10(100)\n2sin(0)\n",
       "33\n10\n2\n",
       kFunctionCall + at(1) + token("2*SQRT(16)+1") + kFunctionCall + at(2) + token("log10(100)") +
           kFunctionCall + at(3) + token("2sin(0)") + "\r",
       0,
       warned()},
      {"one of the two a line, whichever comes first",
       {},
       {},
       "sqrt(4) ab\nab cos(0)\n",
       "4\n0\n0\n0\n",
       kFunctionCall + at(1) + token("sqrt(4)") + kAdjacent + at(2) + token("ab") + "\r",
       0,
       warned()},
      {"no name of a function, or not as a call",
       {},
       {},
       "sqr(2)\nsqrtx(2)\nxsqrt(2)\n$asin(2)\nsqrt+1\n[sqrt](16)\n",
       "2\n2\n2\n0\n1\n4\n",
       kAdjacent + at(1) + token("sqr(2)") + kAdjacent + at(2) + token("sqrtx(2)") + kAdjacent +
           at(3) + token("xsqrt(2)") + kAdjacent + at(4) + token("$asin(2)") + kAdjacent + at(5) +
           token("sqrt+1") + "\r",
       0,
       warned()},
      {"a macro of the name's letter is meant",
       {},
       {},
       "#s [sqrt] #\ns(16)\n",
       "4\n",
       "\r",
       0,
       warned()},
      {"a second point, once on its line",
       {},
       {},
       "1.2.3 1..5\n$1.8.1\n.5.5\n",
       "12.3\n1.5\n24.0625\n5.5\n",
       kSecondPoint + at(1) + token("1.2.3") + kSecondPoint + at(2) + token("$1.8.1") +
           kSecondPoint + at(3) + token(".5.5") + "\r",
       0,
       warned()},
      {"a final point is a mark, and an operator begins a new number",
       {},
       {},
       "2.. 1.5. 1.5+2.5 -1.5*-.5\n",
       "3\n2.25\n4\n0.75\n",
       "\r",
       0,
       warned()},
      {"a point after ')' is the error alone",
       {},
       {},
       "(1.5).5\n",
       "",
       "\r)の使い方が不適当です\n",
       255,
       warned()},
  };
}

// Without the setting, the same results and status, and no warning.
TEST(Warnings, TheRunIsThatWithoutThem) {
  for (auto cases :
       {Warnings_EachKindAtMostOncePerLine_cases, Warnings_FunctionCallsAndSecondPoints_cases}) {
    for (const test::RunCase& c : cases()) {
      test::RunResult r = test::run_case(c.args, test::sjis(c.input));
      EXPECT_EQ(r.out, test::sjis(c.out)) << c.name;
      EXPECT_EQ(r.status, c.status) << c.name;
      EXPECT_EQ(r.err_body.find(test::sjis("警告")), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorv
