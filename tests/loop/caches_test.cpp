// The caches change no byte: thousands of generated programs (loops, nested
// loops, redefinitions inside loops, comments, errors in every place) run
// with every cache on and with every cache off, by standard input and by a
// data file, and must write the same standard output, standard error, loop
// file and status, and poll the keyboard as often.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "support/dice.h"
#include "support/golden.h"
#include "support/harness.h"
#include "support/native_kinds.h"
#include "support/sweep.h"

namespace zorv {
namespace {

// Writes one program. Most of it is sound, so that loops run many passes;
// a few pieces of every kind are faults.
class ProgramMaker : private test::Dice {
 public:
  // With `loops`, loops run more passes and their bodies test, print, push
  // and fail by their own counters, so that passes differ from one another.
  explicit ProgramMaker(unsigned seed, bool loops = false) : Dice(seed), loops_(loops) {}

  std::string program() {
    items_.clear();
    int statements = pick(1, 6);
    for (int i = 0; i < statements; ++i) statement(0);
    return render();
  }

 private:
  std::string number() {
    double k = pick(0, 99) / 100.0;
    if (k < 0.5) return std::to_string(pick(0, 20));
    if (k < 0.8) return std::to_string(pick(0, 99)) + "." + std::to_string(pick(0, 99));
    if (k < 0.9) return one_of<std::string>({"$1F", "$a", "$FF", "$10"});
    return one_of<std::string>({"0", "1e", ".5", "5.", "00012", "123456789012345678", "1.5e"});
  }

  std::string variable() {
    std::string v(1, "abcdefghijkmnpqrstuvwxyz"[pick(0, 23)]);
    if (chance(0.1)) return v + "'";
    if (chance(0.05)) return "@";
    return v;
  }

  std::string expression(int depth) {
    double k = pick(0, 99) / 100.0;
    if (depth > 3 || k < 0.3) return chance(0.5) ? number() : variable();
    std::string a = expression(depth + 1);
    std::string b = expression(depth + 1);
    if (k < 0.45) return "(" + a + std::string(1, "+-*/<>&|"[pick(0, 7)]) + b + ")";
    if (k < 0.55) return "(" + variable() + "=" + a + ")";
    if (k < 0.58) return "-" + a;
    if (k < 0.60) return "?" + a;  // the random prefix
    if (k < 0.65)
      return "[" +
             one_of<std::string>({"sqrt", "fabs", "floor", "sin", "exp", "log", "pow10", "no"}) +
             "]" + a;
    if (k < 0.70) return "(" + a + "?" + b + ":" + expression(depth + 1) + ")";
    if (k < 0.75) return a + one_of<std::string>({"==", "!=", "<=", ">=", "^", "%", "\\"}) + b;
    if (k < 0.80) return "(@=" + a + ")";
    if (k < 0.83)
      return one_of<std::string>({"M(1)", "N(2,3)", "P", "M(" + number() + ")", "Q(i)"});
    if (k < 0.85)
      return one_of<std::string>({"1+", "(1", "1)", "+*", "$$", "1.2.3", "a==", "", "[sqrt", "1:2",
                                  "1?2", "a5", "i.5", "{1", "1/0", "@@@"});
    return a + std::string(1, "+-*/"[pick(0, 3)]) + b;
  }

  std::string counter() { return std::string(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[counters_++ % 26]); }

  void block(int depth) {
    int n = pick(1, 4);
    for (int i = 0; i < n; ++i) statement(depth + 1);
  }

  void word(const std::string& w) { items_.push_back({w, false}); }
  void raw(const std::string& w) { items_.push_back({w, true}); }

