// The proof that the machine code of each kind of pass operation ran: in
// checked builds the native code counts the operations it runs by kind
// (loop/pass.h), and a test that is to cover them all looks at the counts.
#pragma once

#include <gtest/gtest.h>

#include "loop/native.h"
#include "loop/pass.h"

namespace zorv::test {

// Every kind that the machine code has ran as machine code in this process.
inline void expect_every_native_kind_ran() {
#if defined(ZORV_CHECKS)
  if (!native_loops_built()) return;
  for (int k = 0; k < kPassOpKinds; ++k)
    if (kPassOpFacts[k].native) {
      EXPECT_GT(native_op_runs[k], 0u) << kPassOpFacts[k].name << " never ran natively";
    }
#endif
}

}  // namespace zorv::test
