// Invariant checks: ZORV_ASSERT(condition) stops the process with the file,
// line and condition when the condition is false. The checks are compiled in
// when ZORV_CHECKS is defined (the sanitizer, fuzzing and debug builds) and cost
// nothing otherwise; they guard what the code relies on, never user input.
#pragma once

namespace zorv {

// Writes "file:line: invariant failed: condition" to standard error and aborts.
[[noreturn]] void invariant_failed(const char* condition, const char* file, int line) noexcept;

}  // namespace zorv

#if defined(ZORV_CHECKS)
#define ZORV_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::zorv::invariant_failed(#condition, __FILE__, __LINE__))
#else
// (Named but not evaluated; inside decltype it leaves the coverage report no
// branches that could never run.)
#define ZORV_ASSERT(condition) static_cast<void>(sizeof(decltype(condition)))
#endif
