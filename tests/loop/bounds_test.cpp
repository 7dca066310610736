// Every capacity bound of the work kept for loops, filled and crossed: the
// tape's entries, bytes and rows; the actions and operations of a recorded
// pass; the traces (more loop heads than kPassTraces alive at once, in one
// text, in turn and nested); the pool of compiled forms; the cells, steps and
// loads of one compiled form; a macro whose expansion grows on a later pass
// while the tape is nearly full; and many redefinitions in one run.
//
// One generator for each family writes programs of a few sizes around its
// bound (size 0: the structure filled to its bound exactly; -1 one short of
// it; +1 and more: past it). Each program runs with every cache on and off,
// by standard input and by a data file, to the same bytes, files and status
// (test::same_every_way). The checked builds count every place where a bound
// stops a cache (base/bounds.h): there each program must move the counter of
// the bound its size crosses, and, where the family says its sizes are
// exact, no other counter it watches. Then a program of each size of each
// family is run again with each of its allocations failing in turn
// (support/sweep.h).
#include "base/bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "expr/evaluate.h"
#include "expr/program.h"
#include "expr/scanner.h"
#include "loop/engine.h"
#include "loop/pass.h"
#include "loop/tape.h"
#include "support/dice.h"
#include "support/golden.h"
#include "support/harness.h"
#include "support/sweep.h"

namespace zorv {
namespace {

constexpr long kEntries = static_cast<long>(kTapeEntries);
constexpr long kBytes = static_cast<long>(kTapeBytes);
constexpr long kRows = static_cast<long>(kTapeRows);

const char* bound_name(Bound b) {
  static const char* const names[] = {
      "TapeEntries", "TapeBytes",   "TapeTextBytes", "TapeRows",     "PassActions", "PassOps",
      "PassTraces",  "PassPaths",   "ProgramPool",   "ProgramCells", "ProgramLoads"};
  static_assert(sizeof names / sizeof names[0] == kBoundKinds);
  return names[static_cast<int>(b)];
}

// ---- Randomness -----------------------------------------------------------

using test::Dice;

std::string zeros(long n) { return std::string(static_cast<std::size_t>(std::max(0L, n)), '0'); }

// `total` split into parts of `low` to `high` each, most of them in the top
// quarter (total 0: none; a total below `low` is one part of it).
std::vector<long> split(long total, long low, long high, Dice& dice) {
  std::vector<long> parts;
  while (total > 0) {
    long part = total <= high ? total
                              : dice.pick(static_cast<int>(low + (high - low) * 3 / 4),
                                          static_cast<int>(high));
    if (total - part > 0 && total - part < low) part = total - low;  // leave room for the last
    parts.push_back(part);
    total -= part;
  }
  return parts;
}

// ---- Raw tokens and what they take of the tape -----------------------------

// A raw token and the length of the text the tape keeps for it: its
// expansion (cut into sub-tokens) for a token taken in normal mode, none
// (-1) for an ignored one, a comment's and a definition's tokens.
struct Token {
  std::string raw;
  long text;
};

// A token without macro calls: its text is as long as it is.
Token expr(std::string raw) {
  long n = static_cast<long>(raw.size());
  return {std::move(raw), n};
}
Token plain(std::string raw) { return {std::move(raw), -1}; }

// The entries, bytes and rows of the tape, and the bound that stopped it.
struct TapeUse {
  long entries = 0, bytes = 0, rows = 0;
  std::vector<Bound> crossed;
};

// What a tape that begins with `tokens[0]` takes for them in turn: each raw
// token an entry and its bytes with a NUL (append_token), then its kept text
// with a NUL and a row for each of its bytes, one for an empty text
// (keep_text). Stops at the first bound that stops the tape.
TapeUse take(const std::vector<Token>& tokens) {
  TapeUse use;
  for (const Token& t : tokens) {
    if (use.entries == kEntries) {
      use.crossed = {Bound::TapeEntries};
      return use;
    }
    long n = static_cast<long>(t.raw.size()) + 1;
    if (use.bytes + n > kBytes) {
      use.crossed = {Bound::TapeBytes};
      return use;
    }
    use.bytes += n;
    ++use.entries;
    if (t.text < 0) continue;
    long rows = t.text == 0 ? 1 : t.text;
    if (use.bytes + t.text + 1 > kBytes) use.crossed.push_back(Bound::TapeTextBytes);
    if (use.rows + rows > kRows) use.crossed.push_back(Bound::TapeRows);
    if (!use.crossed.empty()) return use;
    use.bytes += t.text + 1;
    use.rows += rows;
  }
  return use;
}

// Sub-tokens joined into raw tokens by underscores, up to the longest raw
// token (100 bytes), or each a raw token of its own.
std::vector<Token> join(const std::vector<std::string>& subs, Dice& dice, double join_chance) {
  std::vector<Token> out;
  std::string cur;
  for (const std::string& s : subs) {
    if (!cur.empty() && cur.size() + 1 + s.size() <= 100 && dice.chance(join_chance)) {
      cur += "_" + s;
      continue;
    }
    if (!cur.empty()) out.push_back(expr(cur));
    cur = s;
  }
  if (!cur.empty()) out.push_back(expr(cur));
  return out;
}

// A whole program: what stands before the loop, the loop's raw tokens from
// its head's on, and what follows; raw tokens apart by blanks and line ends.
struct Source {
  std::string before;
  std::vector<Token> loop;
  std::string after;

