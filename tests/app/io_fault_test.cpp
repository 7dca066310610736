// Whole runs of the real binary, each with one system call that fails: a
// library preloaded into the run (support/io_fault_shim.c) counts the calls of
// each kind the run makes, and the sweep fails the Nth call of a kind, for
// every N of the run, in every way that call can fail. A run must end with its
// normal output, or with a report and status 255 after a prefix of that
// output; never by a signal or a hang, with its files as they were, and with
// the loop file removed (or left behind after an error). It leaves no name of
// its own in the folder but one whose removal failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/reader.h"
#include "support/expect_end.h"
#include "support/harness.h"
#include "support/sweep.h"

extern char** environ;

namespace zorv {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutSeconds = 10;  // a run still going then has hung

// ----- The runs -----

// One whole run of the binary, as its normal end leaves it.
struct SweepRun {
  const char* name;                          // the test's name
  std::vector<std::string> args;             // the arguments after the program's name
  std::vector<std::string> environment;      // NAME=value settings of the run
  std::string input;                         // standard input
  std::map<std::string, std::string> files;  // the folder's files before the run
  std::string out;                           // what its normal end writes to standard output
  std::string records;                       // the loop file's records at the end of the input
  std::map<std::string, long> at_least;      // calls of a kind the normal run makes at least
};

// A loop on standard input: "@ i<3 {", 17000 tokens "!0" and "i=i+1 i", so
// that the loop file takes two writes and is read back, and positioned, on
// every pass.
std::string long_loop() {
  std::string body;
  for (int k = 0; k < 17000; ++k) body += "!0 ";
  return "@ i<3 {\n" + body + "\ni=i+1\ni\n}\n99\n";
}

std::string records_of(const std::string& tokens) {
  std::istringstream in(tokens);
  std::string records;
  for (std::string token; in >> token;) records += token + "\r\n";
  return records;
}

// A short loop on standard input, across lines, which a loop file records.
const std::string kShortLoop = "!(i=0)\n@ i<4 {\ni=i+1\ni*2\n}\n99\n";
const std::string kShortLoopOut = "1\n2\n2\n4\n3\n6\n4\n8\n99\n";
const std::string kShortLoopRecords = records_of("@ i<4 { i=i+1 i*2 } 99");

// A data file whose loop spans more than the reader's window, so that every
// pass positions the file again, after a default file that defines a macro.
std::string data_with_a_long_loop() {
  return "@ i<3 {\r\ni=i+1\r\n" + std::string(70000, ' ') + "\r\nA~\r\n}\r\n5\r\n";
}

std::string numbers(int count) {
  std::string lines;
  for (int k = 0; k < count; ++k) lines += std::to_string(k * 7) + "\n";
  return lines;
}

const SweepRun kRuns[] = {
    {"LoopOnStandardInputReplayedFromTheLoopFile",
     {},
     {},
     long_loop(),
     {},
     "1\n1\n2\n2\n3\n3\n99\n",
     records_of(long_loop()),
     {{"read", 6},
      {"pwrite", 2},
      {"lseek", 2},
      {"open", 2},
      {"linkat", 1},
      {"flock", 1},
      {"unlink", 1},
      {"close", 1}}},
    {"LoopFileByANameApart",  // where no unnamed file can be made
     {},
     {"ZORV_FAULT_FS=no-tmpfile"},
     kShortLoop,
     {},
     kShortLoopOut,
     kShortLoopRecords,
     {{"open", 3}, {"link", 1}, {"unlink", 2}, {"pwrite", 1}}},
    {"LoopFileWhereNoLinksCanBeMade",
     {},
     {"ZORV_FAULT_FS=no-links"},
     kShortLoop,
     {},
     kShortLoopOut,
     kShortLoopRecords,
     {{"open", 4}, {"linkat", 1}, {"link", 1}, {"unlink", 2}, {"close", 2}}},
    {"LoopFileLeftByAnEarlierRun",
     {},
     {},
     kShortLoop,
     {{kLoopFileName, "old\r\n"}},
     kShortLoopOut,
     kShortLoopRecords,
     {{"open", 3}, {"linkat", 2}, {"flock", 2}, {"unlink", 2}, {"close", 2}}},
    {"DataFileAfterADefaultFile",
     {"d.def", "-x.dat"},
     {},
     "",
     {{"d.def", "#A i*10 #\n7\n"}, {"x.dat", data_with_a_long_loop()}},
     "7\n1\n10\n2\n20\n3\n30\n5\n",
     "",
     {{"open", 2}, {"read", 8}, {"lseek", 3}, {"close", 2}}},
    {"ManyLinesOnStandardInput",  // more than the output buffer holds, several times
     {},
     {},
     numbers(40000),
     {},
     numbers(40000),
     "",
     {{"read", 4}, {"write", 6}}},
};

// ----- The calls -----

// One kind of call, the ways the sweep makes it fail, and the reports a run
// that stops at such a failure may end with (none: it must never stop).
struct CallKind {
  const char* name;                  // as the shim names it
  std::vector<std::string> faults;   // the shim's faults that fit the call
  std::vector<std::string> reports;  // catalogue texts, in UTF-8
  bool missing_files;                // a file named on the command line may be reported missing
};

const CallKind kCalls[] = {
    {"read", {"eio", "eintr", "short"}, {"ファイルが読めません。"}, false},
    {"write", {"eio", "enospc", "eintr", "short", "zero"}, {"標準出力に書き込めません。"}, false},
    {"pwrite",
     {"eio", "enospc", "eintr", "short", "zero"},
     {"テンポラリファイルに書き込めません。"},
     false},
    {"open", {"eio", "eintr"}, {"テンポラリファイルが作成できません。"}, true},
    // An input that cannot be positioned fails its loop.
    {"lseek", {"eio", "eintr"}, {"ループの異常です。"}, false},
    {"close", {"eio", "eintr"}, {}, false},
    {"unlink", {"eio", "eintr"}, {}, false},
    {"link", {"eio", "eintr"}, {}, false},
    {"linkat", {"eio", "eintr"}, {}, false},
    // A loop file that cannot be locked is given up, as one not created.
    {"flock", {"eio", "eintr"}, {"テンポラリファイルが作成できません。"}, false},
};

// ----- One run of the binary -----

// What a finished run left.
struct Outcome {
  int status = -1;                           // exit status; -1: a signal ended it
  int signal = 0;                            // the signal that ended it
  bool hung = false;                         // it was still going after kTimeoutSeconds
  std::string out;                           // standard output
  std::string err;                           // standard error
  std::map<std::string, std::string> files;  // the folder's files after the run
  std::map<std::string, long> counts;        // the shim's count of each kind of call
  std::string fault;                         // the fault made: "KIND N FD PATH", or empty
};

// The environment of a run: this process's, without the settings of zorv and
// the shim, and then `settings`.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("ZORV_", 0) == 0 || entry.rfind("LD_PRELOAD=", 0) == 0 ||
        entry.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  // In a sanitizer build, the shim comes before the sanitizer's runtime in
  // the list of libraries (other builds take no notice of the setting).
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? test::file_text(entry.path().string()) : "<not a file>";
  return files;
}

