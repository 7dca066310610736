// The real binary as a process: banner, exit statuses, files, arguments,
// the order of result lines and reports on shared and separate streams, and
// the process's limits: unwritable or closed output, a file size limit, a
// broken pipe and an address space too small to run in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "input/reader.h"
#include "support/expect_end.h"
#include "support/harness.h"

namespace zorv {
namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the binary through the shell in a fresh directory; `redirect` is what
// follows the command ("> out 2> err" unless given).
// `environment` comes before the command ("NAME=value ...", or a ulimit and ";").
// Gives what the files out and err hold, and the exit status (-1: a signal).
test::RunResult run_binary(const std::string& args, const std::string& input,
                           const std::map<std::string, std::string>& files = {},
                           const std::string& redirect = "> out 2> err",
                           const std::string& environment = "") {
  test::ScopedWorkDir dir;
  for (const auto& [name, bytes] : files) write_file(name, bytes);
  write_file("in", input);
  std::string command =
      environment + " '" + ZORV_BINARY + "' " + args + " < in " + redirect;
  int raw = std::system(command.c_str());
  test::RunResult r;
  r.out = test::file_text("out");
  r.err = test::file_text("err");
  r.err_body = test::after_banner(r.err);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(Process, StatusesAndStreams) {
  struct Row {
    std::string name, args, input;
    std::map<std::string, std::string> files;
    std::string out, err;
    int status;
  } rows[] = {
      {"a normal end", "", "1 2", {}, "1\n2\n", "\r", 0},
      {"a fatal end", "", "5 }\n", {}, "5\n", "\r}の数が多すぎます。\n", 255},
      {"a missing data file", "-nothing.txt", "", {}, "", "\rnothing.txt というファイルはありません。\n", 255},
      {"a floating-point trap", "", "1 1/0\n", {}, "1\n",
       "Floating point error: Divide by 0.\nAbnormal program termination\r\n", 3},
      {"a token of 101 bytes", "", std::string(101, '1'), {}, "", "", 255},
      {"default and data file", "d.def -x.dat", "9\n", {{"d.def", "1\n"}, {"x.dat", "2\n"}},
       "1\n2\n", "デフォルトファイルの読み込み中\n\rデータファイルの読み込み中\n\r", 0},
  };
  for (const Row& row : rows) {
    test::RunResult r = run_binary(row.args, row.input, row.files);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_TRUE(test::ended_with(r, row.status, test::sjis(row.err))) << row.name;
  }
}

// The process reads its two settings from the environment.
TEST(Process, EnvironmentSettingsAndHelp) {
  struct Row {
    std::string name, environment, args, input, out, err;  // err after the banner, as written
    int status;
  } rows[] = {
      {"utf-8 messages", "ZORV_MESSAGES=utf-8", "", "5 }\n", "5\n", "\r}の数が多すぎます。\n", 255},
      {"utf-8 in any case and spelling", "ZORV_MESSAGES=UTF8", "", "5 }\n", "5\n",
       "\r}の数が多すぎます。\n", 255},
      {"shift_jis", "ZORV_MESSAGES=SJIS", "", "5 }\n", "5\n",
       test::sjis("\r}の数が多すぎます。\n"), 255},
      {"another value is ignored", "ZORV_MESSAGES=latin1", "", "5 }\n", "5\n",
       test::sjis("\r}の数が多すぎます。\n"), 255},
      // Into a file, the location without the progress counter.
      {"the line of an error", "ZORV_MESSAGES=utf-8 ZORV_LINES=1", "-x.dat", "", "5\n",
       "\r}の数が多すぎます。\nデータファイル x.dat の 1 行目です\nトークン「}」です\n", 255},
      {"the options win over the variables", "ZORV_MESSAGES=utf-8",
       "--messages=shift_jis --lines -x.dat", "", "5\n",
       test::sjis("\r}の数が多すぎます。\nデータファイル x.dat の 1 行目です\nトークン「}」です\n"),
       255},
      {"an option after a file names a data file", "ZORV_MESSAGES=utf-8", "-x.dat --lines", "",
       "", "\r-lines というファイルはありません。\n", 255},
      {"loops without machine code", "ZORV_NATIVE=0", "", "@_(i<3000)_{_!(i=i+1)_}\ni\n",
       "3000\n", "\r", 0},
      {"loops with it", "ZORV_NATIVE=1", "", "@_(i<3000)_{_!(i=i+1)_}\ni\n", "3000\n", "\r", 0},
  };
  for (const Row& row : rows) {
    test::RunResult r = run_binary(row.args, row.input, {{"x.dat", "5 }\n"}}, "> out 2> err",
                                   "env -u ZORV_MESSAGES -u ZORV_LINES -u ZORV_WARN -u ZORV_NATIVE " +
                                       row.environment);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_TRUE(test::ended_with(r, row.status, row.err)) << row.name;
  }
  test::RunResult help = run_binary("--help", "");
  EXPECT_EQ(help.out.rfind("Usage: zorv", 0), 0u);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
}

TEST(Process, ResultLinesPrecedeTheReportOnOneStream) {
  test::RunResult r = run_binary("", "1 2 3 }\n", {}, "> out 2>&1");
  std::string body = test::after_banner(r.out);
  EXPECT_EQ(body, "1\n2\n3\n" + test::sjis("\r}の数が多すぎます。\n"));
  EXPECT_EQ(r.status, 255);
}

TEST(Process, LargeOutputThroughAPipeArrivesWhole) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += std::to_string(i) + "\n";
  test::RunResult r = run_binary("", input, {}, "2> err | cat > out");
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err_body, "\r");
}