  std::string render(Dice& dice) const {
    std::string out = before + "\n";
    for (const Token& t : loop)
      out += t.raw + dice.one_of<std::string>({" ", "\n", "\r\n", "\t", "  "});
    return out + after + "\n";
  }
};

// The head of a loop on counter `c` of `passes` passes and its end: "@",
// the condition and "{" (apart or as one raw token), and the count up with "}".
struct Skeleton {
  std::vector<Token> head, end;
};

Skeleton skeleton(char c, int passes, Dice& dice, bool end_apart = false) {
  std::string cs(1, c);
  std::string cond = "(" + cs + "<" + std::to_string(passes) + ")";
  std::string up = "!(" + cs + "=" + cs + "+1)";
  Skeleton s;
  if (dice.chance(0.5))
    s.head = {expr("@"), expr(cond), expr("{")};
  else
    s.head = {expr("@_" + cond + "_{")};
  if (end_apart || dice.chance(0.5))
    s.end = {expr(up), expr("}")};
  else
    s.end = {expr(up + "_}")};
  return s;
}

// ---- Families ---------------------------------------------------------------

// One program of a family: its text and the bounds its run reaches, as the
// family's model of the caches finds them.
struct Made {
  std::string program;
  std::vector<Bound> reaches;  // by standard input
  std::vector<Bound> reaches_by_file;
};

// A program reaches the same bounds by both routes.
Made both_routes(std::string program, std::vector<Bound> reaches) {
  return {std::move(program), reaches, reaches};
}

// True when a loop's raw tokens are more than the reader's window holds: by
// a data file its passes are then read again from the file, and the tape is
// begun anew at each (tape.h: it is taken again only where the reader could
// go back without a seek). By standard input they come from the loop file.
bool longer_than_window(const std::vector<Token>& loop) {
  long bytes = 0;
  for (const Token& t : loop) bytes += static_cast<long>(t.raw.size()) + 1;
  return bytes > static_cast<long>(kInputChunk);
}

using Make = Made (*)(int size, Dice& dice);

struct Family {
  const char* name;
  std::vector<Bound> watched;  // the counters the family is about
  bool exact;                  // a program reaches none of them but `reaches`
  std::vector<int> sizes;      // around the bound: 0 fills it exactly
  int variants;                // programs of each size
  Make make;
  int first_reaching = 1;  // the least size whose programs reach a watched bound
};

// A short body sub-token: an expression or a print, no control word.
std::string small_sub_token(Dice& dice) {
  std::string v(1, dice.letter("jklmnpq"));
  switch (dice.pick(0, 5)) {
    case 0:
      return "!(" + v + "=" + v + "+" + std::to_string(dice.pick(1, 9)) + ")";
    case 1:
      return "!(" + v + "=" + v + "*2-" + v + ")";
    case 2:
      return "!(" + v + "=(" + v + "<5)?" + v + "+1:0)";
    case 3:
      return "!([fabs]" + v + ")";
    case 4:
      return "!(" + v + "=" + v + "-" + std::to_string(dice.pick(1, 3)) + ")";
    default:
      return dice.chance(0.2) ? ":(" + v + ")" : "!(" + v + ")";
  }
}

// The tape's entries: a loop of kTapeEntries + size raw tokens, from its
// head's to its "}": expressions, ignored tokens, comments and definitions.
Made tape_entries(int size, Dice& dice) {
  Skeleton s = skeleton('i', dice.pick(2, 4), dice);
  long body = kEntries + size - static_cast<long>(s.head.size() + s.end.size());
  Source p{"!(i=0)", s.head, ":i"};
  while (body > 0) {
    int k = dice.pick(0, 9);
    if (k < 4) {
      p.loop.push_back(plain("'w" + std::to_string(dice.pick(0, 99999))));
      --body;
    } else if (k < 8 || body < 3) {
      p.loop.push_back(expr(small_sub_token(dice)));
      --body;
    } else if (k == 8) {
      for (const char* t : {"\"", "a_comment", "\""}) p.loop.push_back(plain(t));
      body -= 3;
    } else {
      for (const char* t : {"#Z0", "!(0)", "#"}) p.loop.push_back(plain(t));
      body -= 3;
    }
  }
  p.loop.insert(p.loop.end(), s.end.begin(), s.end.end());
  return both_routes(p.render(dice), take(p.loop).crossed);
}

// The tape's bytes: a loop whose raw tokens and texts take kTapeBytes + size
// bytes, mostly ignored tokens of up to 100 bytes. Past the bound by 1 or 2
// the text of the last "}" finds no room, by 3 its raw token.
Made tape_bytes(int size, Dice& dice) {
  Skeleton s = skeleton('i', dice.pick(2, 4), dice, size >= 3);
  Source p{"!(i=0)", s.head, "i"};
  for (int k = dice.pick(0, 20); k > 0; --k) p.loop.push_back(expr(small_sub_token(dice)));
  std::vector<Token> end = s.end;
  long left = kBytes + size - take(p.loop).bytes - take(end).bytes;
  // Ignored tokens of 2 to 100 bytes, 3 to 101 with their NULs.
  for (long cost : split(left, 3, 101, dice))
    p.loop.push_back(plain("'" + std::string(static_cast<std::size_t>(cost - 2), 'y')));
  p.loop.insert(p.loop.end(), end.begin(), end.end());
  return both_routes(p.render(dice), take(p.loop).crossed);
}

// A sub-token of `len` bytes (at least 9): a sum, a print or a condition, its
// length made up with leading zeros.
std::string sub_token_of_length(long len, Dice& dice) {
  std::string v(1, dice.letter("jklmn"));
  std::string w(1, dice.letter("pqrs"));
  std::vector<std::pair<std::string, std::string>> shapes = {
      {"!(" + v + "=" + v + "+", "1)"}, {":(", "1)"}, {"!(" + w + "=" + w + "-", "2)"}};
  if (len >= 19) shapes.push_back({"?_(" + v + ">-1)_!(" + w + "=" + w + "+", "1)"});
  const auto& [head, tail] = dice.one_of(shapes);
  return head + zeros(len - static_cast<long>(head.size() + tail.size())) + tail;
}

// The tape's rows: expanded tokens of up to 100 bytes whose rows come to
// kTapeRows + size.
Made tape_rows(int size, Dice& dice) {
  Skeleton s = skeleton('i', dice.pick(2, 4), dice);
  Source p{"!(i=0)", s.head, "i j k"};
  long left = kRows + size - take(p.loop).rows - take(s.end).rows;
  for (long len : split(left, 9, 100, dice)) p.loop.push_back(expr(sub_token_of_length(len, dice)));
  p.loop.insert(p.loop.end(), s.end.begin(), s.end.end());
  return both_routes(p.render(dice), take(p.loop).crossed);
}

// The actions of a recorded pass: a pass of kPassActions + size sub-tokens
// acted on ("@", its condition and "{", the body, the count up and "}"):
// expressions, prints, and "?" with a condition that holds or fails, alone
// or with a block.
Made pass_actions(int size, Dice& dice) {
  int passes = dice.pick(4, 6);
  std::vector<std::string> subs = {"@", "(i<" + std::to_string(passes) + ")", "{"};
  long left = kPassActions + size - 5;  // the five of the head and the end
  while (left > 0) {
    int k = dice.pick(0, 9);
    if (k < 5 || left < 4) {
      subs.push_back(small_sub_token(dice));
      left -= 1;
    } else if (k < 7) {
      subs.insert(subs.end(), {"?", "(i>-1)", small_sub_token(dice)});  // taken
      left -= 3;
    } else if (k < 9) {
      subs.insert(subs.end(), {"?", "(i<0)", small_sub_token(dice)});  // the last is skipped
      left -= 2;
    } else {
      subs.insert(subs.end(), {"?", "(i>-1)", "{", small_sub_token(dice), "}"});
      left -= 5;
    }
  }
  subs.insert(subs.end(), {"!(i=i+1)", "}"});
  Source p{"!(i=0)", join(subs, dice, 0.6), ":i"};
  return both_routes(p.render(dice),
                     size > 0 ? std::vector<Bound>{Bound::PassActions} : std::vector<Bound>{});
}

// An expression "!(v=v+1-1*...)" of `steps` operators: its compiled form
// runs them as `steps` steps (the last with the store), each an operation of
// a recorded pass when they fit.
std::string steps_expression(int steps, Dice& dice) {
  std::string v(1, dice.letter("jklmnpq"));
  std::string text = "!(" + v + "=" + v;
  for (int k = 0; k < steps; ++k) text += dice.one_of<std::string>({"+1", "-1", "*1", "+2", "-2"});
  return text + ")";
}

// The operations of a recorded pass: expressions whose steps, with the
// prints, come to kPassOps - 5 + size. The pass needs its poll, its
// condition, the end of the last expression, the "}" after it and its
// loop-back besides: the steps of the last expression fit exactly at size 0.
Made pass_ops(int size, Dice& dice) {
  int passes = dice.pick(4, 6);
  std::vector<std::string> subs = {"@", "(i<" + std::to_string(passes) + ")", "{"};
  long left = kPassOps - 5 + size - 1;  // the count up is one step
  while (left > 0) {
    if (left > 1 && dice.chance(0.1)) {
      subs.push_back(":(" + std::string(1, dice.letter("jklmn")) + ")");
      left -= 1;
      continue;
    }
    int steps = static_cast<int>(std::min<long>(left, dice.pick(1, kProgramCells - 2)));
    subs.push_back(steps_expression(steps, dice));
    left -= steps;
  }
  subs.insert(subs.end(), {"!(i=i+1)", "}"});
  Source p{"!(i=0)", join(subs, dice, 0.3), ":i j k l m n p q"};
  return both_routes(p.render(dice),
                     size > 0 ? std::vector<Bound>{Bound::PassOps} : std::vector<Bound>{});
}

// A loop on counter `c` as sub-tokens: "!(c=0)", its head, `body`, its end.
std::vector<std::string> loop_sub_tokens(char c, int passes, const std::vector<std::string>& body) {
  std::string cs(1, c);
  std::vector<std::string> subs = {"!(" + cs + "=0)", "@",
                                   "(" + cs + "<" + std::to_string(passes) + ")", "{"};
  subs.insert(subs.end(), body.begin(), body.end());
  subs.insert(subs.end(), {"!(" + cs + "=" + cs + "+1)", "}"});
  return subs;
}

// The counters of the loops of the trace families.
constexpr const char* kCounters = "abcdefgh";

std::vector<std::string> small_body(Dice& dice) {
  std::vector<std::string> body;
  for (int k = dice.pick(0, 3); k > 0; --k) body.push_back(small_sub_token(dice));
  return body;
}

// A macro text of the sub-tokens: definition body tokens of up to 100
// bytes, whose blanks cut the text as underscores do.
std::string define(char name, const std::vector<std::string>& subs, Dice& dice) {
  std::string out = std::string("#") + name + "0";
  for (const Token& t : join(subs, dice, 0.7)) out += " " + t.raw;
  return out + " #";
}

// The traces, in one text: `kPassTraces + size` loops in turn within the
// expanded text of one raw token, each of enough passes to have its pass
// recorded and acted on; the traces of all of them stay current. The fifth
// takes the trace of the first.
Made traces_in_one_text(int size, Dice& dice) {
  std::vector<std::string> subs;
  for (int h = 0; h < kPassTraces + size; ++h) {
    std::vector<std::string> loop =
        loop_sub_tokens(kCounters[h], dice.pick(3, 6), small_body(dice));
    subs.insert(subs.end(), loop.begin(), loop.end());
  }
  std::string program = define('L', subs, dice) + "\nL~\na b c d e f g h\n";
  return both_routes(program,
                     size > 0 ? std::vector<Bound>{Bound::PassTraces} : std::vector<Bound>{});
}

// The traces, in turn: an outer loop whose body runs `kPassTraces + size - 1`
// inner loops one after another, so that as many heads are alive at once.
Made traces_in_turn(int size, Dice& dice) {
  std::vector<std::string> body;
  for (int h = 1; h < kPassTraces + size; ++h) {
    std::vector<std::string> loop =
        loop_sub_tokens(kCounters[h], dice.pick(3, 5), small_body(dice));
    body.insert(body.end(), loop.begin(), loop.end());
  }
  std::vector<std::string> subs = loop_sub_tokens('a', dice.pick(3, 5), body);
  Source p{"", join(subs, dice, 0.4), "a b c d e f g h"};
  return both_routes(p.render(dice),
                     size > 0 ? std::vector<Bound>{Bound::PassTraces} : std::vector<Bound>{});
}

// The traces, nested: `kPassTraces + size` loops, each in the body of the one before.
Made traces_nested(int size, Dice& dice) {
  std::vector<std::string> body = small_body(dice);
  for (int h = kPassTraces + size - 1; h >= 0; --h)
    body = loop_sub_tokens(kCounters[h], dice.pick(2, 4), body);
  Source p{"", join(body, dice, 0.4), "a b c d e f g h"};
  return both_routes(p.render(dice),
                     size > 0 ? std::vector<Bound>{Bound::PassTraces} : std::vector<Bound>{});
}

// An expression that compiles: a few cells of variables, numbers and operators.
std::string compiling_expression(Dice& dice) {
  std::string v(1, dice.letter("jklmnpq"));
  std::string w(1, dice.letter("rstuvw"));
  switch (dice.pick(0, 6)) {
    case 0:
      return "!(" + v + "=" + v + "+" + std::to_string(dice.pick(0, 99)) + ")";
    case 1:
      return ":(" + v + "*" + std::to_string(dice.pick(1, 9)) + "-" + w + ")";
    case 2:
      return "!(" + w + "=(" + v + ">" + std::to_string(dice.pick(0, 9)) + ")?" + w + "+1:" + w +
             "-1)";
    case 3:
      return "!([floor](" + v + "/" + std::to_string(dice.pick(1, 9)) + "))";
    case 4:
      return "!(" + v + "'=" + v + "'+" + std::to_string(dice.pick(1, 5)) + ")";
    case 5:
      return "!(" + w + "=?" + std::to_string(dice.pick(1, 9)) + ")";  // a draw
    default:
      return "!(" + v + "<" + w + ")";
  }
}

// The pool of compiled forms: kProgramPool + size expressions evaluated
// again from the same place, each of which compiles: the condition, the
// count up and the body.
Made program_pool(int size, Dice& dice) {
  int passes = dice.pick(3, 5);
  std::vector<std::string> subs = {"@", "(i<" + std::to_string(passes) + ")", "{"};
  for (long k = static_cast<long>(kProgramPool) + size - 2; k > 0; --k)
    subs.push_back(compiling_expression(dice));
  subs.insert(subs.end(), {"!(i=i+1)", "}"});
  Source p{"!(i=0)", join(subs, dice, 0.5), ":i j k l m n p q r s"};
  return both_routes(p.render(dice),
                     size > 0 ? std::vector<Bound>{Bound::ProgramPool} : std::vector<Bound>{});
}

// `entries` entries with `chooses` choices among them, shared out over
// `parts` parts: each part has at least two entries for each of its choices.
std::vector<std::pair<int, int>> share(int entries, int chooses, int parts, Dice& dice) {
  std::vector<std::pair<int, int>> out(static_cast<std::size_t>(parts), {0, 0});
  for (int k = 0; k < chooses; ++k) ++out[static_cast<std::size_t>(dice.pick(0, parts - 1))].second;
  int free = entries - 2 * chooses;
  for (int k = 0; k < free; ++k) ++out[static_cast<std::size_t>(dice.pick(0, parts - 1))].first;
  for (auto& [e, c] : out) e += 2 * c;
  return out;
}

// An expression of exactly `entries` entries, `chooses` of them the pairs
// of "?" and ":" (each two entries, one step): operands, operators, prefixes,
// functions, choices and assignments, every part with entries in parentheses.
std::string expression_of(int entries, int chooses, Dice& dice) {
  if (entries == 0) {
    switch (dice.pick(0, 5)) {
      case 0:
        return std::to_string(dice.pick(0, 9));
      case 1:
        return std::to_string(dice.pick(0, 9)) + "." + std::to_string(dice.pick(1, 9));
      case 2:
        return "$" + dice.one_of<std::string>({"1F", "a", "3"});
      case 3:
        return std::string(1, dice.letter("jk")) + "'";
      default:
        return std::string(1, dice.letter("abcdefgh"));
    }
  }
  // Room beside the choices for one more entry: a prefix, a function, an
  // assignment or an operator; else the entries left are all choices.
  bool room = entries - 1 >= 2 * chooses;
  int k = dice.pick(0, 9);
  if (chooses > 0 && (k < 3 || !room)) {
    auto parts = share(entries - 2, chooses - 1, 3, dice);
    return "(" + expression_of(parts[0].first, parts[0].second, dice) + "?" +
           expression_of(parts[1].first, parts[1].second, dice) + ":" +
           expression_of(parts[2].first, parts[2].second, dice) + ")";
  }
  if (k == 3) return "(-" + expression_of(entries - 1, chooses, dice) + ")";
  if (k == 4)
    return "[" + dice.one_of<std::string>({"fabs", "floor", "sin"}) + "](" +
           expression_of(entries - 1, chooses, dice) + ")";
  if (k == 5)
    return "(" + std::string(1, dice.letter("xyz")) + "=" +
           expression_of(entries - 1, chooses, dice) + ")";
  auto parts = share(entries - 1, chooses, 2, dice);
  std::string op =
      dice.one_of<std::string>({"+", "-", "*", "<", ">", "==", "!=", "<=", ">=", "&", "|"});
  return "(" + expression_of(parts[0].first, parts[0].second, dice) + op +
         expression_of(parts[1].first, parts[1].second, dice) + ")";
}

// Counts the entries of a generated expression as the scanner makes them:
// each operator, prefix and function; "==", "!=", "<=", ">=" one each.
int entries_of(const std::string& e) {
  int n = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    char c = e[k];
    if (c == '[') {
      ++n;
      k = e.find(']', k);
      continue;
    }
    if (std::string_view("+-*<>&|?:!=").find(c) == std::string_view::npos) continue;
    if ((c == '<' || c == '>' || c == '!' || c == '=') && k + 1 < e.size() && e[k + 1] == '=') ++k;
    ++n;
  }
  return n;
}

// A text longer than a raw token holds: macros of up to 100 bytes each,
// cut after a byte that no letter ends, called in a row ("W~X~Y~").
std::string long_text(const std::string& text, std::string& definitions, Dice& dice) {
  const char* names = "WXYZUV";
  std::string calls;
  std::size_t from = 0;
  for (int m = 0; from < text.size(); ++m) {
    std::size_t to = std::min(text.size(), from + static_cast<std::size_t>(dice.pick(40, 100)));
    while (to < text.size() &&
           (std::isalpha(static_cast<unsigned char>(text[to - 1])) || text[to] == '\''))
      --to;
    definitions += std::string("#") + names[m] + "0 " + text.substr(from, to - from) + " #\n";
    calls += std::string(1, names[m]) + "~";
    from = to;
  }
  return calls;
}

// A loop of a few passes whose body evaluates `text` (a sub-token written by
// macros when it is long) among short sub-tokens.
std::string loop_around(const std::string& text, Dice& dice,
                        const std::vector<std::string>& first = {}) {
  std::string definitions = "!(a=1.5)_!(b=-2)_!(c=3)_!(d=0.25)_!(e=7)_!(f=-1)_!(g=2)_!(h=4)\n";
  std::string call = text.size() <= 100 ? text : long_text(text, definitions, dice);
  std::vector<std::string> body = small_body(dice);
  body.insert(body.end(), first.begin(), first.end());
  body.push_back(call);
  std::vector<std::string> more = small_body(dice);
  body.insert(body.end(), more.begin(), more.end());
  std::vector<std::string> subs = loop_sub_tokens('i', dice.pick(3, 5), body);
  std::string out = definitions;
  for (const Token& t : join(subs, dice, 0.3)) out += t.raw + dice.one_of<std::string>({" ", "\n"});
  return out + "\n:x y z\n";
}

// A sub-token whose expression (after its prefix, if any) has `entries`
// entries, `chooses` of them in choices.
std::string prefixed(int entries, int chooses, Dice& dice) {
  std::string e = "(" + expression_of(entries, chooses, dice) + ")";
  return dice.one_of<std::string>({":", "!", ";", ""}) + e;
}

// The cells of one compiled form: an expression of kProgramCells + size
// cells (one more than its entries) evaluated on every pass.
Made program_cells(int size, Dice& dice) {
  int entries = kProgramCells + size - 1;
  int chooses = dice.pick(0, 3);
  std::string text = prefixed(entries, chooses, dice);
  std::vector<Bound> reaches;
  if (entries + 1 > kProgramCells) reaches.push_back(Bound::ProgramCells);
  return both_routes(loop_around(text, dice), reaches);
}

// The steps of one compiled form: an expression of kProgramSteps + size
// applications of the reduction. Every application but a choice's takes an
// entry and a choice two, so a text of 32 steps has at least 33 cells: the
// cells stop it before its steps (which program.h holds as a fact of its
// sizes).
Made program_steps(int size, Dice& dice) {
  int steps = kProgramSteps + size;
  int chooses = size < 0 ? 0 : dice.pick(0, 2);  // 31 steps and no choice fit in 32 cells
  int entries = steps + chooses;
  std::string text = prefixed(entries, chooses, dice);
  std::vector<Bound> reaches;
  if (entries + 1 > kProgramCells) reaches.push_back(Bound::ProgramCells);
  return both_routes(loop_around(text, dice), reaches);
}

// The loads of one compiled form: kProgramCells + size loads in one
// expression, most of them pops of the value stack (33 integer pops fit its
// 150 bytes), several in one cell ("@'@'@'"), beside variables and draws;
// the integers are pushed on the same pass.
Made program_loads(int size, Dice& dice) {
  int loads = kProgramCells + size;
  std::vector<std::string> cells;
  int pops = 0;
  for (int left = loads; left > 0;) {
    std::string cell;
    int k = dice.pick(0, 9);
    if (k == 0) {
      cell = std::string(1, dice.letter("abcdefgh"));
      left -= 1;
    } else if (k == 1) {
      cell = "?" + std::to_string(dice.pick(1, 9));  // a draw: a load and two cells
      left -= 1;
    } else {
      if (dice.chance(0.3)) {
        cell = std::string(1, dice.letter("jk")) + "'";
        left -= 1;
      }
      int n = std::min(left, dice.pick(1, 12));
      for (int j = 0; j < n; ++j) cell += "@'";
      pops += n;
      left -= n;
    }
    cells.push_back(cell);
  }
  std::string text = "(" + cells[0];
  for (std::size_t k = 1; k < cells.size(); ++k)
    text += dice.one_of<std::string>({"+", "-", "*", "<"}) + cells[k];
  text = dice.one_of<std::string>({":", "!"}) + text + ")";
  std::vector<std::string> pushes;
  for (int k = 0; k < pops; ++k)
    pushes.push_back("!(@'=" + std::to_string(dice.pick(-99, 99)) + "+i)");
  std::vector<Bound> reaches;
  if (loads > kProgramCells) reaches.push_back(Bound::ProgramLoads);
  return both_routes(loop_around(text, dice, pushes), reaches);
}

// A macro text of `len` bytes in all (at least 8): sub-tokens "!(q=q+0..1)"
// of 8 to 100 bytes with blanks between them.
std::string text_of_length(long len, Dice& dice, char q = 'q') {
  std::string out;
  std::string head = "!(" + std::string(1, q) + "=" + std::string(1, q) + "+";
  for (long part : split(len + 1, 9, 101, dice)) {
    if (!out.empty()) out += " ";
    out += head + zeros(part - 1 - 8) + "1)";
  }
  return out;
}

// A macro whose expansion grows on a later pass while the tape is nearly
// full: M~ expands to four bytes on the first pass, which then redefines M
// to a text of some 2,000 bytes that the second pass keeps in new room: its
// bytes (or, in one program of two, its rows) miss the tape's by `size`.
Made growing_expansion(int size, Dice& dice) {
  bool rows = dice.chance(0.5);
  Skeleton s = skeleton('i', dice.pick(3, 4), dice);
  long big = dice.pick(1500, 3000);
  std::string big_text = text_of_length(big, dice);
  Source p{"#M0 !(0) #\n!(i=0)", s.head, ":i q"};
  std::vector<Token> tail = {{"M~", 4}, plain("#M0")};
  std::vector<Token> end = s.end;
  // The body of the redefinition: tokens of the big text, one per sub-token.
  std::vector<Token> definition;
  std::size_t from = 0;
  while (from < big_text.size()) {
    std::size_t to = big_text.find(' ', from);
    if (to == std::string::npos) to = big_text.size();
    definition.push_back(plain(big_text.substr(from, to - from)));
    from = to + 1;
  }
  definition.push_back(plain("#"));
  std::vector<Token> rest = tail;
  rest.insert(rest.end(), definition.begin(), definition.end());
  rest.insert(rest.end(), end.begin(), end.end());
  for (int k = dice.pick(0, 10); k > 0; --k) p.loop.push_back(expr(small_sub_token(dice)));
  TapeUse fixed = take(p.loop);
  TapeUse tail_use = take(rest);
  if (rows) {
    // Expanded fillers: the second pass needs `big` rows more.
    long left = kRows + size - big - fixed.rows - tail_use.rows;
    for (long len : split(left, 9, 100, dice))
      p.loop.push_back(expr(sub_token_of_length(len, dice)));
  } else {
    long left = kBytes + size - (big + 1) - fixed.bytes - tail_use.bytes;
    for (long cost : split(left, 3, 101, dice))
      p.loop.push_back(plain("'" + std::string(static_cast<std::size_t>(cost - 2), 'y')));
  }
  p.loop.insert(p.loop.end(), rest.begin(), rest.end());
  TapeUse first = take(p.loop);
  std::vector<Bound> reaches = first.crossed;
  if (reaches.empty()) {
    // The second pass: every kept text fits its room but M~'s, which needs new room.
    if (first.bytes + big + 1 > kBytes) reaches.push_back(Bound::TapeTextBytes);
    if (first.rows + big > kRows) reaches.push_back(Bound::TapeRows);
  }
  // By a data file a loop longer than the window takes a new tape on each
  // pass, where M~ has its big text from the first.
  std::vector<Bound> by_file = reaches;
  if (longer_than_window(p.loop)) {
    std::vector<Token> later = p.loop;
    for (Token& t : later)
      if (t.raw == "M~") t.text = big;
    by_file = first.crossed.empty() ? take(later).crossed : first.crossed;
  }
  return {p.render(dice), reaches, by_file};
}

// Many redefinitions in one run: a loop of many passes that calls each of
// several macros with an argument and then redefines it, and redefines
// others again and again between the calls. Each call on the second pass
// finds the text its macro was last given, longer than the one kept for it
// on the first, and keeps it in new room, which the fillers before leave
// short of the tape's bytes by `size` in all.
Made many_redefinitions(int size, Dice& dice) {
  int passes = dice.pick(12, 30);
  Skeleton s = skeleton('i', passes, dice);
  const std::string names = "ABCDEFGH";
  int macros = dice.pick(3, 8);
  std::string before;
  std::vector<Token> rest;
  long growth = 0;
  std::vector<long> bigs;
  for (int m = 0; m < macros; ++m) {
    std::string name(1, names[m]);
    before += "#" + name + "1 (\xB1) #\n";
    // A call of the small text on the first pass, of the big one after.
    rest.push_back({name + "(i)", 3});
    long big = dice.pick(100, 2500);
    bigs.push_back(big);
    char q = "qrstuvw"[m % 7];
    // The argument, as long as its placeholder, in a sub-token of its own.
    std::string text = "!(" + std::string(1, q) + "=\xB1) " + text_of_length(big - 7, dice, q);
    rest.push_back(plain("#" + name + "1"));
    std::size_t from = 0;
    while (from < text.size()) {
      std::size_t to = text.find(' ', from);
      if (to == std::string::npos) to = text.size();
      rest.push_back(plain(text.substr(from, to - from)));
      from = to + 1;
    }
    rest.push_back(plain("#"));
    growth += big + 1;
    // Redefinitions of a macro never called, many on every pass.
    for (int k = dice.pick(1, 6); k > 0; --k)
      for (const std::string& t :
           {std::string("#Z0"), std::to_string(dice.pick(0, 9)), std::string("#")})
        rest.push_back(plain(t));
    if (dice.chance(0.5)) rest.push_back(expr(small_sub_token(dice)));
  }
  rest.insert(rest.end(), s.end.begin(), s.end.end());
  Source p{before + "!(i=0)", s.head, ":i q r s t u v w"};
  long left = kBytes + size - growth - take(p.loop).bytes - take(rest).bytes;
  for (long cost : split(left, 3, 101, dice))
    p.loop.push_back(plain("'" + std::string(static_cast<std::size_t>(cost - 2), 'y')));
  p.loop.insert(p.loop.end(), rest.begin(), rest.end());
  TapeUse first = take(p.loop);
  std::vector<Bound> reaches = first.crossed;
  if (reaches.empty() && first.bytes + growth > kBytes) reaches.push_back(Bound::TapeTextBytes);
  // By a data file each pass takes a new tape, with the big texts (see growing_expansion).
  std::vector<Bound> by_file = reaches;
  if (longer_than_window(p.loop)) {
    std::vector<Token> later = p.loop;
    for (Token& t : later)
      if (t.raw.size() == 4 && t.raw.substr(1) == "(i)")
        t.text = bigs[static_cast<std::size_t>(t.raw[0] - 'A')];
    by_file = first.crossed.empty() ? take(later).crossed : first.crossed;
  }
  return {p.render(dice), reaches, by_file};
}

const Family kFamilies[] = {
    {"TapeEntries", {Bound::TapeEntries}, true, {-1, 0, 1, 2}, 3, tape_entries},
    {"TapeBytes", {Bound::TapeBytes, Bound::TapeTextBytes}, true, {-1, 0, 1, 2, 3}, 3, tape_bytes},
    {"TapeRows", {Bound::TapeRows}, true, {-1, 0, 1}, 3, tape_rows},
    {"PassActions", {Bound::PassActions}, true, {-1, 0, 1}, 4, pass_actions},
    {"PassOps", {Bound::PassOps}, true, {-1, 0, 1, 2}, 4, pass_ops},
    {"TracesInOneText", {Bound::PassTraces}, true, {-1, 0, 1, 2}, 4, traces_in_one_text},
    {"TracesInTurn", {Bound::PassTraces}, true, {-1, 0, 1, 2}, 3, traces_in_turn},
    {"TracesNested", {Bound::PassTraces}, true, {-1, 0, 1}, 3, traces_nested},
    {"ProgramPool", {Bound::ProgramPool}, true, {-1, 0, 1, 2}, 3, program_pool},
    {"ProgramCells", {Bound::ProgramCells}, true, {-1, 0, 1}, 8, program_cells},
    {"ProgramSteps",
     {Bound::ProgramCells},
     true,
     {-1, 0, 1},
     8,
     program_steps,
     0},
    {"ProgramLoads", {Bound::ProgramLoads}, true, {-1, 0, 1}, 8, program_loads},
    {"GrowingExpansion",
     {Bound::TapeBytes, Bound::TapeTextBytes, Bound::TapeRows},
     true,
     {-1, 0, 1},
     4,
     growing_expansion},
    {"ManyRedefinitions",
     {Bound::TapeBytes, Bound::TapeTextBytes},
     true,
     {-1, 0, 1},
     3,
     many_redefinitions},
};

// The counters now (all 0 where the checks are compiled out).
struct Counts {
  std::uint64_t n[kBoundKinds] = {};
};

Counts counts_now() {
  Counts c;
#ifdef ZORV_CHECKS
  for (int k = 0; k < kBoundKinds; ++k) c.n[k] = bound_reached[k];
#endif
  return c;
}

[[maybe_unused]] std::uint64_t moved(const Counts& before, const Counts& after, Bound b) {
  return after.n[static_cast<int>(b)] - before.n[static_cast<int>(b)];
}

bool contains(const std::vector<Bound>& v, Bound b) {
  return std::find(v.begin(), v.end(), b) != v.end();
}

// A key far beyond any program's polls: a loop that would not end is ended.
const std::deque<std::pair<int, int>> kEscapeLate = {{1000000, 27}};

class BoundFamilies : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BoundFamilies, BothWaysAndRoutes) {
  const Family& f = kFamilies[GetParam()];
  Dice dice(9173 + static_cast<unsigned>(GetParam()) * 101);
  int programs = 0, failures = 0;
  int by_file_differs[2] = {};  // programs whose data file route reaches other bounds
  std::uint64_t reached[kBoundKinds] = {};
  for (int size : f.sizes) {
    for (int v = 0; v < f.variants && failures < 3; ++v) {
      Made made = f.make(size, dice);
      ++programs;
      std::string name =
          std::string(f.name) + " size " + std::to_string(size) + " program " + std::to_string(v);
      // The family's model: a size past the bound reaches one it watches, others none.
      bool watched = std::any_of(made.reaches.begin(), made.reaches.end(),
                                 [&](Bound b) { return contains(f.watched, b); });
      ++by_file_differs[made.reaches != made.reaches_by_file];
      std::string found;
      for (Bound b : made.reaches) found += std::string(" ") + bound_name(b);
      EXPECT_EQ(watched, size >= f.first_reaching)
          << name << ": the model of the caches finds reached:" << found;
      for (bool from_file : {false, true}) {
        Counts before = counts_now();
        int status = test::same_every_way(made.program, from_file, kEscapeLate, name);
        if (status < 0) ++failures;
        EXPECT_NE(status, -1) << name;
        Counts after = counts_now();
        for (int k = 0; k < kBoundKinds; ++k) reached[k] += after.n[k] - before.n[k];
#ifdef ZORV_CHECKS
        std::string route = from_file ? " (data file)" : " (standard input)";
        const std::vector<Bound>& reaches = from_file ? made.reaches_by_file : made.reaches;
        for (Bound b : f.watched) {
          if (contains(reaches, b)) {
            EXPECT_GT(moved(before, after, b), 0u)
                << name << route << ": " << bound_name(b) << " not reached";
          } else if (f.exact) {
            EXPECT_EQ(moved(before, after, b), 0u)
                << name << route << ": " << bound_name(b) << " reached";
          }
        }
#endif
      }
    }
  }
  std::string counters;
  for (int k = 0; k < kBoundKinds; ++k)
    if (reached[k])
      counters +=
          " " + std::string(bound_name(static_cast<Bound>(k))) + "=" + std::to_string(reached[k]);
  std::printf(
      "[ bounds   ] %s: %d programs (%d of them reach other bounds by a data file), "
      "%d runs; counters moved:%s\n",
      f.name, programs, by_file_differs[1], programs * 4,
      counters.empty() ? " (not counted in this build)" : counters.c_str());
}

