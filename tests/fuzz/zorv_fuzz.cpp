// libFuzzer harness: the input is standard input of one whole in-process run.
// Runs take place in one scratch folder of the harness's own (where a loop
// file may be made), entered for each run and left after it, so that the
// fuzzer's relative paths keep their meaning. The folder, named after the
// process, goes at exit; one left by a process that was killed (a crash, a
// timeout) goes when the next harness starts. Every
// loop passes its "@", so a keyboard that presses Escape after many polls
// ends endless loops. Any ending is fine; a crash, a sanitizer report or a
// hang is not.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

constexpr std::string_view kPrefix = "zorv-fuzz-";

// Removes the scratch folders of harness processes that no longer run.
void remove_stale_scratch(const std::filesystem::path& temp) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ignored);
  }
}

Folders open_folders() {
  auto temp = std::filesystem::temp_directory_path();
  remove_stale_scratch(temp);
  std::string templ =
      (temp / (std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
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
