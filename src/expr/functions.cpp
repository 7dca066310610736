/*
 * Turns a function name into a row number and applies that row to an argument. Callers look a name
 * up once with lookup_function and pass the index it gives to call_function, so the order of the
 * rows is part of the contract; the checks made at compile time hold that order to the names and
 * to FunctionIndex. Each row pairs two entries to one routine, one that reports through the state
 * and one that answers a NaN instead. The power of ten is computed here, the other routines come
 * from mathlib.h.
 */
#include "expr/functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "expr/fpcheck.h"
#include "expr/mathlib.h"
#include "base/fatal.h"

namespace zorv {
namespace {

// "abc" < "abd" as strcmp orders them, for the check that the table is sorted.
consteval bool name_less(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  // Where one name is a prefix of the other, its NUL compares lower: "log" sorts before "log10".
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

// The powers 10^(2^i), exactly rounded in extended precision.
constexpr long double kPowersOfTen[] = {1e1L,   1e2L,   1e4L,   1e8L,    1e16L,   1e32L,  1e64L,
                                        1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};

// Needs 13 bits, one for each row of kPowersOfTen, so a magnitude up to this limit never indexes
// past the table.
constexpr int kPow10Limit = 4932;

// 10 to the power of x truncated, telling `heard` what it meets.
double pow10_of(double x, Heard& heard) {
  // The low 16 bits of the truncated value as a signed number; fmod is exact,
  // so this holds for any finite magnitude. An infinity has no integral part:
  // converting it is an invalid operation.
  if (!std::isfinite(x)) return heard.trap(FpKind::Domain);
  double low = std::fmod(std::trunc(x), 65536.0);
  // fmod keeps the sign of x, so -1 becomes 65535 here and reads back as -1 through the 16-bit
  // casts; 65537.9 gives 1, and 40000 gives -25536.
  if (low < 0.0) low += 65536.0;
  auto n = static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
  if (n < -kPow10Limit) return 0.0;
  if (n > kPow10Limit) return std::numeric_limits<double>::infinity();
  if (n == 0) return 1.0;
  int magnitude = n < 0 ? -n : n;
  long double result = 1.0L;
  // Each set bit contributes its power: 5 is binary 101, so 10^1 times 10^4.
  for (int bit = 0; magnitude != 0; ++bit, magnitude >>= 1) {
    if (magnitude & 1) result *= kPowersOfTen[bit];
  }
  // A single division at the end keeps the table to positive powers.
  if (n < 0) result = 1.0L / result;
  return heard.stored(result, true);
}

}  // namespace

constexpr FunctionEntry kFunctionTable[kFunctionCount] = {
    {"asin", math_asin, bare<asin_of>},      {"atan", math_atan, bare<atan_of>},
    {"ceil", math_ceil, bare<ceil_of>},      {"cos", math_cos, bare<cos_of>},
    {"cosh", math_cosh, bare<cosh_of>},      {"exp", math_exp, bare<exp_of>},
    {"fabs", math_fabs, bare<fabs_of>},      {"floor", math_floor, bare<floor_of>},
    {"log", math_log, bare<log_of>},         {"log10", math_log10, bare<log10_of>},
    {"pow10", pow10_entry, bare<pow10_of>},  {"sin", math_sin, bare<sin_of>},
    {"sinh", math_sinh, bare<sinh_of>},      {"sqrt", math_sqrt, bare<sqrt_of>},
    {"tan", math_tan, bare<tan_of>},         {"tanh", math_tanh, bare<tanh_of>},
};

namespace {

consteval bool table_sorted() {
  for (int i = 1; i < kFunctionCount; ++i) {
    // Strict order, so a duplicate name fails as well.
    if (!name_less(kFunctionTable[i - 1].name, kFunctionTable[i].name)) return false;
  }
  return true;
}
static_assert(table_sorted(), "the lookup is a binary search: keep the rows in name order");

consteval bool same_name(const char* a, const char* b) { return !name_less(a, b) && !name_less(b, a); }
consteval bool indexes_named() {
  const char* names[] = {"asin", "atan",  "ceil", "cos", "cosh", "exp", "fabs", "floor",
                         "log",  "log10", "pow10", "sin", "sinh", "sqrt", "tan",  "tanh"};
  for (int i = 0; i < kFunctionCount; ++i)
    if (!same_name(kFunctionTable[i].name, names[i])) return false;
  return static_cast<int>(FunctionIndex::Tanh) == kFunctionCount - 1 &&
         same_name(kFunctionTable[static_cast<int>(FunctionIndex::Sqrt)].name, "sqrt");
}
static_assert(indexes_named(), "FunctionIndex names the rows in their order");

}  // namespace

// "exp" probes rows 7 (floor), 3 (cos) and 5, and returns 5. Relies on fatal not returning, since
// nothing follows it.
int lookup_function(const CalcState& st, const char* name) {
  int low = 0;
  int high = kFunctionCount - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = std::strcmp(name, kFunctionTable[mid].name);
    if (order == 0) return mid;
    if (order < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  fatal(st, Msg::UnknownFunction);
}

double call_function(CalcState& st, int code, double x) {
  // The code indexes an array of function pointers, so it is checked before the row is read.
  if (code < 0 || code >= kFunctionCount) fatal(st, Msg::ProgramError);
  return kFunctionTable[code].routine(st, x);
}

double pow10_entry(CalcState& st, double x) {
  Heard heard{&st};
  return pow10_of(x, heard);
}

}  // namespace zorv
