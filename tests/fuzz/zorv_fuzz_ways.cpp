// libFuzzer harness for the caches and native loops: the input is standard
// input of one whole in-process run, made three ways: every cache off, by
// the dispatch of recorded passes, and with recorded passes as machine code.
// The runs must write the same bytes to both streams, leave the same loop
// file, poll as often and end with the same status; any difference aborts.
// The runs take place in the harness's scratch folder (see
// enter_fuzz_scratch). Endless loops end by Escape after many keyboard polls,
// at the same poll every way. An input of odd length is run with its reports
// located and warnings on, so that the lines they name are compared too.
// Where no Escape came, the native way runs once more without a keyboard
// (no head polls, so that outer passes run their inner loops' passes in
// place), and must write the same.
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

constexpr int kPollsBeforeEscape = 2000;

class EscapeLater final : public zorv::Keyboard {
 public:
  int poll_key() override { return ++polls > kPollsBeforeEscape ? 27 : -1; }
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

Outcome run_once(const std::string& bytes, zorv::test::Way way, bool located,
                 bool with_keyboard = true) {
  ::unlink(zorv::kLoopFileName);
  zorv::test::MemorySink sink;
  zorv::MemorySource input(bytes);
  EscapeLater keyboard;
  FixedClock clock;
  zorv::Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input;
  platform.keyboard = with_keyboard ? &keyboard : nullptr;
  platform.clock = &clock;
  platform.caches = way != zorv::test::Way::CachesOff;
  platform.native = way == zorv::test::Way::Native;
  const char* argv[] = {"zorv"};
  Outcome o;
  zorv::RunSettings settings;
  settings.locate = settings.warn = located;
  o.status = zorv::run_zorv(1, argv, platform, settings);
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
  bool located = size % 2 == 1;
  Outcome plain = run_once(bytes, zorv::test::Way::CachesOff, located);
  Outcome dispatch = run_once(bytes, zorv::test::Way::Dispatch, located);
  Outcome native = run_once(bytes, zorv::test::Way::Native, located);
  Outcome quiet;
  bool no_escape = plain.polls <= kPollsBeforeEscape;
  if (no_escape) quiet = run_once(bytes, zorv::test::Way::Native, located, false);
  zorv::test::leave_fuzz_scratch();
  for (const Outcome* o : {&dispatch, &native}) {
    if (o->out != plain.out || o->err != plain.err || o->status != plain.status ||
        o->loop_file != plain.loop_file || o->polls != plain.polls) {
      std::fprintf(stderr, "caches off and %s differ\n", o == &native ? "native" : "dispatch");
      std::abort();
    }
  }
  if (no_escape && (quiet.out != plain.out || quiet.err != plain.err ||
                    quiet.status != plain.status || quiet.loop_file != plain.loop_file)) {
    std::fprintf(stderr, "caches off and native without a keyboard differ\n");
    std::abort();
  }
  return 0;
}
