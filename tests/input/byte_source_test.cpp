// The file-descriptor source: reads and opens taken again after an
// interruption, read errors, and the offsets it can and cannot be positioned at.
#include "input/byte_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "support/interrupt.h"

namespace zorv {
namespace {

TEST(FdSource, AnInterruptedReadIsTakenAgain) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(nullptr);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::usleep(150000);  // after the interruption
    ::_exit(::write(fds[1], "abc", 3) == 3 ? 0 : 1);
  }
  ::close(fds[1]);
  FdSource source(fds[0], true);
  char buf[8];
  long got;
  {
    test::InterruptSoon soon(20);
    got = source.read(buf, sizeof buf);
  }
  EXPECT_EQ(got, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  int status = 0;
  ::waitpid(writer, &status, 0);
}

// An open that a signal interrupts is made again: the open of a FIFO waits
// for a writer, which comes after the interruption.
TEST(FdSource, AnInterruptedOpenIsMadeAgain) {
  test::ScopedWorkDir dir;
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  std::fflush(nullptr);
  pid_t writer = ::fork();
  if (writer == 0) {
    ::alarm(5);        // gone, if no reader ever comes
    ::usleep(150000);  // after the interruption
    int fd = ::open("fifo", O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "abc", 3) == 3 ? 0 : 1);
  }
  int fd = -1;
  {
    test::InterruptSoon soon(20);
    fd = open_file("fifo", O_RDONLY | O_CLOEXEC);
  }
  ASSERT_GE(fd, 0);
  FdSource source(fd, true);
  char buf[8];
  EXPECT_EQ(source.read(buf, sizeof buf), 3);
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdSource, ReadErrorsAndPositions) {
  test::ScopedWorkDir dir;
  FdSource folder(::open(".", O_RDONLY | O_DIRECTORY), true);
  char buf[8];
  EXPECT_EQ(folder.read(buf, sizeof buf), -1);  // a folder cannot be read

  std::FILE* f = std::fopen("f", "w");
  std::fputs("0123456789", f);
  std::fclose(f);
  FdSource file(::open("f", O_RDONLY), true);
  EXPECT_TRUE(file.seek(4));
  EXPECT_EQ(file.read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_FALSE(file.seek(-1));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  FdSource pipe_end(fds[0], true);
  EXPECT_FALSE(pipe_end.seek(0));  // a pipe cannot be positioned
  ::close(fds[1]);
}

TEST(MemorySource, Positions) {
  MemorySource m("abcdef");
  char buf[8];
  EXPECT_TRUE(m.seek(6));
  EXPECT_EQ(m.read(buf, sizeof buf), 0);
  EXPECT_TRUE(m.seek(2));
  EXPECT_EQ(m.read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_FALSE(m.seek(7));
  EXPECT_FALSE(m.seek(-1));
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

// Counts the flushes of standard output.
class FlushCounter final : public OutputSink {
 public:
  void write_out(const char*, std::size_t) override {}
  void write_err(const char*, std::size_t) override {}
  void flush_out() override { ++flushes; }
  int flushes = 0;
};

// Where a read may wait (a pipe), the results so far go out before each
// read; from a regular file never.
TEST(FdSource, FlushesBeforeAReadThatMayWait) {
  test::ScopedWorkDir dir;
  std::FILE* f = std::fopen("file", "w");
  std::fputs("abc", f);
  std::fclose(f);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "abc", 3), 3);
  ::close(pipe_fds[1]);
  struct Row {
    const char* name;
    int fd;
    int flushes;  // after two reads
  } rows[] = {{"a regular file", ::open("file", O_RDONLY), 0}, {"a pipe", pipe_fds[0], 2}};
  for (const Row& row : rows) {
    FlushCounter sink;
    FdSource source(row.fd, true);
    source.flush_before_waits(sink);
    char buf[8];
    EXPECT_EQ(source.read(buf, sizeof buf), 3) << row.name;
    EXPECT_EQ(source.read(buf, sizeof buf), 0) << row.name;
    EXPECT_EQ(sink.flushes, row.flushes) << row.name;
  }
}

}  // namespace
}  // namespace zorv
