#include "expr/scanner.h"

#include <cmath>

#include "expr/fpcheck.h"
#include "expr/functions.h"
#include "expr/values.h"
#include "shell/fatal.h"

namespace zorv {
namespace {

constexpr int kParenStep = 8;
constexpr int kPostfixPriority = 5;
constexpr int kIntegerSlotOffset = 53;
constexpr int kNameLimit = 6;

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(unsigned char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int digit_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool is_operator_char(unsigned char c) {
  switch (c) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '%':
    case '\\':
    case '^':
    case '>':
    case '<':
    case '&':
    case '|':
    case ':':
    case '=':
    case '!':
    case '?':
      return true;
    default:
      return false;
  }
}

bool is_postfix_mark(unsigned char c) { return c == '.' || c == ':' || c == '#' || c == '&'; }

// The scanner's variables for one text.
struct Scan {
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
  int n = 0;  // the current entry and cell
};

double& cell(Scan& s) { return s.items.operands[s.n]; }

// Records entry n with its code and priority and moves on to a fresh cell.
void add_entry(Scan& s, std::uint8_t code, int prio) {
  if (s.n + 1 >= kItemCapacity) fatal(s.st, Msg::BadExpression);
  s.items.ops[s.n] = code;
  s.items.prios[s.n] = prio;
  if (prio > s.max_prio) s.max_prio = prio;
  ++s.n;
  s.items.operands[s.n] = 0.0;
}

void complete_operand(Scan& s) {
  if (s.scale != 0.0) cell(s) /= s.scale;
}

void scan_digit(Scan& s, unsigned char c) {
  double before = cell(s);
  check_operand(before);
  double value = before * s.radix + digit_value(c);
  if (std::isinf(value) && std::isfinite(before)) fp_trap(FpKind::Overflow);
  cell(s) = value;
  s.scale *= s.radix;
  if (std::isinf(s.scale)) fp_trap(FpKind::Overflow);
  ++s.taken;
}

void scan_prefix(Scan& s, unsigned char c) {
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
  add_entry(s, code, kParenStep + kParenStep * s.depth);
}

void scan_operator(Scan& s, unsigned char c) {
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

void scan_close(Scan& s) {
  if (--s.depth < 0) fatal(s.st, Msg::NoOpenParen);
  if (s.taken == 0) fatal(s.st, Msg::OperatorBeforeClose);
  s.close_guard = 2;
}

void scan_variable(Scan& s, unsigned char c) {
  bool integer = false;
  unsigned char next = s.text[s.pos + 1];
  if (next == '\'' || next == '~') {
    integer = next == '\'';
    ++s.pos;
  }
  int slot = var_slot(c);
  if (s.text[s.pos + 1] == '=' && s.text[s.pos + 2] != '=') {
    cell(s) = slot + (integer ? kIntegerSlotOffset : 0);  // an assignment target
  } else if (c == '@') {
    cell(s) = integer ? pop_value_long(s.st) : pop_value_double(s.st);
  } else {
    cell(s) = integer ? s.st.longs[slot] : s.st.reals[slot];
  }
  ++s.taken;
}

void scan_function(Scan& s) {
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

int scan_expression(CalcState& st, const char* text, ItemList& items) {
  Scan s{st, reinterpret_cast<const unsigned char*>(text), items};
  items.operands[0] = 0.0;
  unsigned char postfix = 0;
  for (;;) {
    unsigned char c = s.text[s.pos];
    if (c == '\0') break;
    if (s.text[s.pos + 1] == '\0' && is_postfix_mark(c)) {
      postfix = c;
      break;
    }
    if (c == '(' && s.taken != 0) break;  // the rest of the text is ignored

    if (s.close_guard != 0) s.close_guard = 1;
    if (is_digit(c) || (s.radix == 16 && is_hex_letter(c))) {
      scan_digit(s, c);
    } else if (c == '.') {
      s.scale = 1.0;
    } else if (c == '$') {
      if (s.taken != 0) fatal(st, Msg::DollarPosition);
      s.radix = 16;
      ++s.taken;
    } else if (is_operator_char(c)) {
      scan_operator(s, c);
    } else if (c == '(') {
      ++s.depth;
    } else if (c == ')') {
      scan_close(s);
    } else if (is_letter(c) || c == '@') {
      scan_variable(s, c);
    } else if (c == '~') {
      // a tilde only separates
    } else if (c == '[') {
      scan_function(s);
    } else {
      fatal(st, Msg::BadExpression);
    }
    if (s.close_guard == 1) fatal(st, Msg::BadClose);
    ++s.pos;
  }

  complete_operand(s);
  if (postfix != 0) {
    std::uint8_t code = postfix == '#' ? '+' : postfix == '&' ? '-' : '*';
    double constant = postfix == '.' ? 1.5 : postfix == ':' ? 1.75 : 1.0;
    add_entry(s, code, kPostfixPriority);
    cell(s) = constant;
  }
  items.prios[s.n] = 0;
  items.count = s.n;
  return s.max_prio;
}

}  // namespace zorv
