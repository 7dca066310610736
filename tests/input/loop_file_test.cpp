// The loop file on standard input: recording from the first mark, replay on
// a rewind, the way back to standard input, and its deletion at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/reader.h"
#include "support/expect_end.h"
#include "support/harness.h"

namespace zorv {
namespace {

struct StdinRig {
  test::ScopedWorkDir dir;
  RunWide run;
  test::MemorySink sink;
  AllocGate gate;
  MemorySource standard_input;
  ReaderPtr reader;

  explicit StdinRig(std::string input) : standard_input(std::move(input)) {
    reader = reader_create(gate, run, sink, &standard_input, nullptr, false);
    read_token(*reader);  // no default file: the end at once
    reader_init(*reader, nullptr, false, false);
  }
  std::string next() {
    read_token(*reader);
    return reader->eof ? "<eof>" : reader->token;
  }
  // The next n tokens, one after another.
  std::string next(int n) {
    std::string tokens;
    for (int k = 0; k < n; ++k) tokens += next();
    return tokens;
  }
};

TEST(LoopFile, RecordsEveryTokenFromTheFirstMarkAndReplaysIt) {
  StdinRig rig("5 @ i<3\n{ i=i+1 }\nafter");
  TokenReader& r = *rig.reader;
  EXPECT_EQ(rig.next(), "5");
  EXPECT_EQ(rig.next(), "@");
  EXPECT_EQ(test::file_text(kLoopFileName), "<absent>");
  Mark head = take_mark(r);
  EXPECT_EQ(head.pos, 0);
  std::string marks;
  for (int i = 0; i < 4; ++i) {
    rig.next();
    marks += std::to_string(take_mark(r).pos) + " ";
  }
  EXPECT_EQ(marks, "3 8 11 18 ");

  ASSERT_TRUE(rewind_to(r, head));
  // The replay reads the records from the file itself, written in full first.
  EXPECT_EQ(test::file_text(kLoopFileName), "@\r\ni<3\r\n{\r\ni=i+1\r\n}\r\n");
  std::string replayed;
  for (int i = 0; i < 5; ++i) replayed += rig.next() + " ";
  EXPECT_EQ(replayed, "@ i<3 { i=i+1 } ");
  // The end of the replay goes back to standard input; recording goes on
  // behind the last record.
  EXPECT_EQ(rig.next(), "after");
  EXPECT_EQ(take_mark(r).pos, 21);
  ASSERT_TRUE(rewind_to(r, head));
  EXPECT_EQ(test::file_text(kLoopFileName), "@\r\ni<3\r\n{\r\ni=i+1\r\n}\r\nafter\r\n");
  replayed.clear();
  for (int i = 0; i < 6; ++i) replayed += rig.next() + " ";
  EXPECT_EQ(replayed, "@ i<3 { i=i+1 } after ");
  // The end of standard input closes and deletes the file.
  EXPECT_EQ(rig.next(), "<eof>");
  EXPECT_EQ(test::file_text(kLoopFileName), "<absent>");
}

TEST(LoopFile, SecondLoopWhileRecordingAndRewindDuringReplay) {
  StdinRig rig("@ a @ b c");
  TokenReader& r = *rig.reader;
  rig.next();
  Mark first = take_mark(r);
  rig.next();
  rig.next();
  Mark second = take_mark(r);
  EXPECT_EQ(second.pos, 6);  // its own record, not 0
  rig.next();
  ASSERT_TRUE(rewind_to(r, second));
  EXPECT_EQ(rig.next(), "@");
  ASSERT_TRUE(rewind_to(r, first));  // repositions the replay only
  std::string all;
  for (int i = 0; i < 5; ++i) all += rig.next() + " ";
  EXPECT_EQ(all, "@ a @ b c ");
  // After the replay "c" came from standard input, recorded behind the four.
  rig.reader.reset();  // writes what it gathered
  EXPECT_EQ(test::file_text(kLoopFileName), "@\r\na\r\n@\r\nb\r\nc\r\n");
}

TEST(LoopFile, ALinkInItsPlaceIsReplacedNotFollowed) {
  StdinRig rig("@");
  std::ofstream("target") << "keep";
  std::filesystem::create_symlink("target", kLoopFileName);
  rig.next();
  take_mark(*rig.reader);
  rig.reader.reset();  // writes what it gathered
  EXPECT_EQ(test::file_text("target"), "keep");
  EXPECT_EQ(test::file_text(kLoopFileName), "@\r\n");
  EXPECT_FALSE(std::filesystem::is_symlink(kLoopFileName));
  struct stat info {};
  ASSERT_EQ(::stat(kLoopFileName, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The names in the working directory, blank-separated and sorted.
std::string folder_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// The loop file's name is shared by the runs of one folder: a run holds it
// by a lock on its file. One that finds the name held by a live run records
// into a file of its own and leaves the name as it is; a file that no run
// holds (left by a run that ended with an error) is replaced.
TEST(LoopFile, ANameHeldByALiveRunIsLeftAlone) {
  StdinRig rig("@ 1 2");
  TokenReader& r = *rig.reader;
  std::ofstream(kLoopFileName) << "another run's records";
  int other = ::open(kLoopFileName, O_RDWR);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);  // as the other run holds it
  rig.next();
  Mark head = take_mark(r);
  rig.next();
  rig.next();
  ASSERT_TRUE(rewind_to(r, head));
  EXPECT_EQ(rig.next(4), "@12<eof>");
  EXPECT_EQ(test::file_text(kLoopFileName), "another run's records");
  EXPECT_EQ(folder_names(), std::string(kLoopFileName) + " ");
  ::close(other);
}

TEST(LoopFile, AFileNoRunHoldsIsReplaced) {
  StdinRig rig("@ 1");
  std::ofstream(kLoopFileName) << "left by a run that ended";
  ::chmod(kLoopFileName, 0644);
  rig.next();
  take_mark(*rig.reader);
  rig.next();
  rig.reader.reset();  // as after an error: the records are written and left
  EXPECT_EQ(test::file_text(kLoopFileName), "@\r\n1\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(kLoopFileName, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_names(), std::string(kLoopFileName) + " ");
}

// At the end of the input the name is removed only while it names the
// run's own file.
TEST(LoopFile, AtTheEndOnlyItsOwnFileIsRemoved) {
  for (bool replaced : {false, true}) {
    StdinRig rig("@ 1");
    rig.next();
    take_mark(*rig.reader);
    if (replaced) {
      std::ofstream("other") << "another run's records";
      ASSERT_EQ(::rename("other", kLoopFileName), 0);
    }
    EXPECT_EQ(rig.next(2), "1<eof>");
    EXPECT_EQ(folder_names(), replaced ? std::string(kLoopFileName) + " " : "") << replaced;
    if (replaced) {
      EXPECT_EQ(test::file_text(kLoopFileName), "another run's records");
    }
  }
}

TEST(LoopFile, CannotBeCreated) {
  StdinRig rig("@ 1");
  std::filesystem::create_directory(kLoopFileName);  // neither deleted nor created
  rig.next();
  test::Ending end = test::catch_end([&] { take_mark(*rig.reader); });
  EXPECT_TRUE(
      test::ended_with(end, 255, test::fatal_report("テンポラリファイルが作成できません。")));
}

TEST(LoopFile, WriteFailureIsReported) {
  StdinRig rig("@ 1 2");
  TokenReader& r = *rig.reader;
  rig.next();
  Mark head = take_mark(r);
  rig.next();
  // The loop file's descriptor now refuses writes.
  int read_only = ::open(kLoopFileName, O_RDONLY);
  ASSERT_GE(read_only, 0);
  ASSERT_GE(::dup2(read_only, r.loop.fd), 0);
  ::close(read_only);
  test::Ending end = test::catch_end([&] { rewind_to(r, head); });
  EXPECT_TRUE(
      test::ended_with(end, 255, test::fatal_report("テンポラリファイルに書き込めません。")));
}

// Writes of the loop file that are interrupted, write nothing or fail.
TEST(LoopFile, InterruptedAndShortWrites) {
  static int calls;
  static ssize_t (*script)(int, const void*, std::size_t, off_t);
  struct Row {
    const char* name;
    ssize_t (*write_at)(int, const void*, std::size_t, off_t);
    bool reported;
  } rows[] = {
      {"interrupted, then written in two parts",
       [](int fd, const void* p, std::size_t n, off_t at) -> ssize_t {
         if (calls++ == 0) return errno = EINTR, -1;
         return ::pwrite(fd, p, n > 2 ? 2 : n, at);
       },
       false},
      {"nothing written", [](int, const void*, std::size_t, off_t) -> ssize_t { return 0; }, true},
      {"no space",
       [](int, const void*, std::size_t, off_t) -> ssize_t { return errno = ENOSPC, -1; }, true},
  };
  for (const Row& row : rows) {
    StdinRig rig("@ 1 2");
    TokenReader& r = *rig.reader;
    calls = 0;
    script = row.write_at;
    r.write_at = [](int fd, const void* p, std::size_t n, off_t at) {
      return script(fd, p, n, at);
    };
    rig.next();
    Mark head = take_mark(r);
    rig.next();
    rig.next();
    test::Ending end = test::catch_end([&] { EXPECT_TRUE(rewind_to(r, head)); });
    if (row.reported) {
      EXPECT_TRUE(
          test::ended_with(end, 255, test::fatal_report("テンポラリファイルに書き込めません。")))
          << row.name;
      r.write_at = [](int, const void*, std::size_t n, off_t) { return static_cast<ssize_t>(n); };
    } else {
      EXPECT_FALSE(end.ended) << row.name << ": " << test::readable(end.report);
      EXPECT_EQ(test::file_text(kLoopFileName), "@\r\n1\r\n2\r\n") << row.name;
      EXPECT_EQ(rig.next(), "@") << row.name;
    }
  }
}

TEST(LoopFile, NoStorageForTheRecords) {
  StdinRig rig("@ 1");
  rig.gate.fail_at = rig.gate.next;  // the next allocation: the record buffer
  rig.next();
  test::Ending end = test::catch_end([&] { take_mark(*rig.reader); });
  EXPECT_TRUE(test::ended_with(end, 255, test::fatal_report("メモリが足りません。")));
  EXPECT_EQ(test::file_text(kLoopFileName), "<absent>");
}

TEST(LoopFile, FileInputNeverGetsOne) {
  test::ScopedWorkDir dir;
  RunWide run;
  test::MemorySink sink;
  AllocGate gate;
  MemorySource none("");
  MemorySource file("@ 1\r\n2");
  auto r = reader_create(gate, run, sink, &none, &file, false);
  read_token(*r);
  EXPECT_EQ(take_mark(*r).pos, 0);
  read_token(*r);
  read_token(*r);
  EXPECT_EQ(take_mark(*r).pos, 5);  // a CR LF line end counts two bytes
  EXPECT_EQ(test::file_text(kLoopFileName), "<absent>");
}

}  // namespace
}  // namespace zorv