  // A statement that depends on the counter of the innermost running loop.
  void counted_statement(int depth) {
    const std::string& c = active_.back();
    std::string at = std::to_string(pick(0, 12));
    switch (pick(0, 20)) {
      case 20: {  // more places than registers: many variables, integer ones among
                  // them, and constants, read across the pass and failing where c is at
        int n = pick(8, 20);
        for (int i = 0; i < n; ++i) {
          std::string v(1, "abdefghjklmnopqrsuvwxyz"[pick(0, 22)]);
          if (chance(0.2)) v += "'";
          std::string w(1, "abdefghjklmnopqrsuvwxyz"[pick(0, 22)]);
          std::string k = std::to_string(pick(1, 99)) + "." + std::to_string(pick(0, 9));
          word("!(" + v + "=" + v + "*0.5+" + w + "*" + k + "-(" + c + "-" + at + ")/" + k + ")");
        }
        if (chance(0.3)) word("!(v=v+1/(" + c + "-" + at + "))");
        break;
      }
      case 15: {  // functions, whose reports and traps come where c is at
        std::string d = "(" + c + "-" + at + ")";
        std::string f = one_of<std::string>({"asin", "atan", "ceil", "cos", "cosh", "exp", "fabs",
                                             "floor", "log", "log10", "pow10", "sin", "sinh",
                                             "sqrt", "tan", "tanh"});
        std::string scale = one_of<std::string>({"", "*0.25", "*300", "*100"});
        word("!(q=q+[" + f + "](" + d + scale + "))");
        std::string inline_one = one_of<std::string>({"sqrt", "fabs", "floor", "ceil"});
        if (chance(0.5)) word("!(r=r+[" + inline_one + "]" + d + ")");
        break;
      }
      case 16: {  // powers and remainders, whose reports and traps come where c is at
        std::string d = "(" + c + "-" + at + ")";
        std::string power =
            one_of<std::string>({"2", "3", "-1", "-2", "0.5", c, d, "9", "(0-2)", "0"});
        if (chance(0.7)) word("!(p=p+" + d + "^" + power + ")");
        if (chance(0.5)) word("!(o=o+" + c + "%" + d + "+" + d + "%3)");
        break;
      }
      case 17:  // outcomes that alternate, come rarely, or change after many passes,
                // with and without an alternative
        word("?"), word(one_of<std::string>({"(" + c + "%2)", "(" + c + "%" + at + "==1)",
                                             "(" + c + ">" + at + ")", "(t<1)"}));
        if (chance(0.5))
          word("{"), block(depth), word("}");
        else
          word("!(s=s+" + c + ")");
        if (chance(0.6)) {
          word("!");
          if (chance(0.5))
            word("{"), block(depth), word("}");
          else
            word("!(u=u+" + c + "*2)");
        }
        if (chance(0.5)) word("!(t=1-t)");
        break;
      case 18: {  // repeated steps: inside one form, across two, past a write of r
        std::string sum = "(" + c + "+" + at + ")";
        word("!(r=r+" + sum + "*" + sum + "+(" + c + "<" + at + ")*(r-" + c + "))");
        word(chance(0.5) ? "!(q=q+" + sum + "/(" + c + "-" + at + ")+(r-" + c + "))"
                         : "!(q=(" + c + "<" + at + ")?q:" + sum + ")");
        break;
      }
      case 19:  // integer variables: stores of fractions and negatives, a product
                // that leaves the 32 bits after enough passes, variables read
                // again after their stores (their old values)
        word("!(n'=n'+" + c + "*" + at + "-7.5)");
        if (chance(0.5)) word("!(m'=m'*3+" + c + ")");
        word("!(r=r+(p=p+" + c + ")-p+n'-(q'=(" + c + "-" + at + ")*-0.3)+q')");
        break;
      case 9:  // the value stack and draws: pushes, pops of a double and of
                // the bytes of one as two integers, a draw (no draw of the
                // generator here, which keeps the other programs as they were)
        word("!(@=" + c + "*2)");
        word("!(s=s+@'+@'*0.5-?" + c + ")");
        word("!(@=" + c + ")");
        word("!(t=t+@)");
        break;
      case 14:  // floor quotients, which fail where c is at
        word("!(z=z+(" + c + "-7)\\3+" + c + "\\(" + c + "-" + at + "))");
        break;
      case 13:  // choices, of a value and of the variable itself
        word("!(x=x+((" + c + "-" + at + ")?" + c + ":1))");
        if (chance(0.5)) word("!(y=(" + c + ">" + at + ")?y:" + c + ")");
        break;
      case 12:  // and, or and not, of zero and other numbers
        word("!(w=w+(" + c + "&(" + c + "-" + at + "))+((" + c + ">" + at + ")|(" + c + "-" + at +
             "))*2+!(" + c + "-" + at + ")*4)");
        break;
      case 10:  // comparisons of every kind and a quotient, which fails where c is at - 1
        word("!(s=s+(" + c + "<=" + at + ")-(" + c + ">=" + at + ")+(" + c + "==" + at + ")*(" +
             c + "!=" + at + ")/(" + c + "+1-" + at + "))");
        word(chance(0.5) ? "!(t=t+(" + c + ">" + at + ")-(" + c + "<" + at + "))"
                         : "!(u=u-" + c + ")");
        break;
      case 11:  // a product stored
        word("!(v=(v+" + c + ")*0.5)");
        break;
      case 0:
        word("?"), word("(" + c + "<" + at + ")"), word("{"), block(depth), word("}");
        if (chance(0.6)) word("!"), word("{"), block(depth), word("}");
        break;
      case 1:
        word("?"), word("(" + c + "%2)"), word(chance(0.5) ? ":" + c : "!(s=s+" + c + ")");
        break;
      case 2:
        word("!(z=1/(" + c + "-" + at + "))");  // fails on the pass where the counter is `at`
        break;
      case 3:
        word(chance(0.5) ? c : ";(" + c + "*2)");
        break;
      case 4:
        word("(@=" + c + ")");  // the value stack fills after enough passes
        break;
      case 5: {
        std::string d = counter();
        if (chance(0.3)) d += "'";  // an integer counter
        word("!(" + d + "=0)"), word("@"), word("(" + d + "<" + c + ")"), word("{");
        active_.push_back(d);
        block(depth);
        active_.pop_back();
        word("!(" + d + "=" + d + "+1)"), word("}");
        break;
      }
      case 6:
        word("?"), word("(" + c + "==" + at + ")"),
            word(one_of<std::string>({"{", "}", "[sqrt]-1"}));
        break;
      case 7:
        if (chance(0.5))
          word("!(s=s*" + c + "+[sqrt]" + c + ")");
        else
          word("!(s=s-" + c + "*" + at + "+(t-" + c + "*" + c + "))");
        break;
      default:
        word("!(s=(" + c + ">" + at + ")?s+1:s-" + c + ")");
        break;
    }
  }

