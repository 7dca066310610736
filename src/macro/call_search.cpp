#include "macro/call_search.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/words.h"

namespace zorv {
namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(unsigned char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool is_name_byte(unsigned char c) { return is_letter(c) || is_digit(c); }
bool is_hex_byte(unsigned char c) { return is_hex_letter(c) || is_digit(c); }

// Membership of a byte set, with the NUL never a member.
using ByteSet = std::array<bool, 256>;
consteval ByteSet make_set(std::string_view bytes) {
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

// What a byte is to the search, one bit each.
enum ByteClass : std::uint8_t {
  kLetterBit = 1,  // an ASCII letter
  kNameBit = 2,    // a letter or a digit: part of a bracketed name's run
  kHexBit = 4,     // a digit or a hex digit letter: part of a '$' number's run
};

constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = kNameBit | kHexBit;
  for (int c = 'A'; c <= 'Z'; ++c) {
    std::uint8_t hex = c <= 'F' ? kHexBit : 0;
    classes[c] = classes[c + 'a' - 'A'] = static_cast<std::uint8_t>(kLetterBit | kNameBit | hex);
  }
  return classes;
}();

// The high bit of each byte of w (eight bytes, the first in the low byte)
// that is an ASCII letter: lower-cased and cut to seven bits, a byte is a
// letter when it is at least 'a' and not above 'z', and its high bit was clear.
std::uint64_t letter_bytes(std::uint64_t w) {
  std::uint64_t low = (w | kByteOnes * 0x20) & kByteOnes * 0x7F;
  std::uint64_t from_a = low + kByteOnes * (0x80 - 'a');      // high bit: at least 'a'
  std::uint64_t past_z = low + kByteOnes * (0x80 - 'z' - 1);  // high bit: above 'z'
  return from_a & ~past_z & ~w & kByteHighs;
}

// From i on, whole words of the text (of length len) that hold no letter:
// the position of the first letter, or of the first byte of the last part
// shorter than a word. Every byte before the result is no letter.
std::size_t skip_words(const char* text, std::size_t i, std::size_t len) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= len; i += 8)
      if (std::uint64_t letters = letter_bytes(load_word(text + i)))
        return i + std::countr_zero(letters) / 8;
  }
  return i;
}

// Some byte from `from` to `len` is a letter. Whole words are tested, the
// last one ending at len; letter_bytes tests each byte on its own, so the
// byte order of a word does not matter here. (A yes or no needs no offset,
// so the last word may overlap the one before it, where the walk of search
// goes on byte by byte: sharing that walk costs lines of numbers about 1 %.)
bool holds_letter(const char* text, std::size_t from, std::size_t len) {
  if (len - from < 8) {
    for (std::size_t i = from; i < len; ++i)
      if (kClasses[at(text, i)] & kLetterBit) return true;
    return false;
  }
  for (std::size_t i = from; i + 8 < len; i += 8)
    if (letter_bytes(load_word(text + i))) return true;
  return letter_bytes(load_word(text + len - 8)) != 0;
}

// Bytes without letters in a row after which whole words are skipped.
constexpr int kRunBeforeWords = 2;

// One pass over the text: the walks of the three tests are replaced by the
// runs they would walk over, which are carried along as the scan advances.
// With the text's length known (len), a run of bytes without letters goes
// on a word at a time; of the bytes skipped so, only the digits right before
// the next letter belong to its runs.
template <bool kWords>
std::size_t search(const char* text, std::size_t from, std::size_t len) {
  std::size_t name_from = from;  // start of the run of letters and digits before i
  std::size_t name_to = from;    // end of the run of letters and digits holding i, once known
  std::size_t hex_from = from;   // start of the run of digits and hex digit letters before i
  int plain = 0;                 // bytes without letters in a row
  for (std::size_t i = from; text[i] != '\0'; ++i) {
    unsigned char c = at(text, i);
    std::uint8_t cls = kClasses[c];
    if (cls & kLetterBit) {
      plain = 0;
      if (name_to <= i) {
        name_to = i + 1;
        while (kClasses[at(text, name_to)] & kNameBit) ++name_to;
      }
      if (name_from > 0 && text[name_from - 1] == '[' && text[name_to] == ']') {
        i = name_to;  // the ']'; the search goes on after it
        name_from = hex_from = i + 1;
        continue;
      }
      unsigned char next = at(text, i + 1);
      bool dollar = (cls & kHexBit) && hex_from > 0 && text[hex_from - 1] == '$' && next != '(' &&
                    next != '~';
      if (!dollar && !is_plain_variable(text, i)) return i;
      if (!(cls & kHexBit)) hex_from = i + 1;
      continue;
    }
    if (!(cls & kNameBit)) name_from = i + 1;
    if (!(cls & kHexBit)) hex_from = i + 1;
    if (kWords && ++plain >= kRunBeforeWords) {
      plain = 0;
      std::size_t to = skip_words(text, i + 1, len);
      while (!(kClasses[at(text, to)] & kLetterBit) && text[to] != '\0') ++to;
      if (to > i + 1) {
        std::size_t digits_from = to;
        while (digits_from > i + 1 && is_digit(at(text, digits_from - 1))) --digits_from;
        if (digits_from > i + 1) name_from = hex_from = digits_from;  // after a byte of neither run
        i = to - 1;
      }
    }
  }
  return kNoPosition;
}

}  // namespace

std::size_t find_macro_call(const char* text, std::size_t from) {
  return search<false>(text, from, 0);
}

std::size_t find_macro_call(const char* text, std::size_t from, std::size_t len) {
  if (!holds_letter(text, from, len)) return kNoPosition;  // most lines of numbers
  return search<true>(text, from, len);
}

std::size_t resume_point(const char* text, std::size_t pos) {
  while (pos > 0 && is_name_byte(at(text, pos - 1))) --pos;
  return pos;
}

}  // namespace zorv