const std::string kOutputLost = "\r標準出力に書き込めません。\n";

// Goes before a limit: a coverage build's counts cannot be written under it.
const std::string kNoCounts = "export LLVM_PROFILE_FILE=/dev/null; ";

TEST(Process, OutputThatCannotBeWrittenIsReported) {
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += std::to_string(i) + "\n";
  // The run stops at the first write that fails; one found only at the end
  // follows the "\r" that the end of the input writes.
  const std::string at_end = "\r" + kOutputLost;
  struct Row {
    std::string name, input, redirect, err;
    int status;
  } rows[] = {
      {"a full device", "1\n2\n", "> /dev/full 2> err", at_end, 255},
      {"a full device, more than a buffer", lines, "> /dev/full 2> err", kOutputLost, 255},
      {"a closed standard output", "1 2 3\n", ">&- 2> err", at_end, 255},
      // The loop file must not take the closed output's number: the result
      // lines would be written where the replay reads them.
      {"a closed standard output and a loop", "@ i<3 {\ni=i+1\n}\n", ">&- 2> err", at_end, 255},
      {"a fatal end after lost output", "1 2 }\n", ">&- 2> err", kOutputLost, 255},
      {"a trap after lost output", "1 2 1/0\n", ">&- 2> err", kOutputLost, 255},
      {"nothing to write, nothing lost", "", ">&- 2> err", "\r", 0},
  };
  test::RunResult help = run_binary("--help", "", {}, "> /dev/full 2> err");
  EXPECT_EQ(help.err, test::sjis(kOutputLost));  // no banner before --help
  EXPECT_EQ(help.status, 255);
  for (const Row& row : rows) {
    test::RunResult r = run_binary("", row.input, {}, row.redirect);
    EXPECT_TRUE(test::ended_with(r, row.status, test::sjis(row.err))) << row.name;
  }
}

// A data file that is a pipe cannot be positioned: a loop longer than the
// bytes the reader holds cannot go back to its head.
TEST(Process, LoopInAPipeNamedAsTheDataFile) {
  test::ScopedWorkDir dir;
  write_file("in", "@ i<2 {\ni=i+1\n" + std::string(70000, ' ') + "\n}\n");
  std::string command =
      std::string("cat in | '") + ZORV_BINARY + "' -/dev/stdin > out 2> err; echo $? > status";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::file_text("out"), "1\n");
  EXPECT_EQ(test::after_banner(test::file_text("err")), test::sjis("\rループの異常です。\n"));
  EXPECT_EQ(test::file_text("status"), "255\n");
}

// A closed standard input is empty; a closed standard error loses the
// reports, never the loop file's records (which would take its number).
TEST(Process, ClosedStandardInputAndError) {
  test::RunResult r = run_binary("", "5\n", {}, "<&- > out 2> err");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  r = run_binary("", "@ i<2 {\ni=i+1\n[log]0\n}\n", {}, "> out 2>&-");
  EXPECT_EQ(r.out, "1\n-1.79769313486232e+308\n2\n-1.79769313486232e+308\n");
  EXPECT_EQ(r.status, 0);
}

