/*
 * Runs zorv inside the test process on in-memory streams, a fixed clock and scripted keys.
 * run_case goes through run_zorv as a whole run does, while allocations_of_run and TestState build
 * a CalcState themselves and step it with next_result or leave that to the test. Each of these
 * works in a temporary folder that becomes the working directory, which belongs to the whole
 * process, so two of them must not overlap on different threads. Fuzz runs share one scratch
 * folder instead, entered and left through descriptors. Folders are removed by destructors and
 * exit handlers.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "app/entry.h"
#include "driver/pipeline.h"

namespace zorv::test {
namespace {

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// With ZORV_SEED_DIR set, every input of a whole run is kept there as one
// file named by its hash: the fuzz harness starts from these.
void keep_as_seed(const std::string& bytes) {
  static const char* dir = std::getenv("ZORV_SEED_DIR");
  if (!dir || bytes.empty()) return;
  // Equal inputs hash to the same name, so a repeated input rewrites its one file instead of
  // adding another.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  char name[24];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  std::ofstream(std::filesystem::path(dir) / name, std::ios::binary) << bytes;
}

}  // namespace

const std::string kBannerPrefix = "\nzorv.exe\n";

// Looks only at the front key, so keys must be in order of poll number. A key whose number has
// passed waits for the next poll: with two keys set for poll 2, poll 2 gives the first and poll 3
// the second. -1 means no key.
int ScriptedKeyboard::poll_key() {
  int n = polls++;
  if (!keys.empty() && keys.front().first <= n) {
    int key = keys.front().second;
    keys.pop_front();
    return key;
  }
  return -1;
}

std::string after_banner(const std::string& err) {
  // rfind from position 0 can match only at the start, so a banner later in the text does not
  // count.
  if (err.rfind(kBannerPrefix, 0) != 0) return "<no banner>";
  // The banner runs to the first blank line after the prefix; what follows that line is the body.
  auto end = err.find("\n\n", kBannerPrefix.size());
  return end == std::string::npos ? "<no banner>" : err.substr(end + 2);
}

RunResult run_case(const std::vector<std::string>& args, const std::string& input,
                   const std::map<std::string, std::string>& files, const RunOptions& options) {
  // Seeds are kept before the working directory changes, so a relative ZORV_SEED_DIR is taken from
  // the caller's folder.
  keep_as_seed(input);
  for (const auto& [name, bytes] : files) keep_as_seed(bytes);
  ScopedWorkDir dir;
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // run starts.
  for (const auto& [name, bytes] : files) std::ofstream(name, std::ios::binary) << bytes;

  MemorySink sink;
  MemorySource in(input);
  ScriptedKeyboard keyboard;
  keyboard.keys = options.keys;
  FixedClock clock(options.seconds);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &in;
  platform.keyboard = options.keyboard ? &keyboard : nullptr;
  platform.clock = &clock;
  platform.fail_allocation = options.fail_allocation;
  platform.caches = options.caches;
  platform.native = options.native;
  RunResult r;
  platform.allocations = &r.allocations;
  platform.native_runs = &r.native_runs;

  std::vector<const char*> argv{"zorv"};
  // The pointers refer to the strings in args, which outlive the call.
  for (const auto& a : args) argv.push_back(a.c_str());
  r.status = run_zorv(static_cast<int>(argv.size()), argv.data(), platform, options.settings);
  r.out = sink.out;
  r.err = sink.err;
  r.err_body = after_banner(r.err);
  r.polls = keyboard.polls;
  // Must come before dir is destroyed, which deletes these files. Input files that are still there
  // are listed too.
  for (const auto& entry : std::filesystem::directory_iterator("."))
    r.files_after[entry.path().filename().string()] = read_file(entry.path());
  return r;
}

long allocations_of_run(const std::string& input, bool caches) {
  ScopedWorkDir dir;
  NullSink sink;
  MemorySource in(input);
  FixedClock clock(12345);
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &in;
  platform.clock = &clock;
  platform.caches = caches;
  // Stands outside the try block so that the count can still be read after a FatalExit.
  auto st = std::make_unique<CalcState>();
  char result[100 + 2] = {};
  try {
    build_state(*st, platform, nullptr, nullptr, false, 0);
    for (next_result(*st, result); !st->finished; next_result(*st, result)) {
    }
  } catch (const FatalExit&) {
  }
  return st->gate.next;
}

TestState::TestState(std::string standard_input, std::int64_t seconds)
    : input_(std::move(standard_input)), clock_(seconds), state_(std::make_unique<CalcState>()) {
  // The sink, input and clock are members declared before state_, so they are destroyed after it.
  Platform platform;
  platform.sink = &sink;
  platform.standard_input = &input_;
  platform.clock = &clock_;
  build_state(*state_, platform, nullptr, nullptr, false, 0);
}

namespace {

// The folder of this process's work directories, made beneath the system's
// temporary folder at the first of them and removed at exit: processes that
// run side by side make and remove their many work directories each in a
// folder of its own, not all in the temporary folder itself.
std::string work_root_path;
pid_t work_root_owner = 0;

void remove_work_root() {
  // A forked child that exits leaves the folder to the process that made it.
  if (::getpid() != work_root_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(work_root_path, ignored);
}

const std::string& work_root() {
  if (work_root_path.empty()) {
    std::string templ = (std::filesystem::temp_directory_path() / "zorv-tests-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ then holds the real path.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    work_root_path = templ;
    work_root_owner = ::getpid();
    std::atexit(remove_work_root);
  }
  return work_root_path;
}

}  // namespace

ScopedWorkDir::ScopedWorkDir() {
  namespace fs = std::filesystem;
  std::string templ = (fs::path(work_root()) / "zorv-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  // Saved before the change, so nested work directories step back one at a time and must end in
  // reverse order.
  previous_ = fs::current_path().string();
  fs::current_path(dir_);
}

ScopedWorkDir::~ScopedWorkDir() {
  namespace fs = std::filesystem;
  // Leaves the folder before deleting it.
  fs::current_path(previous_);
  fs::remove_all(dir_);
}

namespace {

constexpr std::string_view kScratchPrefix = "zorv-fuzz-";
std::string scratch;  // the process's scratch folder, removed at exit

void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}

// Removes the scratch folders of harness processes that no longer run.
void remove_stale_scratch(const std::filesystem::path& temp) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    // strtol stops at the dash after the number: "zorv-fuzz-1234-AbCdEf" gives 1234. A name
    // without digits gives 0 and is skipped.
    long pid = std::strtol(name.c_str() + kScratchPrefix.size(), nullptr, 10);
    // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; a refusal with
    // EPERM means it runs under another user, and its folder stays.
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      std::filesystem::remove_all(entry.path(), ignored);
  }
}

// Descriptors of the scratch folder and of the folder the fuzzer runs in.
struct Folders {
  int scratch_fd = -1;
  int home_fd = -1;
};

const Folders& folders() {
  static const Folders f = [] {
    auto temp = std::filesystem::temp_directory_path();
    remove_stale_scratch(temp);
    std::string templ =
        (temp / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) std::abort();
    scratch = templ;
    std::atexit(remove_scratch);
    Folders made;
    made.scratch_fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Opened at the first use, while the fuzzer's own folder is still the working directory;
    // enter_fuzz_scratch gets the descriptors before it moves.
    made.home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made.scratch_fd < 0 || made.home_fd < 0) std::abort();
    return made;
  }();
  return f;
}

}  // namespace

void enter_fuzz_scratch() {
  if (::fchdir(folders().scratch_fd) != 0) std::abort();
}

void leave_fuzz_scratch() {
  if (::fchdir(folders().home_fd) != 0) std::abort();
}

int exit_status_in_child(const std::function<int()>& body) {
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = ::fork();
  // The child's exit runs the inherited exit handlers as well, which is why remove_work_root
  // compares process ids. Only the low eight bits of the result reach the parent: 256 arrives as
  // 0, -1 as 255.
  if (pid == 0) std::exit(body());
  int raw = 0;
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
  return WEXITSTATUS(raw);
}

std::string file_text(const std::string& path) {
  // symlink_status does not follow links, so a dangling link counts as present and reads as empty.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return "<absent>";
  return read_file(path);
}

namespace {

std::string convert(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no converter");
  std::string out(text.size() * 2 + 4, '\0');
  char* src = const_cast<char*>(text.data());
  std::size_t src_left = text.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  // Closed before the result is checked, so the throw below does not leak the converter.
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible: " + text);
  // Cuts off the unused room: "abc" gets 10 bytes, 7 are left over, and 3 remain.
  out.resize(out.size() - dst_left);
  return out;
}

}  // namespace

std::string sjis(const std::string& utf8) { return convert("CP932", "UTF-8", utf8); }

std::string from_sjis(const std::string& bytes) { return convert("UTF-8", "CP932", bytes); }

std::string lines_of(CalcState& st) {
  char result[64] = {};  // next_result takes at least 24 bytes
  std::string lines;
  // lines is captured by reference, so results gathered before a fatal end are kept: 1 and 2
  // followed by a report give "1 2 | " and the report.
  Ending end = catch_end([&] {
    for (next_result(st, result); !st.finished; next_result(st, result))
      lines += std::string(result) + " ";
  });
  if (end.ended) lines += "| " + from_sjis(end.report);
  return lines;
}

}  // namespace zorv::test