// A program of each size of a family, by both routes, run with each of its
// allocations failing in turn, every cache on.
TEST_P(BoundFamilies, EveryAllocationFailsInTurn) {
  const Family& f = kFamilies[GetParam()];
  Dice dice(5531 + static_cast<unsigned>(GetParam()) * 37);
  long runs = 0, unharmed = 0, reported = 0;
  for (int size : f.sizes) {
    Made made = f.make(size, dice);
    for (bool from_file : {false, true}) {
      auto run = [&](long fail_at) {
        test::RunOptions options;
        options.fail_allocation = fail_at;
        options.keys = kEscapeLate;
        return from_file ? test::run_case({"-p.calc"}, "", {{"p.calc", made.program}}, options)
                         : test::run_case({}, made.program, {}, options);
      };
      std::string name = std::string(f.name) + " size " + std::to_string(size) +
                         (from_file ? " (data file)" : " (standard input)");
      test::SweepTally t = test::expect_every_allocation_failing(name, run);
      runs += t.runs;
      unharmed += t.unharmed;
      reported += t.reported;
      // The loop engine, the tape and the records of passes (and the pool,
      // where a form is compiled) are done without.
      EXPECT_GE(t.unharmed, 3) << name << ": the caches were not done without";
    }
  }
  std::printf(
      "[ sweep    ] %s: %zu programs, %ld runs with an allocation failing "
      "(%ld done without, %ld reported)\n",
      f.name, f.sizes.size() * 2, runs, unharmed, reported);
}

