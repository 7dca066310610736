#include "driver/format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "expr/evaluate.h"
#include "base/fatal.h"

namespace zorv {
namespace {

// Truncation toward zero to 64 bits; a value beyond that range gives the
// integer indefinite value, whose low 32 bits are 0.
std::uint32_t low_32_bits(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(v > -kLimit && v < kLimit)) return 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
}

char* general_15(char* dest, double v) {
  return std::to_chars(dest, dest + kNumberRoom, v, std::chars_format::general, 15).ptr;
}

// Writes v as printf's "%.15g" writes it. When the shortest text that reads
// back as a normal v has at most 15 digits, rounding v to 15 digits gives
// those same digits (half a unit in the last place of a normal double is below
// half a unit in the 15th digit), so they are laid out directly; otherwise the
// general conversion with precision 15 does the rounding.
char* format_g15(char* dest, double v) {
  if (v != 0 && std::fabs(v) < DBL_MIN) return general_15(dest, v);
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int count = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  if (count > 15) return general_15(dest, v);
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);

  char* out = dest;
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      for (int i = 1; i < count; ++i) *out++ = digits[i];
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *out++ = '0';
    return std::to_chars(out, out + 4, magnitude).ptr;
  }
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > exponent; --i) *out++ = '0';
    for (int i = 0; i < count; ++i) *out++ = digits[i];
    return out;
  }
  for (int i = 0; i <= exponent; ++i) *out++ = i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    *out++ = '.';
    for (int i = exponent + 1; i < count; ++i) *out++ = digits[i];
  }
  return out;
}

}  // namespace

char* format_number(char* dest, double v) {
  if (std::isinf(v)) {
    std::memcpy(dest, v > 0 ? "+INF" : "-INF", 4);
    return dest + 4;
  }
  // A whole number of at most 15 digits is written in full, as an integer.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
    if (v == 0.0 && std::signbit(v)) {
      std::memcpy(dest, "-0", 2);
      return dest + 2;
    }
    return std::to_chars(dest, dest + kNumberRoom, static_cast<std::int64_t>(v)).ptr;
  }
  return format_g15(dest, v);
}

double result_value(CalcState& st, const char* text) { return checked_value(st, evaluate(st, text)); }

double checked_value(CalcState& st, double v) {
  if (std::isnan(v)) fp_trap(FpKind::Domain);  // the ordered test of the sign
  if (v < 0 && (st.flags & 2)) fatal(st, Msg::NegativeResult);
  return (st.flags & 1) ? low_32_bits(v) : v;
}

void write_result(const CalcState& st, char* dest, double value) {
  char* end = (st.flags & 1)
                  ? std::to_chars(dest, dest + kNumberRoom, static_cast<std::uint32_t>(value)).ptr
                  : format_number(dest, value);
  *end = '\0';
}

void format_result(CalcState& st, char* dest, const char* text) {
  write_result(st, dest, result_value(st, text));
}

}  // namespace zorv
