// Compares the result text of many doubles with the C library's "%.15g" and
// prints how many were checked and how many differed (the first few shown).
//
//   zorv_format_check [COUNT [SEED]]     (COUNT defaults to 10^8)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "driver/format.h"
#include "support/doubles.h"

int main(int argc, char** argv) {
  long long count = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 100000000;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2026);
  long long checked = 0, differed = 0;
  for (long long i = 0; i < count; ++i) {
    double v = zorv::test::test_double(rng, static_cast<int>(i % zorv::test::kDoubleKinds));
    if (!std::isfinite(v)) continue;
    char ours[zorv::kNumberRoom + 1];
    *zorv::format_number(ours, v) = '\0';
    char theirs[64];
    std::snprintf(theirs, sizeof theirs, "%.15g", v);
    ++checked;
    if (std::strcmp(ours, theirs) != 0 && ++differed <= 10)
      std::printf("differs: %a: %s, snprintf %s\n", v, ours, theirs);
  }
  std::printf("%lld doubles checked against snprintf(\"%%.15g\"), %lld differed\n", checked,
              differed);
  return differed == 0 ? 0 : 1;
}
