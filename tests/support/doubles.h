// Doubles for checking result texts against the C library's "%.15g": every
// kind of double, and many whose shortest digits lie next to a 15-digit
// rounding boundary.
#pragma once

#include <random>

namespace zorv::test {

// Kinds of test_double, taken in turn.
constexpr int kDoubleKinds = 6;

// One double of the given kind (0 to kDoubleKinds - 1), of either sign; may be
// infinite or NaN (kind 0 is any bit pattern):
// 0 any bit pattern, 1 integers of every size, 2 short decimals, 3 numbers
// around the exponent-form thresholds, 4 15-digit numbers with a tail of 5,
// 4, 6, 50, 49, 51, 499 or 501 and their neighbours, 5 powers of two and a
// few units in the last place around them.
double test_double(std::mt19937_64& rng, int kind);

}  // namespace zorv::test