// Runs the binary in a folder of its own under `place`, holding `run.files`,
// in a session of its own (so without a terminal to poll), with `settings`
// added to the environment, and gives what it left. Nothing here may
// allocate between the fork and the exec: the sweep runs from several threads.
Outcome run_in(const std::string& place, const SweepRun& run,
               const std::vector<std::string>& settings) {
  fs::create_directories(place + "/run");
  for (const auto& [name, bytes] : run.files)
    std::ofstream(place + "/run/" + name, std::ios::binary) << bytes;
  std::ofstream(place + "/in", std::ios::binary) << run.input;
  std::vector<std::string> args = {ZORV_BINARY};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = environment_with(settings);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string folder = place + "/run", in = place + "/in", out = place + "/out",
              err = place + "/err";

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int fds[3] = {::open(in.c_str(), O_RDONLY),
                  ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int fd = 0; fd < 3; ++fd)
      if (fds[fd] < 0 || ::dup2(fds[fd], fd) < 0) ::_exit(126);
    ::close_range(3, ~0u, 0);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  Outcome o;
  if (pid < 0) {
    o.hung = true;  // no process at all: judged as one that never ended
    return o;
  }
  int raw = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  auto pause = std::chrono::microseconds(100);
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      o.hung = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  if (!o.hung && WIFEXITED(raw)) o.status = WEXITSTATUS(raw);
  if (!o.hung && WIFSIGNALED(raw)) o.signal = WTERMSIG(raw);
  o.out = test::file_text(out);
  o.err = test::file_text(err);
  o.files = files_in(folder);
  std::ifstream report(place + "/report");
  for (std::string word; report >> word;) {
    if (word == "fault") {
      std::getline(report, o.fault);
      o.fault = o.fault.substr(1);
    } else {
      report >> o.counts[word];
    }
  }
  return o;
}

