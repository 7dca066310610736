// The dice of the tests' program generators: a seeded generator and the
// few draws they make of it, the same sequence on every machine for a seed.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace zorv::test {

class Dice {
 public:
  explicit Dice(unsigned seed) : rng_(seed) {}
  // A whole number from low to high, both included.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  // True with probability p.
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  // One of the values, each as likely.
  template <typename T>
  const T& one_of(const std::vector<T>& v) {
    return v[static_cast<std::size_t>(pick(0, static_cast<int>(v.size()) - 1))];
  }
  // One of the letters of `set`.
  char letter(const char* set) {
    return set[pick(0, static_cast<int>(std::char_traits<char>::length(set)) - 1)];
  }

 private:
  std::mt19937 rng_;
};

}  // namespace zorv::test
