#include "expr/scanner.h"

#include <array>
#include <cmath>

#include "base/bounds.h"
#include "base/fatal.h"
#include "expr/fpcheck.h"
#include "expr/functions.h"
#include "expr/values.h"

namespace zorv {
namespace {

constexpr int kParenStep = 8;
constexpr int kPostfixPriority = 5;
constexpr int kIntegerSlotOffset = 53;
constexpr int kNameLimit = 6;

// What a character can start, looked up once per character.
enum CharClass : std::uint8_t {
  kOther,      // no test accepts it
  kDigit,      // '0' to '9'
  kHexLetter,  // 'A' to 'F', 'a' to 'f': a digit while the radix is 16, else a letter
  kLetter,     // the other letters, and '@'
  kPoint,
  kDollar,
  kOperator,  // "+-*/%\\^><&|:" and '=', '!', '?'
  kOpen,
  kClose,
  kTilde,
  kBracket,
};

consteval std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = c <= 'F' ? kHexLetter : kLetter;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = c <= 'f' ? kHexLetter : kLetter;
  classes['@'] = kLetter;
  for (const char* p = "+-*/%\\^><&|:=!?"; *p; ++p)
    classes[static_cast<unsigned char>(*p)] = kOperator;
  classes['.'] = kPoint;
  classes['$'] = kDollar;
  classes['('] = kOpen;
  classes[')'] = kClose;
  classes['~'] = kTilde;
  classes['['] = kBracket;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

int digit_value(unsigned char c) {
  if (c <= '9') return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_postfix_mark(unsigned char c) { return c == '.' || c == ':' || c == '#' || c == '&'; }

// The scanner's variables for one text. Its helpers are inlined into the
// scan, so that these stay in registers: no call takes the record's address.
template <bool kBuild>
struct Scan {
  static constexpr bool kBuilding = kBuild;  // the form of the text is written
  CalcState& st;
  const unsigned char* text;
  ItemList& items;
  std::size_t pos = 0;
  std::size_t taken = 0;  // characters of the current operand; 0: an operand is expected
  int radix = 10;
  double scale = 0.0;  // fraction divisor; 0.0 while no point is pending
  int depth = 0;
  int close_guard = 0;  // 2 right after ')', 1 while the next character is processed
  int max_prio = 0;
  int n = 0;                       // the current entry and cell
  FormBuilder* builder = nullptr;  // writes the compiled form; set exactly when kBuilding
};

// Warns, when warnings are asked for, of an operand right after an operand
// ("(1)(2)", "2(3)", whose rest is ignored): valid, and almost always a
// mistake. (A letter right after a value is a macro call: the expansion warns
// of those.)
[[gnu::noinline, gnu::cold]] void warn_adjacent(CalcState& st) {
  if (st.warn) st.warn(st, Msg::WarnAdjacentOperands);
}

// Warns, when warnings are asked for, of a text that ends with a
// parenthesis still open ("(1" is taken as 1).
[[gnu::noinline, gnu::cold]] void warn_open_paren(CalcState& st) {
  if (st.warn) st.warn(st, Msg::WarnOpenParen);
}

// Warns, when warnings are asked for, of a fraction point in an operand that
// has one already ("1.2.3" is 12.3: the last point counts). After ')' the
// point is no number's and the scan fails there.
[[gnu::noinline, gnu::cold]] void warn_second_point(CalcState& st, int close_guard) {
  if (st.warn && close_guard == 0) st.warn(st, Msg::WarnSecondPoint);
}

// The builder notes that cell n now holds what a load gave.
template <class S>
[[gnu::always_inline]] inline void note_load(S& s, LoadKind kind, int slot) {
  build_load(*s.builder, kind, slot, s.n);
}

// A cell that a load filled is changed by digits or a fraction: its value is
// no longer the load's, and the text is not compiled.
template <class S>
[[gnu::always_inline]] inline void note_mixed(S& s) {
  if (S::kBuilding && s.builder->ok && s.builder->loaded[s.n]) s.builder->ok = false;
}

template <class S>
double& cell(S& s) {
  return s.items.operands[s.n];
}

// Writes entry n with its code and priority and moves on to a fresh cell.
template <class S>
[[gnu::always_inline]] inline void add_entry(S& s, std::uint8_t code, int prio) {
  if (s.n + 1 >= kItemCapacity) fatal(s.st, Msg::BadExpression);
  s.items.ops[s.n] = code;
  s.items.prios[s.n] = prio;
  if (prio > s.max_prio) s.max_prio = prio;
  ++s.n;
  s.items.operands[s.n] = 0.0;
  if (S::kBuilding) {
    if (s.n >= kProgramCells) {
      if (s.n == kProgramCells) ZORV_BOUND_REACHED(ProgramCells);
      s.builder->ok = false;
    } else {
      s.builder->loaded[s.n] = 0;
    }
  }
}

template <class S>
[[gnu::always_inline]] inline void complete_operand(S& s) {
  if (s.scale != 0.0) {
    note_mixed(s);
    cell(s) /= s.scale;
  }
}

bool is_digit_of(unsigned char c, int radix) {
  return kClasses[c] == kDigit || (radix == 16 && kClasses[c] == kHexLetter);
}

// Digits that a whole number gathered from 0 can take and stay exact in a
// double: below 10^15, every step of the digit rule is exact.
constexpr int kExactDigits = 15;

// The fraction divisor, if one is pending (not 0), multiplied by the radix
// once a digit.
[[gnu::always_inline]] inline void multiply_divisor(double& scale, double radix, int digits) {
  if (scale == 0.0) return;
  for (int k = 0; k < digits; ++k) {
    scale *= radix;
    if (std::isinf(scale)) fp_trap(FpKind::Overflow);
  }
}

// The digit rule in an integer, for a radix 10 run that begins on a cell of
// 0: the run's digits, and those after points that stand between digits, up
// to kExactDigits of them. Each step then gives the double the rule gives,
// and the fraction divisor takes its factors in the same order: each digit
// multiplies a pending one by 10, a point sets it to 1. Leaves pos on the
// last digit taken and returns true when the run is over; false leaves the
// rest of it to the rule in doubles, from the next digit on.
template <class S>
[[gnu::always_inline]] inline bool scan_exact_digits(S& s, double& value, double& scale) {
  const unsigned char* text = s.text;
  std::size_t pos = s.pos;
  std::uint64_t acc = 0;
  int digits = 0;     // digits taken
  int multiples = 0;  // digits taken since the divisor was last brought up to date
  bool more = false;  // a digit is left that the integer cannot take
  for (;;) {
    acc = acc * 10 + (text[pos] - '0');
    ++digits;
    ++multiples;
    unsigned next = text[pos + 1] - '0';
    if (next <= 9) {
      if (digits == kExactDigits) {
        more = true;
        break;
      }
      ++pos;
      continue;
    }
    // A point at the end is a postfix mark, and leaves the run.
    if (text[pos + 1] != '.' || static_cast<unsigned>(text[pos + 2] - '0') > 9 ||
        digits == kExactDigits)
      break;
    if (scale != 0.0) [[unlikely]]
      warn_second_point(s.st, 0);
    multiply_divisor(scale, 10.0, multiples);
    scale = 1.0;
    multiples = 0;
    pos += 2;
  }
  s.taken += static_cast<std::size_t>(digits);
  value = static_cast<double>(acc);
  multiply_divisor(scale, 10.0, multiples);
  s.pos = more ? pos + 1 : pos;
  return !more;
}

// A digit, and the digits right after it while nothing else can happen
// between them: each is accumulated as cell * radix + digit in turn.
template <class S>
[[gnu::always_inline]] inline void scan_digits(S& s) {
  note_mixed(s);
  double value = cell(s);
  double scale = s.scale;
  if (s.radix == 10 && s.close_guard == 0 && value == 0.0) {
    bool done = scan_exact_digits(s, value, scale);
    cell(s) = value;
    s.scale = scale;
    if (done) return;
  }
  const double radix = s.radix;
  for (;;) {
    check_operand(value);
    double next = value * radix + digit_value(s.text[s.pos]);
    if (std::isinf(next) && std::isfinite(value)) fp_trap(FpKind::Overflow);
    value = next;
    multiply_divisor(scale, radix, 1);
    ++s.taken;
    if (s.close_guard != 0 || !is_digit_of(s.text[s.pos + 1], s.radix)) break;
    ++s.pos;
  }
  cell(s) = value;
  s.scale = scale;
}

template <class S>
[[gnu::always_inline]] inline void scan_prefix(S& s, unsigned char c) {
  std::uint8_t code;
  double constant;
  if (c == '-') {
    code = '*';
    constant = -1.0;
  } else if (c == '!') {
    code = kCodeEqual;
    constant = 0.0;
  } else if (c == '?') {
    code = '*';
    constant = next_random(s.st) / 32767.0;
  } else {
    fatal(s.st, Msg::OperatorPosition);
  }
  cell(s) = constant;
  if (S::kBuilding && c == '?') note_load(s, LoadKind::Random, 0);
  add_entry(s, code, kParenStep + kParenStep * s.depth);
}

template <class S>
[[gnu::always_inline]] inline void scan_operator(S& s, unsigned char c) {
  s.close_guard = 0;
  if (s.taken == 0) {
    scan_prefix(s, c);
    return;
  }
  std::uint8_t code = c;
  if (s.text[s.pos + 1] == '=') {
    switch (c) {
      case '<':
        code = kCodeLessEqual;
        break;
      case '>':
        code = kCodeGreaterEqual;
        break;
      case '=':
        code = kCodeEqual;
        break;
      case '!':
        code = kCodeNotEqual;
        break;
      default:
        fatal(s.st, Msg::OperatorPosition);
    }
    ++s.pos;
  } else if (c == '!') {
    fatal(s.st, Msg::BangPosition);
  }
  int prio = priority_of(code) + kParenStep * s.depth;
  complete_operand(s);
  s.radix = 10;
  s.scale = 0.0;
  s.taken = 0;
  add_entry(s, code, prio);
}

template <class S>
[[gnu::always_inline]] inline void scan_close(S& s) {
  if (--s.depth < 0) fatal(s.st, Msg::NoOpenParen);
  if (s.taken == 0) fatal(s.st, Msg::OperatorBeforeClose);
  s.close_guard = 2;
}

template <class S>
[[gnu::always_inline]] inline void scan_variable(S& s, unsigned char c) {
  bool integer = false;
  unsigned char next = s.text[s.pos + 1];
  if (next == '\'' || next == '~') {
    integer = next == '\'';
    ++s.pos;
  }
  int slot = var_slot(c);
  if (s.text[s.pos + 1] == '=' && s.text[s.pos + 2] != '=') {
    cell(s) = slot + (integer ? kIntegerSlotOffset : 0);  // an assignment target
    if (S::kBuilding && s.builder->ok) s.builder->loaded[s.n] = 0;
  } else if (c == '@') {
    cell(s) = integer ? pop_value_long(s.st) : pop_value_double(s.st);
    if (S::kBuilding) note_load(s, integer ? LoadKind::PopLong : LoadKind::PopDouble, 0);
  } else {
    cell(s) = integer ? s.st.longs[slot] : s.st.reals[slot];
    if (S::kBuilding) note_load(s, integer ? LoadKind::Long : LoadKind::Real, slot);
  }
  ++s.taken;
}

template <class S>
[[gnu::always_inline]] inline void scan_function(S& s) {
  if (s.taken != 0) fatal(s.st, Msg::FunctionPosition);
  char name[kNameLimit + 1];
  int len = 0;
  for (;;) {
    unsigned char c = s.text[s.pos + 1];
    if (c == ']') break;
    if (c == '\0' || len == kNameLimit) fatal(s.st, Msg::BadFunctionName);
    name[len++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    ++s.pos;
  }
  name[len] = '\0';
  ++s.pos;  // onto the ']'
  int index = lookup_function(s.st, name);
  cell(s) = 1.0;
  add_entry(s, static_cast<std::uint8_t>(index), kParenStep + kParenStep * s.depth);
}

}  // namespace

int priority_of(std::uint8_t code) {
  switch (code) {
    case '^':
      return 7;
    case '*':
    case '/':
    case '%':
    case '\\':
      return 6;
    case '+':
    case '-':
      return 5;
    case '<':
    case '>':
    case kCodeLessEqual:
    case kCodeGreaterEqual:
    case kCodeEqual:
    case kCodeNotEqual:
      return 4;
    case '&':
    case '|':
      return 3;
    case '?':
    case ':':
      return 2;
    case '=':
      return 1;
    default:
      return 8;
  }
}

namespace {

// The end of the text: the last operand completed, the postfix mark (or 0)
// as its entry, the list closed, and the builder given the form's cells.
template <class S>
[[gnu::always_inline]] inline void finish_scan(S& s, ItemList& items, FormBuilder* builder,
                                               unsigned char postfix) {
  if (s.depth > 0) [[unlikely]]
    warn_open_paren(s.st);
  complete_operand(s);
  if (postfix != 0) {
    std::uint8_t code = postfix == '#' ? '+' : postfix == '&' ? '-' : '*';
    double constant = postfix == '.' ? 1.5 : postfix == ':' ? 1.75 : 1.0;
    add_entry(s, code, kPostfixPriority);
    cell(s) = constant;
  }
  items.prios[s.n] = 0;
  items.count = s.n;
  if (S::kBuilding && builder->ok) {
    Program& p = *builder->program;
    p.cells = static_cast<std::uint8_t>(s.n + 1);
    for (int k = 0; k <= s.n; ++k) p.constants[k] = items.operands[k];
  }
}

// The scan, with the builder's work compiled in only when it is wanted.
template <bool kBuild>
int scan_text(CalcState& st, const char* text, ItemList& items, FormBuilder* builder) {
  Scan<kBuild> s{st, reinterpret_cast<const unsigned char*>(text), items};
  s.builder = builder;
  items.operands[0] = 0.0;
  if (kBuild) builder->loaded[0] = 0;
  unsigned char postfix = 0;
  for (;;) {
    unsigned char c = s.text[s.pos];
    if (c == '\0') break;
    if (s.text[s.pos + 1] == '\0' && is_postfix_mark(c)) {
      postfix = c;
      break;
    }
    if (c == '(' && s.taken != 0) {  // the rest of the text is ignored
      warn_adjacent(st);
      break;
    }

    if (s.close_guard != 0) s.close_guard = 1;
    switch (kClasses[c]) {
      case kHexLetter:
        if (s.radix != 16) {
          scan_variable(s, c);
          break;
        }
        [[fallthrough]];
      case kDigit:
        scan_digits(s);
        break;
      case kPoint:
        if (s.scale != 0.0) [[unlikely]]
          warn_second_point(st, s.close_guard);
        s.scale = 1.0;
        break;
      case kDollar:
        if (s.taken != 0) fatal(st, Msg::DollarPosition);
        s.radix = 16;
        ++s.taken;
        break;
      case kOperator:
        scan_operator(s, c);
        break;
      case kOpen:
        ++s.depth;
        break;
      case kClose:
        scan_close(s);
        break;
      case kLetter:
        scan_variable(s, c);
        break;
      case kTilde:
        break;  // a tilde only separates
      case kBracket:
        scan_function(s);
        break;
      default:
        fatal(st, Msg::BadExpression);
    }
    if (s.close_guard == 1) fatal(st, Msg::BadClose);
    ++s.pos;
  }

  finish_scan(s, items, builder, postfix);
  return s.max_prio;
}

}  // namespace

int scan_expression(CalcState& st, const char* text, ItemList& items, FormBuilder* builder) {
  return builder ? scan_text<true>(st, text, items, builder)
                 : scan_text<false>(st, text, items, nullptr);
}

}  // namespace zorv
