// A located report names the line its token was read from, whatever went
// back before it: generated programs of many lines (loops over several lines
// and in one token, nested loops, blocks skipped over lines, definitions and
// comments that span lines, macro texts that hold a loop) whose faulty token
// stands on a line the generator knows, run every way (caches off, by the
// dispatch, as machine code) from standard input, a data file and a default
// file. Every way must name that line, and write what caches off writes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/dice.h"
#include "support/golden.h"
#include "support/harness.h"

namespace zorv {
namespace {

// A program as lines of tokens, the line of its faulty token, and the status
// the fault ends the run with.
struct LinedProgram {
  std::vector<std::vector<std::string>> lines;
  int fault_line = 0;  // 1-based
  int status = 255;
};

class LinedProgramMaker : private test::Dice {
 public:
  explicit LinedProgramMaker(unsigned seed) : Dice(seed) {}

  LinedProgram program() {
    p_ = LinedProgram{};
    p_.lines.emplace_back();
    counters_ = 0;
    fault_placed_ = false;
    int pieces = pick(1, 6);
    for (int i = 0; i < pieces && !fault_placed_; ++i) piece(0);
    if (!fault_placed_) {
      if (chance(0.5)) new_line();
      if (chance(0.3)) token(":1");
      p_.fault_line = line_no();
      token(one_of<std::string>({"1+*2", ")", "(1+*2)", "[nope]2", "}", "1:2", "$$"}));
      if (chance(0.5)) token(":2");
      p_.status = 255;
    }
    return p_;
  }

 private:
  int line_no() const { return static_cast<int>(p_.lines.size()); }
  void new_line() {
    p_.lines.emplace_back();
    if (chance(0.15)) p_.lines.emplace_back();  // a blank line
  }
  // A token, most often on the line at hand, sometimes on a line of its own.
  void token(const std::string& t) { p_.lines.back().push_back(t); }
  void token_or_break(const std::string& t) {
    token(t);
    if (chance(0.35)) new_line();
  }
  std::string counter() { return std::string(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[counters_++ % 26]); }

  void body(int depth) {
    int n = pick(1, 3);
    for (int i = 0; i < n && !fault_placed_; ++i) piece(depth + 1);
  }

  // A loop over several lines on counter c; at the top, its body may hold
  // the fault: a division by zero on the pass where the counter is `at`.
  void lined_loop(int depth) {
    std::string c = counter();
    int passes = pick(0, 5);
    token_or_break("!(" + c + "=0)");
    token_or_break("@");
    token_or_break("(" + c + "<" + std::to_string(passes) + ")");
    token_or_break("{");
    if (depth == 0 && passes > 0 && chance(0.25)) {
      int at = pick(0, passes - 1);
      body(depth);
      if (!fault_placed_) {
        p_.fault_line = line_no();
        token_or_break("!(z=1/(" + c + "-" + std::to_string(at) + "))");
        p_.status = 3;
        fault_placed_ = true;
      }
    } else {
      body(depth);
    }
    token_or_break("!(" + c + "=" + c + "+1)");
    token_or_break("}");
  }

  void piece(int depth) {
    switch (depth > 2 ? pick(0, 1) : pick(0, 10)) {
      case 0:
        token_or_break(one_of<std::string>({"!(s=s+1)", ":s", "(t=t+2)", "'ignored"}));
        break;
      case 1: {
        std::string c = counter();
        token_or_break("!(" + c + "=0)_@_(" + c + "<" + std::to_string(pick(0, 4)) + ")_{_!(" + c +
                       "=" + c + "+1)_!(s=s+" + c + ")_}");
        break;
      }
      case 2:
      case 3:
        lined_loop(depth);
        break;
      case 4: {
        std::string c = counter();
        token_or_break("!(" + c + "=0)");
        token_or_break("@");
        token_or_break("(" + c + "<" + std::to_string(pick(1, 4)) + ")");
        token_or_break("!(" + c + "=" + c + "+1)");
        break;
      }
      case 5:
        // A block skipped over lines, or taken.
        token_or_break("?");
        token_or_break(chance(0.5) ? "(0)" : "(1)");
        token_or_break("{");
        body(depth);
        token_or_break("}");
        if (chance(0.5)) {
          token_or_break("!");
          token_or_break("{");
          body(depth);
          token_or_break("}");
        }
        break;
      case 6:
        // A definition over lines, and its call.
        token_or_break("#M1");
        token_or_break("(\xB1+1)");
        token_or_break("#");
        token_or_break("M(" + std::to_string(pick(0, 9)) + ")");
        break;
      case 7: {
        // A macro text that holds a loop over several of its tokens.
        std::string c = counter();
        token_or_break("#L0");
        token_or_break("!(" + c + "=0)");
        token_or_break("@");
        token_or_break("(" + c + "<3)");
        token_or_break("{");
        token_or_break("!(" + c + "=" + c + "+1)");
        token_or_break("}");
        token_or_break("#");
        token_or_break("L");
        break;
      }
      case 8:
        token_or_break("\"");
        token_or_break("a_comment");
        token_or_break("\"");
        break;
      default:
        token_or_break("{");
        body(depth);
        token_or_break("}");
        break;
    }
  }