  // The condition of a loop on counter `c` that runs about `passes` passes:
  // most often a comparison, else one that ends in another step, reads an
  // integer variable, or traps on its last pass.
  std::string loop_condition(const std::string& c, int passes) {
    std::string n = std::to_string(passes);
    switch (pick(0, 9)) {
      case 0:
        return "(" + n + ">" + c + ")";
      case 1:
        return "(" + n + "-" + c + ")";
      case 2:
        return "((" + c + "<" + n + ")&(s>-1e300))";
      case 3:
        return "(" + c + "<" + n + "+k')";
      case 4:
        return "([sqrt](" + n + "-2-" + c + ")+(" + c + "<" + n + "))";
      case 5:
        return "(" + c + "<=" + n + "-1)";
      case 6:
        return "(" + n + ">=" + c + "+1)";
      case 7:
        return "((" + c + ">=" + n + ")!=1)";
      case 8:
        return "((" + c + "<" + n + ")==1)";
      default:
        return "(" + c + "<" + n + ")";
    }
  }

  void statement(int depth) {
    if (loops_ && !active_.empty() && depth < 5 && chance(0.45)) {
      counted_statement(depth);
      return;
    }
    double k = pick(0, 99) / 100.0;
    if (depth > 3) k *= 0.3;
    if (k < 0.25) {
      word(one_of<std::string>({"", "", "!", ":", ";", "!"}) + expression(0));
    } else if (k < 0.35) {
      word("?"), word(expression(0)), word("{"), block(depth), word("}");
      if (chance(0.5)) word("!"), word("{"), block(depth), word("}");
    } else if (k < 0.42) {
      word("?"), word(expression(0)), word(expression(0));
    } else if (k < 0.65) {
      std::string c = counter();
      if (loops_ && chance(0.3)) c += "'";  // an integer counter
      if (!chance(0.1)) word("!(" + c + "=0)");
      int passes = loops_ ? (chance(0.2) ? pick(15, 30) : pick(2, 12)) : pick(0, 4);
      word("@"), word(loop_condition(c, passes)), word("{");
      active_.push_back(c);
      block(depth);
      active_.pop_back();
      // (Now and then the counter is stored twice, its old value read after
      // the first store.)
      if (loops_ && chance(0.2))
        word("!(" + c + "=(" + c + "=" + c + "+1)+" + c + "-" + c + ")");
      else
        word("!(" + c + "=" + c + "+1)");
      word("}");
    } else if (k < 0.70) {
      std::string c = counter();
      word("!(" + c + "=0)"), word("@"), word("(" + c + "<" + std::to_string(pick(0, 3)) + ")");
      word("(" + c + "=" + c + "+1)");
    } else if (k < 0.78) {
      // A definition, often inside a loop: its macro changes on every pass.
      static const char* const kHeads[] = {"#P0", "#M1", "#N2", "#Q1"};
      int h = pick(0, 3);
      std::string body = expression(1);
      if (h == 1 || h == 3) body = "(" + body + "+\xB1)";
      if (h == 2) body = "((" + body + "+\xB1)*\xB2)";
      raw(kHeads[h]), raw(body);
      if (chance(0.3)) raw("(i+1)");
      raw("#");
    } else if (k < 0.82) {
      raw("\"");
      raw("a_comment");
      raw("\"");
    } else if (k < 0.85) {
      word(one_of<std::string>({"{", "}", "?", "!", "@", "}", "'1_2"}));
    } else {
      word("{"), block(depth), word("}");
    }
  }