// Runs in one folder at once never take each other's loop file: each of 20
// runs with loops on standard input, started together, gives what it gives
// alone, and none leaves a file behind. (Each once took the name the others
// were creating and removing, and some ended with "テンポラリファイルが作成できません。".)
TEST(Process, ConcurrentRunsInOneFolderKeepTheirLoopFiles) {
  constexpr int kRuns = 20;
  constexpr int kRounds = 5;
  std::vector<std::string> inputs;
  std::vector<test::RunResult> alone;
  std::string script;
  for (int k = 0; k < kRuns; ++k) {
    std::string n = std::to_string(k);
    inputs.push_back("!(i=0)\n@ i<" + std::to_string(200 + k) + " {\n!(i=i+1)\n}\ni\n" +
                     "@ j<3 {\n!(j=j+1)\n}\nj+" + n + "\n");
    alone.push_back(run_binary("", inputs.back()));
    ASSERT_EQ(alone.back().status, 0) << alone.back().err_body;
    script += "( '" + std::string(ZORV_BINARY) + "' < in" + n + " > out" + n + " 2> err" + n +
              "; echo $? > status" + n + " ) &\n";
  }
  script += "wait\n";
  test::ScopedWorkDir dir;
  for (int k = 0; k < kRuns; ++k) write_file("in" + std::to_string(k), inputs[k]);
  write_file("runs.sh", script);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(std::system("sh runs.sh"), 0);
    for (int k = 0; k < kRuns; ++k) {
      std::string n = std::to_string(k);
      EXPECT_EQ(test::file_text("out" + n), alone[k].out) << round << " " << k;
      EXPECT_EQ(test::file_text("err" + n), alone[k].err) << round << " " << k;
      EXPECT_EQ(test::file_text("status" + n), "0\n") << round << " " << k;
    }
    EXPECT_EQ(test::file_text(kLoopFileName), "<absent>") << round;
  }
}

TEST(Process, FileSizeLimitEndsWithAReport) {
  // The output file takes what the limit lets through, then the write fails.
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += std::to_string(i) + "\n";
  test::RunResult r = run_binary("", lines, {}, "> out 2> err", kNoCounts + "ulimit -f 16; ");
  EXPECT_GE(r.out.size(), 8192u);
  EXPECT_LT(r.out.size(), lines.size());
  EXPECT_EQ(r.out, lines.substr(0, r.out.size()));
  EXPECT_TRUE(test::ended_with(r, 255, test::sjis(kOutputLost)));

  // A long loop on standard input outgrows the limit in the loop file.
  std::string loop = "@ i<1 {\ni=i+1\n";
  for (int i = 0; i < 60000; ++i) loop += "#A #\n";
  loop += "}\n";
  r = run_binary("", loop, {}, "> out 2> err", kNoCounts + "ulimit -f 100; ");
  EXPECT_TRUE(test::ended_with(r, 255, test::fatal_report("テンポラリファイルに書き込めません。")));
}

TEST(Process, ABrokenPipeEndsQuietly) {
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += std::to_string(i) + "\n";
  test::ScopedWorkDir dir;
  write_file("in", lines);
  std::string command =
      std::string("{ '") + ZORV_BINARY + "' < in 2> err; echo $? > status; } | head -1 > out";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::file_text("out"), "0\n");
  EXPECT_EQ(test::after_banner(test::file_text("err")), "");
  EXPECT_EQ(test::file_text("status"), "141\n");  // 128 + SIGPIPE
}

// Under every address-space limit the run either ends normally or reports
// the lack of memory; 127 is the loader failing before zorv runs at all.
TEST(Process, TooLittleMemoryIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more than any such limit";
#else
  test::ScopedWorkDir dir;
  write_file("in", "@ i<3 {\n#A i=i+1 #\nA~\n}\n");
  std::string command =
      std::string("for v in $(seq 3000 12 12000); do (ulimit -v $v; '") + ZORV_BINARY +
      "' < in > /dev/null 2> err; echo \"$? $(od -An -tx1 err | tr -d ' \\n')\"); "
      "done > statuses";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in("statuses");
  std::string oom_hex;
  for (unsigned char c : test::fatal_report("メモリが足りません。")) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    oom_hex += hex;
  }
  int reported = 0, normal = 0;
  for (std::string line; std::getline(in, line);) {
    int status = std::stoi(line);
    EXPECT_TRUE(status == 0 || status == 127 || status == 255) << line;
    if (status == 255) {
      EXPECT_NE(line.find(oom_hex), std::string::npos) << line;
      ++reported;
    }
    normal += status == 0;
  }
  EXPECT_GT(reported, 0);
  EXPECT_GT(normal, 0);
#endif
}

}  // namespace
}  // namespace zorv
