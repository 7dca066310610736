#include "macro/call_search.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zorv {
namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(unsigned char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_name_byte(unsigned char c) { return is_letter(c) || is_digit(c); }
bool is_hex_byte(unsigned char c) { return is_hex_letter(c) || is_digit(c); }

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

}  // namespace

std::size_t bracket_name_length(const char* text, std::size_t pos) {
  std::size_t open = pos;
  while (open > 0 && is_name_byte(at(text, open - 1))) --open;
  if (open == 0 || text[open - 1] != '[') return 0;
  std::size_t close = pos + 1;
  while (is_name_byte(at(text, close))) ++close;
  return text[close] == ']' ? close - open + 2 : 0;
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
  while (j > 0 && is_hex_byte(at(text, j - 1))) --j;
  return j > 0 && text[j - 1] == '$';
}

namespace {

// Letters and the end of the text: the bytes a skip over the rest stops at.
constexpr ByteSet kLetterOrEnd = [] {
  ByteSet set{};
  for (int c = 'A'; c <= 'Z'; ++c) set[c] = set[c + 'a' - 'A'] = true;
  set[0] = true;
  return set;
}();

// The high bit of each byte of w (eight bytes, the first in the low byte)
// that is an ASCII letter: lower-cased and cut to seven bits, a byte is a
// letter when it is at least 'a' and not above 'z', and its high bit was clear.
std::uint64_t letter_bytes(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  std::uint64_t low = (w | kOnes * 0x20) & kOnes * 0x7F;
  std::uint64_t from_a = low + kOnes * (0x80 - 'a');     // high bit: at least 'a'
  std::uint64_t past_z = low + kOnes * (0x80 - 'z' - 1);  // high bit: above 'z'
  return from_a & ~past_z & ~w & kOnes * 0x80;
}

// The first letter or the end of the text at or after i.
std::size_t skip_to_letter(const char* text, std::size_t i) {
  while (!kLetterOrEnd[at(text, i)]) ++i;
  return i;
}

// The same with the text's length known: whole words while they lie inside it.
std::size_t skip_to_letter(const char* text, std::size_t i, std::size_t len) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= len; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text + i, sizeof w);
      if (std::uint64_t letters = letter_bytes(w)) return i + std::countr_zero(letters) / 8;
    }
  }
  return skip_to_letter(text, i);
}

// One pass over the text: the walks of the three tests are replaced by the
// runs they would walk over, which are carried along as the scan advances.
// The bytes between letters are skipped in one go; of them only the digits
// right before the next letter belong to its runs. `skip` finds the next
// letter or the end.
template <typename Skip>
std::size_t search(const char* text, std::size_t from, Skip skip) {
  std::size_t name_from = from;  // start of the run of letters and digits before i
  std::size_t name_to = from;    // end of the run of letters and digits holding i, once known
  std::size_t hex_from = from;   // start of the run of digits and hex digit letters before i
  for (std::size_t i = from;;) {
    std::size_t next_letter = skip(i);
    if (next_letter > i) {
      std::size_t digits_from = next_letter;
      while (digits_from > i && is_digit(at(text, digits_from - 1))) --digits_from;
      if (digits_from > i) name_from = hex_from = digits_from;  // after a byte of neither run
      i = next_letter;
    }
    unsigned char c = at(text, i);
    if (c == '\0') return kNoPosition;
    if (name_to <= i) {
      name_to = i + 1;
      while (is_name_byte(at(text, name_to))) ++name_to;
    }
    if (name_from > 0 && text[name_from - 1] == '[' && text[name_to] == ']') {
      i = name_to + 1;  // past the ']'
      name_from = hex_from = i;
      continue;
    }
    unsigned char next = at(text, i + 1);
    bool dollar = is_hex_letter(c) && hex_from > 0 && text[hex_from - 1] == '$' && next != '(' &&
                  next != '~';
    if (!dollar && !is_plain_variable(text, i)) return i;
    if (!is_hex_letter(c)) hex_from = i + 1;
    ++i;
  }
}

}  // namespace

std::size_t find_macro_call(const char* text, std::size_t from) {
  return search(text, from, [text](std::size_t i) { return skip_to_letter(text, i); });
}

std::size_t find_macro_call(const char* text, std::size_t from, std::size_t len) {
  return search(text, from, [text, len](std::size_t i) { return skip_to_letter(text, i, len); });
}

std::size_t resume_point(const char* text, std::size_t pos) {
  while (pos > 0 && is_name_byte(at(text, pos - 1))) --pos;
  return pos;
}

}  // namespace zorv