  LinedProgram p_;
  int counters_ = 0;
  bool fault_placed_ = false;
};

// The lines joined, each ended by LF or CR LF, tokens by blanks.
std::string render(const LinedProgram& p, std::mt19937& rng) {
  std::string out;
  std::uniform_int_distribution<int> coin(0, 3);
  for (const auto& line : p.lines) {
    if (coin(rng) == 0) out += "  ";
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (k > 0) out += coin(rng) == 0 ? "\t" : " ";
      out += line[k];
    }
    out += coin(rng) == 0 ? "\r\n" : "\n";
  }
  return out;
}

enum class Route { StandardInput, DataFile, DefaultFile };

std::string where(Route route) {
  switch (route) {
    case Route::StandardInput:
      return "データファイル 標準入力";
    case Route::DataFile:
      return "データファイル p.calc";
    default:
      return "デフォルトファイル p.def";
  }
}

test::RunResult run_route(const std::string& program, Route route, test::Way way) {
  test::RunOptions options = test::options_of(way);
  options.settings.locate = true;
  options.settings.messages = MessageCode::Utf8;
  switch (route) {
    case Route::StandardInput:
      return test::run_case({}, program, {}, options);
    case Route::DataFile:
      return test::run_case({"-p.calc"}, "", {{"p.calc", program}}, options);
    default:
      return test::run_case({"p.def"}, "", {{"p.def", program}}, options);
  }
}

TEST(LocatedLines, GeneratedProgramsNameTheLineOfTheFaultEveryWay) {
  LinedProgramMaker maker(20270102);
  std::mt19937 rng(5);
  constexpr int kPrograms = 600;
  int failures = 0;
  for (int i = 0; i < kPrograms && failures < 5; ++i) {
    LinedProgram p = maker.program();
    std::string program = render(p, rng);
    auto route = static_cast<Route>(i % 3);
    std::string line = where(route) + " の " + std::to_string(p.fault_line) + " 行目です\n";
    test::RunResult plain;
    for (test::Way way : test::kEveryWay) {
      test::RunResult r = run_route(program, route, way);
      bool named = r.err_body.find(line) != std::string::npos && r.status == p.status;
      bool same = way == test::Way::CachesOff ||
                  (r.out == plain.out && r.err == plain.err && r.status == plain.status);
      EXPECT_TRUE(named && same) << "program " << i << test::way_name(way) << ":\n"
                                 << program << "\nexpected " << line << "status " << p.status
                                 << "\ngot status " << r.status << ":\n"
                                 << r.err_body;
      if (!named || !same) ++failures;
      if (way == test::Way::CachesOff) plain = r;
    }
  }
}

// The places a generator does not reach: the head's raw token ending its
// line, loops nested three deep over lines, a loop ended where its block is
// skipped, a body too long for the tape (the loop file replayed, the data
// file positioned), and a loop that begins in the default file and goes
// back from the data file, which cannot go back there.
TEST(LocatedLines, LinesAfterLoopsThatWentBack) {
  std::string long_body = "!(i=0)\n@ (i<3) {\n";
  for (int k = 0; k < 5000; ++k) long_body += "!(j=j+1)\n";
  long_body += "!(i=i+1)\n}\n:j 1+*2\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    std::map<std::string, std::string> files;
    std::string location;
  };
  const Case cases[] = {
      {{}, "!i=0\n@\ni<2 {\n !i=i+1\n}\n1+*2\n", {}, "データファイル 標準入力 の 6 行目です\n"},
      {{"-d"}, "", {{"d", "!i=0\n@\ni<2 {\n !i=i+1\n}\n1+*2\n"}}, "データファイル d の 6 行目です\n"},
      {{},
       "!(i=0) @ (i<2) {\n !(j=0) @ (j<2) {\n  !(k=0) @ (k<2) {\n   !(k=k+1)\n  }\n"
       "  !(j=j+1)\n }\n !(i=i+1)\n}\n\n)\n",
       {},
       "データファイル 標準入力 の 11 行目です\n"},
      {{"-d"},
       "",
       {{"d", "!(i=0)\n@ (i<3) {\n ? (i>0) {\n  :i\n }\n !(i=i+1)\n}\n:7 1+*2\n"}},
       "データファイル d の 8 行目です\n"},
      {{}, long_body, {}, "データファイル 標準入力 の 5005 行目です\n"},
      {{"-d"}, "", {{"d", long_body}}, "データファイル d の 5005 行目です\n"},
      {{"p.def", "-d"},
       "",
       {{"p.def", "!(i=0)\n@ (i<3) {\n !(i=i+1)\n"}, {"d", "\n\n}\n"}},
       "データファイル d の 3 行目です\n"},
  };
  for (const Case& c : cases) {
    for (test::Way way : test::kEveryWay) {
      test::RunOptions options = test::options_of(way);
      options.settings.locate = true;
      options.settings.messages = MessageCode::Utf8;
      test::RunResult r = test::run_case(c.args, c.input, c.files, options);
      EXPECT_NE(r.err_body.find(c.location), std::string::npos)
          << c.input << (c.files.empty() ? "" : c.files.rbegin()->second) << test::way_name(way)
          << "\n"
          << r.err_body;
      EXPECT_EQ(r.status, 255);
    }
  }
}

}  // namespace
}  // namespace zorv
