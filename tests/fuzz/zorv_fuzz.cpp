// libFuzzer harness: the input is standard input of one whole in-process run,
// in a scratch directory (where a loop file may be made). Every loop passes
// its "@", so a keyboard that presses Escape after many polls ends endless
// loops. Any ending is fine; a crash, a sanitizer report or a hang is not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/byte_source.h"
#include "app/entry.h"
#include "state/platform.h"
#include "support/harness.h"

namespace {

class EscapeLater final : public zorv::Keyboard {
 public:
  int poll_key() override { return ++polls > 2000 ? 27 : -1; }
  int polls = 0;
};

class FixedClock final : public zorv::Clock {
 public:
  std::int64_t seconds_now() override { return 4242; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool in_scratch = [] {
    char templ[] = "/tmp/zorv-fuzz-XXXXXX";
    return mkdtemp(templ) && chdir(templ) == 0;
  }();
  if (!in_scratch) std::abort();
  zorv::test::NullSink sink;
  zorv::MemorySource input(std::string(reinterpret_cast<const char*>(data), size));
  EscapeLater keyboard;
  zorv::Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  platform.keyboard = &keyboard;
  FixedClock clock;
  platform.clock = &clock;
  const char* argv[] = {"zorv"};
  zorv::run_zorv(1, argv, platform);
  return 0;
}
