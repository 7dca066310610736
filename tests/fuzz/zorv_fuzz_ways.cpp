// libFuzzer harness for the caches: the input is standard input of one whole
// in-process run, made twice, with every cache on and with every cache off.
// The two runs must write the same bytes to both streams, leave the same
// loop file and end with the same status; any difference aborts. Both runs
// take place in the harness's scratch folder (see enter_fuzz_scratch). Endless
// loops end by Escape after many keyboard polls, at the same poll both ways.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "input/byte_source.h"
#include "input/reader.h"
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

struct Outcome {
  std::string out, err, loop_file;
  int status = 0;
  int polls = 0;
};

Outcome run_once(const std::string& bytes, bool caches) {
  ::unlink(zorv::kLoopFileName);
  zorv::test::MemorySink sink;
  zorv::MemorySource input(bytes);
  EscapeLater keyboard;
  FixedClock clock;
  zorv::Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  platform.keyboard = &keyboard;
  platform.clock = &clock;
  platform.caches = caches;
  const char* argv[] = {"zorv"};
  Outcome o;
  o.status = zorv::run_zorv(1, argv, platform);
  o.out = std::move(sink.out);
  o.err = std::move(sink.err);
  o.loop_file = zorv::test::file_text(zorv::kLoopFileName);
  o.polls = keyboard.polls;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  zorv::test::enter_fuzz_scratch();  // where the loop file is made and read back
  Outcome on = run_once(bytes, true);
  Outcome off = run_once(bytes, false);
  zorv::test::leave_fuzz_scratch();
  if (on.out != off.out || on.err != off.err || on.status != off.status ||
      on.loop_file != off.loop_file || on.polls != off.polls) {
    std::fprintf(stderr, "caches on and off differ\n");
    std::abort();
  }
  return 0;
}
