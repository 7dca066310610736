// libFuzzer harness: the input is standard input of one whole in-process run,
// in the harness's scratch folder (where a loop file may be made; see
// enter_fuzz_scratch). Every loop passes its "@", so a keyboard that presses
// Escape after many polls ends endless loops. Any ending is fine; a crash, a
// sanitizer report or a hang is not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/entry.h"
#include "input/byte_source.h"
#include "state/platform.h"
#include "support/harness.h"

namespace {

class EscapeLater final : public zorv::Keyboard {
 public:
  int poll_key() override { return ++polls > 2000 ? 27 : -1; }
  int polls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorv::test::NullSink sink;
  zorv::MemorySource input(std::string(reinterpret_cast<const char*>(data), size));
  EscapeLater keyboard;
  zorv::test::FixedClock clock(4242);
  zorv::Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  platform.keyboard = &keyboard;
  platform.clock = &clock;
  const char* argv[] = {"zorv"};
  zorv::test::enter_fuzz_scratch();
  zorv::run_zorv(1, argv, platform);
  zorv::test::leave_fuzz_scratch();
  return 0;
}
