// Going on after a report: with --keep-going (and for the lines typed at the
// terminal) a report ends what its line was doing, the run goes on at the
// next line, and what was defined before stays; the status at the end is
// that of the first report. Without it the run ends at the report as ever.
#include "driver/recover.h"

#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

RunSettings keep_going(bool locate = false) {
  RunSettings s;
  s.keep_going = true;
  s.locate = locate;
  return s;
}

RunSettings at_terminal() {
  RunSettings s;
  s.terminal_input = true;
  return s;
}

const std::string kTwoOperators = "\r二項演算子が続いているか、式の始めにあります。\n";
const std::string kTooManyClosing = "\r}の数が多すぎます。\n";
const std::string kDivide = "Floating point error: Divide by 0.\nAbnormal program termination\r\n";

// A loop over several lines whose second pass meets an error: the loop is
// left, and the run goes on after its last line.
const std::string kLoopFailingLater = "!i=0\n@ i<3 {\n !i=i+1 i\n ? i>1 1+*2\n}\ni*10\n";
// The same error in the first pass: the closing brace is then read as one
// too many.
const std::string kLoopFailingFirst = "!i=0\n@ i<3 {\n !i=i+1 i\n 1+*2\n}\ni*10\n";

ZORV_RUN_TEST(Recover, KeepGoing) {
  return {
      {"without the option the first report ends the run", {}, {}, "!a=5\n1+*2 7\na*2\n", "",
       kTwoOperators, 255},
      {"a variable set before the error keeps its value; the rest of the line is dropped", {},
       {}, "!a=5\n1+*2 7\na*2\n", "10\n", kTwoOperators + "\r", 255, keep_going()},
      {"a macro defined before the error", {}, {}, "#S1 ｱ*ｱ #\nS(4)+*\nS(5)\n", "25\n",
       kTwoOperators + "\r", 255, keep_going()},
      {"an error in a later pass of a loop, standard input", {}, {}, kLoopFailingLater,
       "1\n2\n20\n", kTwoOperators + "\r", 255, keep_going()},
      {"an error in a later pass of a loop, a data file", {"-d"}, {{"d", kLoopFailingLater}}, "",
       "1\n2\n20\n", kTwoOperators + "\r", 255, keep_going()},
      {"an error in the first pass of a loop, standard input", {}, {}, kLoopFailingFirst,
       "1\n10\n", kTwoOperators + kTooManyClosing + "\r", 255, keep_going()},
      {"an error in the first pass of a loop, a data file", {"-d"}, {{"d", kLoopFailingFirst}},
       "", "1\n10\n", kTwoOperators + kTooManyClosing + "\r", 255, keep_going()},
      {"an error in a loop within one raw token", {}, {}, "@_(i<3)_{_(i=i+1)_(1+*2)_} 5\ni\n", "1\n1\n",
       kTwoOperators + "\r", 255, keep_going()},
      {"an open block of a condition is closed", {}, {}, "? 1 {\n1+*2\n5\n}\n! 7\n", "5\n7\n",
       kTwoOperators + kTooManyClosing + "\r", 255, keep_going()},
      {"a definition that fails at its opening is no definition", {}, {},
       "#A25\n1\n#B\n2\n#\nB()\n", "1\n2\n", "\r引数の数の指定が大きすぎます。\n\r", 255,
       keep_going()},
      {"a comment is closed: a token of 101 bytes in it, located", {}, {},
       "\" " + std::string(101, 'x') + " \"\n5\n", "5\n",
       "\rトークンが100バイトを超えています。\nデータファイル 標準入力 の 1 行目です\n"
       "トークン「" + std::string(100, 'x') + "」です\n\r",
       255,
       keep_going(true)},
      {"the token of 101 bytes without a report still ends the run", {}, {},
       std::string(101, 'x') + "\n5\n", "", "", 255, keep_going()},
      {"a floating-point error, and its status", {}, {}, "!a=2\n1/0\na+1\n", "3\n",
       kDivide + "\r", 3, keep_going()},
      {"the status is the first report's", {}, {}, "1/0\n1+*2\n4\n", "4\n",
       kDivide + kTwoOperators + "\r", 3, keep_going()},
      {"and the first report's the other way round", {}, {}, "1+*2\n1/0\n4\n", "4\n",
       kTwoOperators + kDivide + "\r", 255, keep_going()},
      {"no report: status 0", {}, {}, "1\n", "1\n", "\r", 0, keep_going()},
      {"the default file goes on too", {"lib"}, {{"lib", "1+*2\n!a=3\n"}}, "a\n", "3\n",
       "デフォルトファイルの読み込み中\n" + kTwoOperators + "\rデータファイルの読み込み中\n\r",
       255, keep_going()},
      {"at the terminal, typed lines go on", {}, {}, "!a=5\n1+*2\na\n", "5\n",
       kTwoOperators + "\r", 255, at_terminal()},
      {"at the terminal, an error of the default file ends the run", {"lib"},
       {{"lib", "1+*2\n"}}, "5\n", "", "デフォルトファイルの読み込み中\n" + kTwoOperators, 255,
       at_terminal()},
      {"at the terminal with a data file named, its errors end the run", {"-d"},
       {{"d", "1+*2\n5\n"}}, "", "", kTwoOperators, 255, at_terminal()},
  };
}

}  // namespace
}  // namespace zorv
