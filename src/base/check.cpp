/*
 * Reports the failed condition on standard error, then aborts, so control never returns.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace zorv {

void invariant_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: invariant failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace zorv