// A run through the shim: counting, and failing the call `fault` names
// ("KIND:FAULT:N") unless it is empty.
Outcome run_with_shim(const std::string& place, const SweepRun& run, const std::string& fault) {
  std::vector<std::string> settings = run.environment;
  settings.push_back(std::string("LD_PRELOAD=") + ZORV_FAULT_SHIM);
  settings.push_back("ZORV_FAULT_REPORT=" + place + "/report");
  if (!fault.empty()) settings.push_back("ZORV_FAULT=" + fault);
  // A coverage build writes its counts at the end of every run, through the
  // same calls: they are no part of the run's.
  if (const char* counts = std::getenv("LLVM_PROFILE_FILE"))
    settings.push_back("ZORV_FAULT_UNCOUNTED=" + fs::path(counts).parent_path().string());
  return run_in(place, run, settings);
}

// ----- What a run may end with -----

// The reports a run that stopped at a failure of `call` may end with.
std::vector<std::string> reports_for(const CallKind& call, const SweepRun& run) {
  std::vector<std::string> reports;
  for (const std::string& text : call.reports) reports.push_back(test::fatal_report(text));
  if (call.missing_files)
    for (const std::string& arg : run.args)
      reports.push_back("\r" + (arg[0] == '-' ? arg.substr(1) : arg) +
                        test::sjis(" というファイルはありません。") + "\n");
  return reports;
}

// A long text as a failure shows it: its size and its beginning.
std::string brief(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes " + test::readable(bytes.substr(0, 40));
}

std::string listing(const std::map<std::string, std::string>& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += " " + name + " (" + brief(bytes) + ")";
  return names.empty() ? " nothing" : names;
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return whole.compare(0, part.size(), part) == 0;
}

enum class Ending {
  Normal,    // the normal output and status 0, the folder as the normal run leaves it
  NameLeft,  // the same, but for a name that could not be removed or a file left alone
  Reported,  // a report and status 255 after a prefix of the normal output
  Wrong,     // anything else
};

struct Verdict {
  Ending end;       // how the run ended
  std::string why;  // what is wrong with it, if anything
};

Verdict wrong(std::string why) { return {Ending::Wrong, std::move(why)}; }