  // Sub-tokens are joined by blanks, line ends or underscores; a raw-only
  // piece (a definition, a comment) stands apart between blanks.
  std::string render() {
    std::string out;
    for (const auto& [text, alone] : items_) {
      if (alone) {
        out += " " + text + " ";
        continue;
      }
      out += text;
      out += one_of<std::string>({" ", "\n", "_", "_", "\r\n", "  ", "\t"});
    }
    return out;
  }

  bool loops_;                       // loops of many passes that differ
  std::vector<std::string> active_;  // counters of the loops being written
  std::vector<std::pair<std::string, bool>> items_;
  int counters_ = 0;
};

// Writes a program of loops inside loops, two and three deep, beside one
// another: inner loops of 0, 1, a few and many passes, some as many as the
// outer counter says, bodies with and without braces, conditions inside,
// and a line printed or a fault met after many passes.
class NestedMaker : private test::Dice {
 public:
  explicit NestedMaker(unsigned seed) : Dice(seed) {}

  std::string program() {
    std::string out = "!(s=0) !(t=0) ";
    out += loop(0, "o", one_of<std::string>({"3", "7", "20"}));
    if (chance(0.3)) out += loop(0, "p", "4");
    return out + " s t\n";
  }

 private:
  // A loop on counter c of `passes` passes at nesting `depth`.
  std::string loop(int depth, const std::string& c, const std::string& passes) {
    std::string out = "!(" + c + "=0) @ (" + c + "<" + passes + ") ";
    if (depth > 0 && chance(0.2)) return out + "!(" + c + "=" + c + "+1) ";  // no braces
    out += "{ !(" + c + "=" + c + "+1) ";
    int n = pick(1, 3);
    for (int i = 0; i < n; ++i) out += statement(depth, c);
    return out + "} ";
  }

