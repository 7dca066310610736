// The real binary as a process: banner, exit statuses, files, arguments,
// and the order of result lines and reports on shared and separate streams.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "support/harness.h"

namespace zorv {
namespace {

struct ProcessResult {
  std::string out, err;
  int status = -1;
};

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the binary through the shell in a fresh directory; `redirect` is what
// follows the command ("> out 2> err" unless given).
// `environment` comes before the command ("NAME=value ...").
ProcessResult run_binary(const std::string& args, const std::string& input,
                         const std::map<std::string, std::string>& files = {},
                         const std::string& redirect = "> out 2> err",
                         const std::string& environment = "") {
  test::ScopedWorkDir dir;
  for (const auto& [name, bytes] : files) write_file(name, bytes);
  write_file("in", input);
  std::string command =
      environment + " '" + ZORV_BINARY + "' " + args + " < in " + redirect;
  int raw = std::system(command.c_str());
  ProcessResult r;
  r.out = test::file_text("out");
  r.err = test::file_text("err");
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
    ProcessResult r = run_binary(row.args, row.input, row.files);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(test::after_banner(r.err), test::sjis(row.err)) << row.name;
    EXPECT_EQ(r.status, row.status) << row.name;
  }
}

// The process reads its two settings from the environment.
TEST(Process, EnvironmentSettingsAndHelp) {
  struct Row {
    std::string name, environment, args, input, out, err;  // err after the banner, as written
    int status;
  } rows[] = {
      {"utf-8 messages", "ZORV_MESSAGES=utf-8", "", "5 }\n", "5\n", "\r}の数が多すぎます。\n", 255},
      {"another value is ignored", "ZORV_MESSAGES=UTF-8", "", "5 }\n", "5\n",
       test::sjis("\r}の数が多すぎます。\n"), 255},
      {"the line of an error", "ZORV_MESSAGES=utf-8 ZORV_LINES=1", "-x.dat", "", "5\n",
       "\x1b[1K\r1\r}の数が多すぎます。\nデータファイル x.dat の 1 行目です\n", 255},
  };
  for (const Row& row : rows) {
    ProcessResult r = run_binary(row.args, row.input, {{"x.dat", "5 }\n"}}, "> out 2> err",
                                 "env -u ZORV_MESSAGES -u ZORV_LINES " + row.environment);
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(test::after_banner(r.err), row.err) << row.name;
    EXPECT_EQ(r.status, row.status) << row.name;
  }
  ProcessResult help = run_binary("--help", "");
  EXPECT_EQ(help.out.rfind("Usage: zorv", 0), 0u);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
}

TEST(Process, ResultLinesPrecedeTheReportOnOneStream) {
  ProcessResult r = run_binary("", "1 2 3 }\n", {}, "> out 2>&1");
  std::string body = test::after_banner(r.out);
  EXPECT_EQ(body, "1\n2\n3\n" + test::sjis("\r}の数が多すぎます。\n"));
  EXPECT_EQ(r.status, 255);
}

TEST(Process, LargeOutputThroughAPipeArrivesWhole) {
  std::string input;
  for (int i = 0; i < 200000; ++i) input += std::to_string(i) + "\n";
  ProcessResult r = run_binary("", input, {}, "2> err | cat > out");
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(test::after_banner(r.err), "\r");
}

}  // namespace
}  // namespace zorv
