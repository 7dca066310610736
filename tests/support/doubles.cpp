/*
 * Draws one random double per call, shaped by the kind, from the caller's generator, so a
 * generator seeded alike repeats its values. Kind 0 returns at once; the others share the random
 * sign at the end.
 */
#include "support/doubles.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zorv::test {

double test_double(std::mt19937_64& rng, int kind) {
  double v;
  switch (kind) {
    case 0: {
      std::uint64_t bits = rng();
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
    case 1:
      v = static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64)));
      break;
    case 2:
      // The cast comes before the subtraction so that it is signed: a draw of 5 gives -999995, not
      // a huge unsigned number.
      v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000) - 1000000) /
          std::pow(10.0, static_cast<double>(rng() % 12));
      break;
    case 3:
      v = std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 40) - 20)) *
          (1 + static_cast<double>(rng() % 1000) / 1000);
      break;
    case 4: {
      static const char* const kTails[] = {"5", "4", "6", "50", "49", "51", "499", "501"};
      char text[64];
      // 15 digits, the tail and an exponent from -320 to 279 make, for example,
      // "1234567890123455e3"; the value stays finite.
      std::snprintf(text, sizeof text, "%llu%se%d",
                    static_cast<unsigned long long>(100000000000000 + rng() % 900000000000000),
                    kTails[rng() % 8], static_cast<int>(rng() % 600) - 320);
      v = std::strtod(text, nullptr);
      int step = static_cast<int>(rng() % 3);
      if (step == 1) v = std::nextafter(v, 0.0);
      if (step == 2) v = std::nextafter(v, HUGE_VAL);
      break;
    }
    default: {
      v = std::ldexp(1.0, static_cast<int>(rng() % 2046) - 1022);
      // k runs from -3 to 3 and counts towards 0, one neighbouring double per step; -2 moves two
      // doubles down.
      for (int k = static_cast<int>(rng() % 7) - 3; k != 0; k += k > 0 ? -1 : 1)
        v = std::nextafter(v, k > 0 ? HUGE_VAL : 0.0);
      break;
    }
  }
  return (rng() & 1) ? -v : v;
}

}  // namespace zorv::test
