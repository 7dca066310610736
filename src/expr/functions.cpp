#include "expr/functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "expr/fpcheck.h"
#include "expr/mathlib.h"
#include "shell/fatal.h"

namespace zorv {
namespace {

// The rows in their stored order; construction sorts a copy by name.
constexpr FunctionEntry kStoredTable[kFunctionCount] = {
    {"exp", math_exp, 0},     {"log", math_log, 0},      {"log10", math_log10, 0},
    {"sqrt", math_sqrt, 0},   {"pow10", pow10_entry, 0}, {"sin", math_sin, 0},
    {"cos", math_cos, 0},     {"tan", math_tan, 0},      {"asin", math_asin, 0},
    {"atan", math_atan, 0},   {"sinh", math_sinh, 0},    {"cosh", math_cosh, 0},
    {"tanh", math_tanh, 0},   {"fabs", math_fabs, 0},    {"ceil", math_ceil, 0},
    {"floor", math_floor, 0},
};

// The powers 10^(2^i), exactly rounded in extended precision.
constexpr long double kPowersOfTen[] = {1e1L,   1e2L,   1e4L,   1e8L,    1e16L,   1e32L,  1e64L,
                                        1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};

constexpr int kPow10Limit = 4932;

}  // namespace

void install_functions(CalcState& st) {
  std::copy(std::begin(kStoredTable), std::end(kStoredTable), st.functions);
  std::sort(st.functions, st.functions + kFunctionCount,
            [](const FunctionEntry& a, const FunctionEntry& b) {
              return std::strcmp(a.name, b.name) < 0;
            });
  for (int i = 0; i < kFunctionCount; ++i) st.functions[i].index = static_cast<std::uint8_t>(i);
}

int lookup_function(const CalcState& st, const char* name) {
  int low = 0;
  int high = kFunctionCount - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = std::strcmp(name, st.functions[mid].name);
    if (order == 0) return st.functions[mid].index;
    if (order < 0) {
      high = mid - 1;
    } else {
      low = mid + 1;
    }
  }
  fatal(st, Msg::UnknownFunction);
}

double call_function(CalcState& st, int code, double x) {
  if (code < 0 || code >= kFunctionCount) fatal(st, Msg::ProgramError);
  return st.functions[code].routine(st, x);
}

double pow10_entry(CalcState&, double x) {
  // The low 16 bits of the truncated value as a signed number; fmod is exact,
  // so this holds for any finite magnitude. An infinity has no integral part:
  // converting it is an invalid operation.
  if (!std::isfinite(x)) fp_trap(FpKind::Domain);
  double low = std::fmod(std::trunc(x), 65536.0);
  if (low < 0.0) low += 65536.0;
  auto n = static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
  if (n < -kPow10Limit) return 0.0;
  if (n > kPow10Limit) return std::numeric_limits<double>::infinity();
  if (n == 0) return 1.0;
  int magnitude = n < 0 ? -n : n;
  long double result = 1.0L;
  for (int bit = 0; magnitude != 0; ++bit, magnitude >>= 1) {
    if (magnitude & 1) result *= kPowersOfTen[bit];
  }
  if (n < 0) result = 1.0L / result;
  return store_extended(result, true);
}

}  // namespace zorv