// How a run with a fault ended, compared with the normal run.
Verdict judge(const Outcome& o, const Outcome& normal, const SweepRun& run,
              const std::string& fault_name, const std::vector<std::string>& reports) {
  if (o.hung) return wrong("no end within the time allowed");
  if (o.signal) return wrong("ended by signal " + std::to_string(o.signal));
  if (o.fault.empty()) return wrong("the fault was never made");
  std::istringstream made(o.fault);
  std::string kind, path;
  long n = 0;
  int fd = 0;
  made >> kind >> n >> fd >> path;
  bool eio = fault_name == "eio";
  bool on_name = path == kLoopFileName;
  // A name that cannot be removed stays: a name apart of the run's own, or
  // the loop file's name at the end of the input. A file under the name that
  // cannot be looked at or locked is left alone, as one a live run holds.
  bool own_file_stays = eio && kind == "unlink" && on_name;
  bool earlier_file_stays =
      eio && ((kind == "open" && on_name) || kind == "flock" || own_file_stays);

  bool name_left = false;
  for (const auto& [name, bytes] : o.files) {
    if (name == kLoopFileName) continue;
    auto given = run.files.find(name);
    if (given == run.files.end() && !(eio && kind == "unlink" && path == name))
      return wrong("left " + name + " in the folder");
    name_left = name_left || given == run.files.end();
    if (given != run.files.end() && given->second != bytes) return wrong("changed " + name);
  }
  for (const auto& [name, bytes] : run.files)
    if (name != kLoopFileName && !o.files.count(name)) return wrong("removed " + name);
  auto loop = o.files.find(kLoopFileName);
  auto earlier = run.files.find(kLoopFileName);
  bool loop_absent = loop == o.files.end();
  bool loop_earlier = !loop_absent && earlier != run.files.end() && loop->second == earlier->second;
  bool loop_own = !loop_absent && !run.records.empty() && is_prefix(loop->second, run.records);

  if (o.status == 0) {
    if (o.out != normal.out) return wrong("status 0, other standard output");
    // Standard error takes no report of its own failures.
    bool err_lost = kind == "write" && fd == 2 && fault_name != "eintr" && fault_name != "short";
    if (!err_lost && o.err != normal.err)
      return wrong("status 0, other standard error: " + test::readable(o.err));
    if (!loop_absent && !(loop_earlier && earlier_file_stays) && !(loop_own && own_file_stays))
      return wrong("status 0, the loop file left behind: " + brief(loop->second));
    return {name_left || !loop_absent ? Ending::NameLeft : Ending::Normal, ""};
  }
  // An interrupted call and a short count are taken again.
  if (fault_name == "eintr" || fault_name == "short")
    return wrong("status " + std::to_string(o.status) + ", report " +
                 test::readable(test::after_banner(o.err)));
  if (o.status != 255)
    return wrong("status " + std::to_string(o.status) + ": " + test::readable(o.err));
  // The progress texts of the normal run, as far as it came, then the report.
  std::string body = test::after_banner(o.err);
  bool known = false;
  for (const std::string& report : reports)
    known = known || (body.size() >= report.size() && body.ends_with(report) &&
                      is_prefix(body.substr(0, body.size() - report.size()),
                                test::after_banner(normal.err)));
  if (!known) return wrong("status 255, report " + test::readable(body));
  if (!is_prefix(o.out, normal.out)) return wrong("standard output is no prefix of the normal one");
  if (!loop_absent && !loop_earlier && !loop_own)
    return wrong("the loop file holds " + brief(loop->second));
  return {Ending::Reported, ""};
}

// ----- The sweep -----

void PrintTo(const SweepRun& run, std::ostream* os) { *os << run.name; }

class IoFaultSweep : public ::testing::TestWithParam<SweepRun> {};

