// libFuzzer harness: the input is standard input of one whole in-process run.
// Runs take place in one scratch folder of the harness's own (where a loop
// file may be made), entered for each run and left after it, so that the
// fuzzer's relative paths keep their meaning; the folder goes at exit. Every
// loop passes its "@", so a keyboard that presses Escape after many polls
// ends endless loops. Any ending is fine; a crash, a sanitizer report or a
// hang is not.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

std::string scratch;  // the scratch folder, removed at exit

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// Descriptors of the scratch folder and of the fuzzer's own folder.
struct Folders {
  int scratch_fd = -1;
  int home_fd = -1;
};

Folders open_folders() {
  std::string templ = (std::filesystem::temp_directory_path() / "zorv-fuzz-XXXXXX").string();
  Folders f;
  if (!mkdtemp(templ.data())) std::abort();
  scratch = templ;
  std::atexit(remove_scratch);
  f.scratch_fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  f.home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.scratch_fd < 0 || f.home_fd < 0) std::abort();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders = open_folders();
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
  if (::fchdir(folders.scratch_fd) != 0) std::abort();
  zorv::run_zorv(1, argv, platform);
  if (::fchdir(folders.home_fd) != 0) std::abort();
  return 0;
}
