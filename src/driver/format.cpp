#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "expr/evaluate.h"
#include "shell/fatal.h"

namespace zorv {
namespace {

constexpr std::size_t kNumberRoom = 24;

// Truncation toward zero to 64 bits; a value beyond that range gives the
// integer indefinite value, whose low 32 bits are 0.
std::uint32_t low_32_bits(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v > -kLimit && v < kLimit)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

}  // namespace

void format_result(CalcState& st, char* dest, const char* text) {
  double v = evaluate(st, text);
  if (std::isnan(v)) fp_trap(FpKind::Domain);
  if (v < 0 && (st.flags & 2)) fatal(st, Msg::NegativeResult);
  char* end;
  if (st.flags & 1) {
    end = std::to_chars(dest, dest + kNumberRoom, low_32_bits(v)).ptr;
  } else if (std::isinf(v)) {
    const char* word = v > 0 ? "+INF" : "-INF";
    std::memcpy(dest, word, 4);
    end = dest + 4;
  } else {
    end = std::to_chars(dest, dest + kNumberRoom, v, std::chars_format::general, 15).ptr;
  }
  *end = '\0';
}

}  // namespace zorv