std::string family_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return kFamilies[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(Bounds, BoundFamilies,
                         ::testing::Range<std::size_t>(0, std::size(kFamilies)), family_name);

// The generator of expressions writes as many entries as it is asked for,
// as the scanner counts them; a text compiles exactly when its cells (one
// more than its entries) fit a compiled form, and no compiled form has more
// steps than cells but one: the steps of a form are never what stops a text.
TEST(BoundGenerators, ExpressionsHaveTheirEntriesAndStepsNeverStopAForm) {
  Dice dice(17);
  int compiled_texts = 0;
  for (int entries = 0; entries <= 40; ++entries) {
    for (int chooses = 0; 2 * chooses <= entries && chooses <= 3; ++chooses) {
      std::string e = expression_of(entries, chooses, dice);
      EXPECT_EQ(entries_of(e), entries) << e;
      EXPECT_EQ(std::count(e.begin(), e.end(), '?'), chooses) << e;
      test::TestState ts;
      scan_expression(ts.st(), e.c_str(), ts.st().items);
      EXPECT_EQ(ts.st().items.count, entries) << e;
      test::TestState again;
      zorv::Program program;
      bool compiled = false;
      evaluate_compiling(again.st(), e.c_str(), program, compiled);
      EXPECT_EQ(compiled, entries + 1 <= kProgramCells) << e;
      if (!compiled) continue;
      ++compiled_texts;
      EXPECT_EQ(program.cells, entries + 1) << e;
      EXPECT_EQ(program.step_count, entries - chooses) << e;
      EXPECT_LT(program.step_count, program.cells) << e;
    }
  }
  EXPECT_GT(compiled_texts, 60);
}

}  // namespace
}  // namespace zorv