TEST_P(IoFaultSweep, EveryCallOfTheRunFailsInTurn) {
  const SweepRun& run = GetParam();
  test::ScopedWorkDir dir;
  const std::string root = dir.path();

  // Without the shim, and through it without a fault: the same normal end.
  Outcome plain = run_in(root + "/plain", run, run.environment);
  ASSERT_EQ(plain.status, 0) << test::readable(plain.err);
  ASSERT_TRUE(plain.out == run.out) << "standard output " << brief(plain.out);
  Outcome normal = run_with_shim(root + "/counted", run, "");
  ASSERT_EQ(normal.status, 0) << test::readable(normal.err);
  ASSERT_TRUE(normal.out == plain.out) << "standard output " << brief(normal.out);
  ASSERT_EQ(normal.err, plain.err);
  for (const Outcome* o : {&plain, &normal}) {
    std::map<std::string, std::string> expected = run.files;
    expected.erase(kLoopFileName);  // replaced, then removed at the end of the input
    EXPECT_TRUE(o->files == expected) << "the folder holds" << listing(o->files);
  }
  // The program's calls go through the shim.
  for (const auto& [kind, least] : run.at_least) EXPECT_GE(normal.counts[kind], least) << kind;

  struct Job {
    const CallKind* call;
    std::string fault;  // eio, eintr, ...
    long n;             // the call that fails
  };
  std::vector<Job> jobs;
  for (const CallKind& call : kCalls)
    for (const std::string& fault : call.faults)
      for (long n = 1; n <= normal.counts[call.name]; ++n) jobs.push_back({&call, fault, n});

  std::map<std::string, std::vector<std::string>> reports;
  for (const CallKind& call : kCalls) reports[call.name] = reports_for(call, run);
  struct Tally {
    int runs = 0, normal = 0, name_left = 0, reported = 0;
  };
  std::map<std::string, Tally> tallies;  // by "KIND FAULT"
  std::vector<std::string> failures;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t j; (j = next++) < jobs.size();) {
      const Job& job = jobs[j];
      std::string setting =
          std::string(job.call->name) + ":" + job.fault + ":" + std::to_string(job.n);
      std::string place = root + "/" + std::to_string(j);
      Outcome o = run_with_shim(place, run, setting);
      Verdict v = judge(o, normal, run, job.fault, reports[job.call->name]);
      std::error_code ignored;
      fs::remove_all(place, ignored);
      std::lock_guard<std::mutex> hold(lock);
      Tally& t = tallies[std::string(job.call->name) + " " + job.fault];
      ++t.runs;
      t.normal += v.end == Ending::Normal || v.end == Ending::NameLeft;
      t.name_left += v.end == Ending::NameLeft;
      t.reported += v.end == Ending::Reported;
      if (v.end == Ending::Wrong) failures.push_back(setting + " (" + o.fault + "): " + v.why);
    }
  };
  unsigned threads = std::max(1u, std::min(3u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned k = 0; k < threads; ++k) pool.emplace_back(work);
  for (std::thread& t : pool) t.join();

  std::string summary;
  for (const auto& [name, t] : tallies)
    summary += "  " + name + ": " + std::to_string(t.runs) + " runs, " + std::to_string(t.normal) +
               " normal" +
               (t.name_left ? " (" + std::to_string(t.name_left) + " with a name left)" : "") +
               ", " + std::to_string(t.reported) + " reported\n";
  std::printf("%s: %zu runs\n%s", run.name, jobs.size(), summary.c_str());
  std::sort(failures.begin(), failures.end());
  std::string listed;
  for (std::size_t k = 0; k < failures.size() && k < 40; ++k) listed += "\n  " + failures[k];
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << jobs.size()
                                << " runs ended wrong:" << listed;
}

// The programs of the sweep, run in-process with every allocation failing
// in turn: each ends normally (a cache done without) or with a memory report,
// its output a prefix of the normal one. (The settings of a file system
// without unnamed files or links are the shim's, and have no run here.)
TEST(IoFault, TheSweepProgramsWithEveryAllocationFailing) {
  for (const SweepRun& run : kRuns) {
    if (!run.environment.empty()) continue;
    auto once = [&run](long fail_at) {
      test::RunOptions options;
      options.fail_allocation = fail_at;
      return test::run_case(run.args, run.input, run.files, options);
    };
    test::RunResult normal = once(-1);
    ASSERT_EQ(normal.out, run.out) << run.name;
    test::SweepTally t = test::expect_every_allocation_failing(run.name, once, normal);
    std::printf("%s: %ld runs with an allocation failing (%ld done without, %ld reported)\n",
                run.name, t.runs, t.unharmed, t.reported);
  }
}

const SweepRun& run_named(const std::string& name) {
  for (const SweepRun& run : kRuns)
    if (name == run.name) return run;
  throw std::invalid_argument("no run " + name);
}

// ----- Errors that once ended wrong -----

