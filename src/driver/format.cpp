#include "driver/format.h"

#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/check.h"
#include "base/fatal.h"
#include "expr/evaluate.h"

namespace zorv {
namespace {

char* general_15(char* dest, double v) {
  return std::to_chars(dest, dest + kNumberRoom, v, std::chars_format::general, 15).ptr;
}

__extension__ typedef unsigned __int128 Wide;  // room for a 53-bit mantissa times 5^27

constexpr std::array<std::uint64_t, 28> kPowersOfFive = [] {
  std::array<std::uint64_t, 28> powers{};
  powers[0] = 1;
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 5;
  return powers;
}();

// Where the positive normal v lies against S = D * 10^t, for a D below 2^54
// that reads back as v: -1 below it, 0 on it, 1 above, 2 when the products
// that tell exactly do not fit (|t| above 27). With v = m * 2^q, the test is
// m * 5^-t * 2^(q-t) against D when t < 0, m * 2^(q-t) against D * 5^t else.
int side_of(double v, std::uint64_t d, int t) {
  if (t < -27 || t > 27) return 2;
  auto bits = std::bit_cast<std::uint64_t>(v);
  Wide left = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  int q = static_cast<int>(bits >> 52) - 1075;
  Wide right = d;
  if (t < 0)
    left *= kPowersOfFive[static_cast<std::size_t>(-t)];
  else
    right *= kPowersOfFive[static_cast<std::size_t>(t)];
  // Both are below 2^117 here. v and S are within a unit of v's last place,
  // so the side that is shifted ends near the other: the shift is within
  // 2.33 |t| + 3 bits, and nothing is shifted out.
  int shift = q - t;
  if (shift >= 0) {
    ZORV_ASSERT(shift < 70 && (left >> (127 - shift)) == 0);
    left <<= shift;
  } else {
    ZORV_ASSERT(shift > -70 && (right >> (127 + shift)) == 0);
    right <<= -shift;
  }
  return left < right ? -1 : left > right ? 1 : 0;
}

// Rounds the shortest digits of v (count of them, 16 or 17) to 15 in place
// and returns how many are left once trailing zeros are dropped; 0 when the
// shortest digits cannot tell which way "%.15g" rounds v.
//
// Let u be the unit of the 16th digit. The shortest digits S read back as v,
// and 15-digit rounding goes up or down at the boundary B = 5u past the
// 15-digit prefix. Whenever S lies farther from B than from v, v rounds to 15
// digits as S does:
// - 17 digits: S is the 17-digit number nearest v (17 digits always read
//   back), so |S - v| <= u/20; its last digit is not 0 (S would be shorter),
//   so |S - B| >= u/10.
// - 16 digits: if the 16-digit number nearest v reads back as v, S is that
//   one and |S - v| <= u/2. If not, the range that reads back as v reaches
//   less than u/2 on that side, and at most twice as far on the other (the
//   two differ only at a power of two), so |S - v| < u. |S - B| is |t - 5| u
//   for the 16th digit t, at least u unless t is 5.
// - 16 digits ending in 5: S is B itself, and v is compared with it
//   exactly (side_of); on it, the tie goes to the even 15th digit.
int round_shortest_to_15(char* digits, int count, int& exponent, double magnitude) {
  bool up;
  if (count == 17) {
    up = digits[15] >= '5';  // a tail of 5 and a digit above 0 is past B
  } else if (digits[15] != '5') {
    up = digits[15] > '5';
  } else {
    std::uint64_t d = 0;
    for (int k = 0; k < 16; ++k) d = d * 10 + static_cast<std::uint64_t>(digits[k] - '0');
    int side = side_of(magnitude, d, exponent - 15);
    if (side == 2) return 0;
    up = side > 0 || (side == 0 && (digits[14] - '0') % 2 == 1);
  }
  int kept = 15;
  if (up) {
    while (kept > 0 && digits[kept - 1] == '9') --kept;  // the nines carry over
    if (kept == 0) {                                     // 9.99...9 became 10
      digits[0] = '1';
      ++exponent;
      return 1;
    }
    ++digits[kept - 1];
  }
  while (digits[kept - 1] == '0') --kept;  // digits[0] is never 0
  return kept;
}

// Lays out `count` significant digits with a decimal exponent as "%.15g" does:
// exponent form below -4 and from 15 on, else positional; no trailing zeros.
char* lay_out_g15(char* out, const char* digits, int count, int exponent) {
  auto n = [](int k) { return static_cast<std::size_t>(k); };
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, n(count - 1));
      out += count - 1;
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
    std::memset(out, '0', n(-exponent - 1));
    out += -exponent - 1;
    std::memcpy(out, digits, n(count));
    return out + count;
  }
  int whole = exponent + 1;  // digits before the point
  if (count <= whole) {
    std::memcpy(out, digits, n(count));
    std::memset(out + count, '0', n(whole - count));
    return out + whole;
  }
  std::memcpy(out, digits, n(whole));
  out[whole] = '.';
  std::memcpy(out + whole + 1, digits + whole, n(count - whole));
  return out + count + 1;
}

// Writes v as printf's "%.15g" writes it, from one shortest conversion: when
// the shortest text that reads back as a normal v has at most 15 digits,
// rounding v to 15 digits gives those same digits (half a unit in the last
// place of a normal double is below half a unit in the 15th digit), so they
// are laid out directly; with 16 or 17 digits they are rounded to 15 where
// that is sure to round as v does. Only the rest, and subnormals, take the
// general conversion with precision 15.
char* format_g15(char* dest, double v) {
  if (std::fabs(v) < DBL_MIN || std::isnan(v)) return general_15(dest, v);  // subnormals, NaN
  // The scientific form of |v| is d[.ddd]e(+|-)dd[d]; the first digit is
  // moved onto the point so that the digits stand together.
  char sci[32];
  char* end = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
  char* e = end[-4] == 'e' ? end - 4 : end - 5;  // two or three exponent digits
  int exponent = 0;
  for (const char* p = e + 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (e[1] == '-') exponent = -exponent;
  char* digits = sci;
  int count = 1;
  if (e > sci + 1) {
    sci[1] = sci[0];
    digits = sci + 1;
    count = static_cast<int>(e - digits);
  }
  if (count > 15) {
    count = round_shortest_to_15(digits, count, exponent, std::fabs(v));
    if (count == 0) return general_15(dest, v);
  }
  char* out = dest;
  if (std::signbit(v)) *out++ = '-';
  return lay_out_g15(out, digits, count, exponent);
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

double result_value(CalcState& st, const char* text) { return checked(st, evaluate(st, text)); }

void write_result(const CalcState& st, char* dest, double value) {
  char* end = (st.flags & kUnsignedResults)
                  ? std::to_chars(dest, dest + kNumberRoom, static_cast<std::uint32_t>(value)).ptr
                  : format_number(dest, value);
  *end = '\0';
}

void format_result(CalcState& st, char* dest, const char* text) {
  write_result(st, dest, result_value(st, text));
}

}  // namespace zorv