  std::string statement(int depth, const std::string& c) {
    std::string at = std::to_string(pick(2, 400));
    switch (pick(0, 7)) {
      case 0:
      case 1:
        if (depth < 2) {
          std::string inner = depth == 0 ? "a" : "b";
          return loop(depth + 1, inner,
                      one_of<std::string>({"0", "1", "3", c, "(" + c + "%3)", "50", "300"}));
        }
        return "!(s=s+" + c + "*2) ";
      case 2:  // a line after many passes
        return "? (s>" + at + "*" + at + "==(t<" + at + ")) :s ";
      case 3:  // a fault after many passes
        return "!(z=1/(t-" + at + "*7)) ";
      case 4:  // a condition inside
        return "? (" + c + "%2) { !(t=t+1) } ! { !(s=s-1) } ";
      case 5:
        return "!(t=t+1) ";
      default:
        return "!(s=s+" + c + "*t) ";
    }
  }
};

using test::same_every_way;

TEST(Caches, GeneratedProgramsWriteTheSameBytesBothWays) {
  ProgramMaker maker(20261220);
  constexpr int kPrograms = 3000;
  int failures = 0;
  for (int i = 0; i < kPrograms && failures < 5; ++i) {
    std::string program = maker.program();
    bool from_file = i % 2 == 1;
    // One run in three locates its reports and warns: their lines must agree.
    RunSettings located;
    located.locate = located.warn = i % 3 == 0;
    // Escape ends an endless loop after many passes.
    if (same_every_way(program, from_file, {{4000, 27}}, "program " + std::to_string(i),
                       located) < 0)
      ++failures;
  }
}

// Loops of many passes whose conditions, prints, pushes, inner loops and
// faults depend on their counters, so that a pass that is acted on again
// leaves the pass at every kind of place; a key or Escape waits at some poll.
TEST(Caches, LoopsOfManyDifferentPassesBothWays) {
  ProgramMaker maker(7041, true);
  std::mt19937 rng(99);
  constexpr int kPrograms = 2500;
  int failures = 0;
  for (int i = 0; i < kPrograms && failures < 5; ++i) {
    std::string program = maker.program();
    bool from_file = i % 2 == 0;
    std::deque<std::pair<int, int>> keys = {{4000, 27}};
    if (i % 3 == 0) {
      int at = std::uniform_int_distribution<int>(0, 60)(rng);
      keys = {{at / 2, 'x'}, {at, 27}};
    }
    RunSettings located;
    located.locate = located.warn = i % 4 < 2;
    if (same_every_way(program, from_file, keys, "program " + std::to_string(i), located) < 0)
      ++failures;
  }
  test::expect_every_native_kind_ran();  // the programs' passes cover every kind
}

// Loops inside loops, two and three deep: an outer pass records with its
// inner loops as operations of their own; every way writes the same bytes,
// outer passes go on after their inner loops as recorded, paths of their
// conditions run in the code of their roots, and outer passes' code runs
// inner loops' passes in place.
TEST(Caches, NestedLoopsBothWays) {
  NestedMaker maker(2503);
#if defined(ZORV_CHECKS)
  std::uint64_t gone_on = inner_repeats_gone_on;
  std::uint64_t paths = native_path_runs;
  std::uint64_t in_place = native_op_runs[static_cast<int>(PassOpKind::Inner)];
#endif
  constexpr int kPrograms = 400;
  int failures = 0;
  for (int i = 0; i < kPrograms && failures < 5; ++i) {
    std::string program = maker.program();
    RunSettings located;
    located.locate = located.warn = i % 2 == 0;
    if (same_every_way(program, i % 3 == 0, {{4000, 27}}, "program " + std::to_string(i),
                       located) < 0)
      ++failures;
  }
#if defined(ZORV_CHECKS)
  EXPECT_GT(inner_repeats_gone_on, gone_on + 1000);
  if (native_loops_built()) {
    EXPECT_GT(native_path_runs, paths + 1000);
    EXPECT_GT(native_op_runs[static_cast<int>(PassOpKind::Inner)], in_place + 100);
  }
#endif
}

// Loops whose bodies do not fit the tape (more raw tokens or bytes than it
// keeps), that straddle the reader's window, or that redefine a macro on
// every pass, run both ways to the same bytes.
TEST(Caches, LongBodiesAndRedefinitionsBothWays) {
  std::string ignored, adds, filler;
  for (int k = 0; k < 9000; ++k) ignored += "'x" + std::to_string(10000 + k) + " ";
  for (int k = 0; k < 5000; ++k) adds += "!(j=j+" + std::to_string(k % 7) + ") ";
  for (int k = 0; k < 700; ++k) filler += "'" + std::string(90, 'y') + " ";
  const std::string programs[] = {
      "!(i=0) @ (i<3) { " + ignored + " !(i=i+1) :i } i\n",
      "!(i=0) @ (i<3) { " + adds + " !(i=i+1) } j\n",
      filler + "!(i=0) @ (i<3) { " + filler.substr(0, 2800) + " :i !(i=i+1) } done\n",
      "#M1 (\xB1+1) # !(i=0) @ (i<4) { M(i) #M1 (\xB1*2) # M(i) !(i=i+1) } "
      "@_(i<8)_{_M(i)_!(i=i+1)_} \" a comment \" M(1)\n",
  };
  for (const std::string& program : programs) {
    for (bool from_file : {false, true}) {
      EXPECT_EQ(same_every_way(program, from_file, {}, program.substr(0, 60)), 0);
    }
  }
}

// A cache that cannot get memory (the tape, the compiled forms, the records
// of passes) is done without: the run goes on without it and writes the
// bytes of a run with every cache off. Every allocation of each run is made
// to fail in turn (support/sweep.h); the others end the run with a report.
// tests/loop/sweep_test.cpp does the same for every golden case of the
// suite, tests/loop/bounds_test.cpp for the programs that fill each bound.
TEST(Caches, ACacheWithoutMemoryIsDoneWithout) {
  const std::string programs[] = {
      "!(i=0) @ (i<30) {\n!(a=a+i*2) ?_(i%7)_{_:(i)_}_!_;(a)\n!(i=i+1)\n}\na\n",
      "@_(i<5)_{_!(j=0)_@_(j<i)_{_(i*10+j)_!(j=j+1)_}_!(i=i+1)_}\n",
      "!(i=0)_@_(i<3)_{_:(i)_!(i=i+1)_}\n",
  };
  for (const std::string& program : programs) {
    test::RunOptions off;
    off.caches = false;
    test::RunResult plain = test::run_case({}, program, {}, off);
    ASSERT_EQ(plain.status, 0) << program;
    // The run where nothing fails writes the bytes of the run with caches off.
    test::RunResult normal = test::run_case({}, program);
    ASSERT_EQ(normal.out, plain.out) << program;
    ASSERT_EQ(normal.err, plain.err) << program;
    ASSERT_EQ(normal.files_after, plain.files_after) << program;
    test::SweepTally tally = test::expect_every_allocation_failing(
        program,
        [&program](long fail_at) {
          test::RunOptions options;
          options.fail_allocation = fail_at;
          return test::run_case({}, program, {}, options);
        },
        normal);
    EXPECT_EQ(tally.allocations, test::allocations_of_run(program)) << program;
    EXPECT_GE(tally.unharmed, 3) << program;  // runs whose failed allocation was a cache's
  }
}

}  // namespace
}  // namespace zorv
