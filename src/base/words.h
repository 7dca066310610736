// Tests on the eight bytes of a 64-bit word at once, for the scans that pass
// over a text a word at a time: a byte is marked by the high bit of its place.
#pragma once

#include <cstdint>
#include <cstring>

namespace zorv {

inline constexpr std::uint64_t kByteOnes = 0x0101010101010101;  // 1 in every byte
inline constexpr std::uint64_t kByteHighs = kByteOnes * 0x80;   // the high bit of every byte

// The eight bytes from p (the first in the low byte on a little-endian machine).
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Marks the bytes of w below c (1 to 0x80); bytes from 0x80 on are never
// marked. The lowest mark is exact, those above it may be wrong: the word
// holds such a byte exactly when some byte is marked.
inline std::uint64_t bytes_below(std::uint64_t w, unsigned char c) {
  return (w - kByteOnes * c) & ~w & kByteHighs;
}

// Marks the bytes of w equal to c, by the same rule.
inline std::uint64_t bytes_equal(std::uint64_t w, unsigned char c) {
  return bytes_below(w ^ (kByteOnes * c), 1);
}

}  // namespace zorv
