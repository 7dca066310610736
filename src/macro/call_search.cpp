#include "macro/call_search.h"

#include <array>

namespace zorv {
namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(unsigned char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Membership of a byte set, with the NUL never a member.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet make_set(std::string_view bytes) {
  ByteSet set{};
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}
constexpr ByteSet kLead = make_set(variable_lead_chars);
constexpr ByteSet kTrail = make_set(variable_trail_chars);

unsigned char at(const char* text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// The position of the ']' closing the bracketed name around the letter at
// pos, or kNoPosition; `open` receives the position of its '['.
std::size_t bracket_close(const char* text, std::size_t pos, std::size_t& open) {
  std::size_t j = pos;
  while (j > 0 && (is_letter(at(text, j - 1)) || is_digit(at(text, j - 1)))) --j;
  if (j == 0 || text[j - 1] != '[') return kNoPosition;
  std::size_t k = pos + 1;
  while (is_letter(at(text, k)) || is_digit(at(text, k))) ++k;
  if (text[k] != ']') return kNoPosition;
  open = j - 1;
  return k;
}

}  // namespace

std::size_t bracket_name_length(const char* text, std::size_t pos) {
  std::size_t open = 0;
  std::size_t close = bracket_close(text, pos, open);
  return close == kNoPosition ? 0 : close - open + 1;
}

bool is_plain_variable(const char* text, std::size_t pos) {
  bool lead = pos == 0 || kLead[at(text, pos - 1)];
  unsigned char next = at(text, pos + 1);
  return lead && (next == '\0' || kTrail[next]);
}

bool is_dollar_digit(const char* text, std::size_t pos) {
  if (pos == 0 || !is_hex_letter(at(text, pos))) return false;
  unsigned char next = at(text, pos + 1);
  if (next == '(' || next == '~') return false;
  std::size_t j = pos;
  while (j > 0 && (is_digit(at(text, j - 1)) || is_hex_letter(at(text, j - 1)))) --j;
  return j > 0 && text[j - 1] == '$';
}

std::size_t find_macro_call(const char* text) {
  std::size_t i = 0;
  for (;;) {
    while (text[i] != '\0' && !is_letter(at(text, i))) ++i;
    if (text[i] == '\0') return kNoPosition;
    std::size_t open = 0;
    std::size_t close = bracket_close(text, i, open);
    if (close != kNoPosition) {
      i = close + 1;
    } else if (is_plain_variable(text, i) || is_dollar_digit(text, i)) {
      ++i;
    } else {
      return i;
    }
  }
}

}  // namespace zorv
