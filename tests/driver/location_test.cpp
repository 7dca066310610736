// Where a report stands, when reports are located: the input and the line of
// the token the run is at (standard input by a name of its own, a report
// before any line read saying so), and the token itself. A token that a loop
// takes again, from the tape or from the loop file, is placed on the line it
// was read from. Every case runs with every cache on and off.
#include "driver/location.h"

#include <gtest/gtest.h>

#include <string>

#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

RunSettings located() {
  RunSettings s;
  s.locate = true;
  return s;
}

RunSettings located_and_warned() {
  RunSettings s = located();
  s.warn = true;
  return s;
}

ZORV_RUN_TEST(Location, EveryReportSaysWhereItStands) {
  const std::string loop = "!i=0\n@ i<5 {\n  !i=i+1\n  !x=1\n  ? i==3 )\n}\n";
  std::string long_open = ":(i";  // 41 cells, a parenthesis left open
  for (int k = 0; k < 40; ++k) long_open += "+1";
  long_open += "+(1";
  const std::string later_pass = "!(i=0)\n@ (i<9) {\n!(i=i+1)\n!(j=1/(i-7))\n}\n";
  return {
      {"standard input",
       {},
       {},
       "1\n2\n3 )\n",
       "1\n2\n3\n",
       "\r相当する(がありません\nデータファイル 標準入力 の 3 行目です\nトークン「)」です\n",
       255,
       located()},
      {"a data file",
       {"-x.dat"},
       {{"x.dat", "1\n\n}\n"}},
       "",
       "1\n",
       "\r}の数が多すぎます。\nデータファイル x.dat の 3 行目です\nトークン「}」です\n",
       255,
       located()},
      {"the default file",
       {"d.def"},
       {{"d.def", "1\r\n2 )\r\n"}},
       "",
       "1\n2\n",
       "デフォルトファイルの読み込み中\n\r相当する(がありません\n"
       "デフォルトファイル d.def の 2 行目です\nトークン「)」です\n",
       255,
       located()},
      {"a data file that cannot be opened",
       {"-nope"},
       {},
       "",
       "",
       "\rnope というファイルはありません。\n入力の読み込み前です\n",
       255,
       located()},
      {"a default file that cannot be opened",
       {"nope.def"},
       {},
       "",
       "",
       "\rnope.def というファイルはありません。\n入力の読み込み前です\n",
       255,
       located()},
      // The error is met on the third pass: the tokens taken again are on
      // the lines they were read from (once counted as one line each).
      {"a loop on standard input",
       {},
       {},
       loop,
       "",
       "\r相当する(がありません\nデータファイル 標準入力 の 5 行目です\nトークン「)」です\n",
       255,
       located()},
      {"the same loop in a data file",
       {"-loop.txt"},
       {{"loop.txt", loop}},
       "",
       "",
       "\r相当する(がありません\nデータファイル loop.txt の 5 行目です\nトークン「)」です\n",
       255,
       located()},
      {"a trap on a later pass",
       {},
       {},
       later_pass,
       "",
       "Floating point error: Divide by 0.\nAbnormal program termination\r\n"
       "データファイル 標準入力 の 4 行目です\nトークン「!(j=1/(i-7))」です\n",
       3,
       located()},
      {"a function's report",
       {},
       {},
       "1\n[log]0\n",
       "1\n-1.79769313486232e+308\n",
       "log: SING error\nデータファイル 標準入力 の 2 行目です\nトークン「[log]0」です\n\r",
       0,
       located()},
      {"a byte below 0x20 in the token",
       {},
       {},
       "1\x01+2\n",
       "",
       "\r計算式が不適当です\nデータファイル 標準入力 の 1 行目です\nトークン「1\\x01+2」です\n",
       255,
       located()},
      {"an error of macro expansion shows the raw token",
       {},
       {},
       "#M1 ｱ #\nM(1\n",
       "",
       "\r引数の指定が適当でありません\nデータファイル 標準入力 の 2 "
       "行目です\nトークン「M(1」です\n",
       255,
       located()},
      // A NUL read with the raw token ends its text: the raw token shown
      // stops there too, read afresh or taken again from a loop's tape.
      {"a NUL in the raw token",
       {},
       {},
       std::string("#M1 ｱ #\nM(1\0zz\n", 17),
       "",
       "\r引数の指定が適当でありません\nデータファイル 標準入力 の 2 行目です\nトークン「M(1」です\n",
       255,
       located()},
      {"a NUL in the raw token of a loop",
       {},
       {},
       std::string("#M1 ｱ #\n!(i=0) @ (i<2) {\n!(i=i+1) }\nM(1\0zz\n", 45),
       "",
       "\r引数の指定が適当でありません\nデータファイル 標準入力 の 4 行目です\nトークン「M(1」です\n",
       255,
       located()},
      // A text too long to compile is scanned at every pass, and warned of
      // once on its line: where a recorded pass stands, not where its
      // cursor stood when the pass began.
      {"a warning in the midst of a pass",
       {},
       {},
       "!(i=0)\n@ (i<3) {\n" + long_open + "\n!(i=i+1)\n}\n",
       ":41\n:42\n:43\n",
       "警告: 閉じていない(があります\nデータファイル 標準入力 の 3 行目です\nトークン「" + long_open +
           "」です\n\r",
       0,
       located_and_warned()},
      {"a token of 101 bytes",
       {},
       {},
       "1\n" + std::string(101, '7') + "\n",
       "1\n",
       "\rトークンが100バイトを超えています。\nデータファイル 標準入力 の 2 行目です\nトークン「" +
           std::string(100, '7') + "」です\n",
       255,
       located()},
      {"a token of 101 bytes, not located",
       {},
       {},
       "1\n" + std::string(101, '7') + "\n",
       "1\n",
       "",
       255},
  };
}

}  // namespace
}  // namespace zorv