// Single faults that once ended a run wrong, each with the whole end it must
// have: status, standard output and standard error, and the folder holding
// just the files it began with.
TEST(IoFault, FaultsThatOnceEndedWrong) {
  const std::string lost = test::fatal_report("標準出力に書き込めません。");
  const std::string progress =
      test::sjis("デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r");
  const std::string apart = std::string(kLoopFileName) + ".*";  // a name apart, of any run
  struct Row {
    const char* name;
    const char* run;    // the run of the sweep's table
    const char* fault;  // as ZORV_FAULT gives it
    std::string on;     // the failed call's path, or descriptor ("NAME.*": a name NAME.<any>)
    int status;
    std::string out, err_body;
  } rows[] = {
      // A write that takes nothing is a failure, not taken again for ever.
      {"a standard output that takes nothing", "ManyLinesOnStandardInput", "write:zero:2", "1", 255,
       "", lost},
      {"a standard error that takes nothing", "ManyLinesOnStandardInput", "write:zero:1", "2", 0,
       numbers(40000), "<no banner>"},
      // An interrupted positioning is made again, and the loop goes on.
      {"an interrupted positioning of the data file", "DataFileAfterADefaultFile", "lseek:eintr:1",
       "3", 0, run_named("DataFileAfterADefaultFile").out, progress},
      {"an interrupted positioning of the loop file", "LoopOnStandardInputReplayedFromTheLoopFile",
       "lseek:eintr:1", "3", 0, run_named("LoopOnStandardInputReplayedFromTheLoopFile").out, "\r"},
      // An interrupted open is made again: the file is not reported missing.
      {"an interrupted open of the data file", "DataFileAfterADefaultFile", "open:eintr:1", "x.dat",
       0, run_named("DataFileAfterADefaultFile").out, progress},
      {"an interrupted open of the default file", "DataFileAfterADefaultFile", "open:eintr:2",
       "d.def", 0, run_named("DataFileAfterADefaultFile").out, progress},
      // An interrupted removal is made again: no loop file, nor a name
      // apart, is left behind.
      {"an interrupted removal of the loop file at the end",
       "LoopOnStandardInputReplayedFromTheLoopFile", "unlink:eintr:1", kLoopFileName, 0,
       run_named("LoopOnStandardInputReplayedFromTheLoopFile").out, "\r"},
      {"an interrupted removal of a name apart", "LoopFileByANameApart", "unlink:eintr:1", apart, 0,
       kShortLoopOut, "\r"},
      // An interrupted open or lock of a loop file to be made is made again.
      {"an interrupted open of a name apart", "LoopFileByANameApart", "open:eintr:3", apart, 0,
       kShortLoopOut, "\r"},
      {"an interrupted lock of a name apart", "LoopFileByANameApart", "flock:eintr:1", "3", 0,
       kShortLoopOut, "\r"},
      {"an interrupted open of the name, without links", "LoopFileWhereNoLinksCanBeMade",
       "open:eintr:5", kLoopFileName, 0, kShortLoopOut, "\r"},
      {"an interrupted lock of the name, without links", "LoopFileWhereNoLinksCanBeMade",
       "flock:eintr:3", "3", 0, kShortLoopOut, "\r"},
      // An interrupted look at a file left by an earlier run is made again:
      // the file is not taken for a live run's and left.
      {"an interrupted open of an earlier run's file", "LoopFileLeftByAnEarlierRun", "open:eintr:3",
       kLoopFileName, 0, kShortLoopOut, "\r"},
      {"an interrupted lock of an earlier run's file", "LoopFileLeftByAnEarlierRun",
       "flock:eintr:2", "4", 0, kShortLoopOut, "\r"},
  };
  test::ScopedWorkDir dir;
  int k = 0;
  for (const Row& row : rows) {
    const SweepRun& run = run_named(row.run);
    Outcome o = run_with_shim(dir.path() + "/" + std::to_string(k++), run, row.fault);
    std::istringstream made(o.fault);
    std::string kind, n, fd, path;
    made >> kind >> n >> fd >> path;
    std::string on = path == "-" ? fd : path;
    bool any = row.on.ends_with(".*");
    EXPECT_TRUE(any ? on.rfind(row.on.substr(0, row.on.size() - 1), 0) == 0 : on == row.on)
        << row.name << ": the fault was made on " << on;
    EXPECT_FALSE(o.hung) << row.name;
    EXPECT_EQ(o.signal, 0) << row.name;
    EXPECT_EQ(o.status, row.status) << row.name;
    EXPECT_TRUE(o.out == row.out) << row.name << ": standard output " << brief(o.out);
    EXPECT_EQ(test::after_banner(o.err), row.err_body) << row.name;
    std::map<std::string, std::string> files = run.files;
    files.erase(kLoopFileName);
    EXPECT_TRUE(o.files == files) << row.name << ": the folder holds " << listing(o.files);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, IoFaultSweep, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<SweepRun>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace zorv
