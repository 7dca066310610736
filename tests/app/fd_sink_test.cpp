// The real process's sink: writes taken again after an interruption, more
// than a buffer at once, a flush per line on a terminal, and the first
// failed write kept.
#include "app/fd_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/interrupt.h"

namespace zorv {
namespace {

// Reads what is waiting on fd within 200 ms.
std::string waiting(int fd) {
  std::string s;
  char buf[256];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    s.append(buf, static_cast<std::size_t>(got));
  }
  return s;
}

TEST(FdSink, AnInterruptedWriteIsTakenAgain) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe, so that the next write blocks at once.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string block(4096, 'x');
  std::size_t filled = 0;
  for (ssize_t put; (put = ::write(fds[1], block.data(), block.size())) > 0;)
    filled += static_cast<std::size_t>(put);
  ::fcntl(fds[1], F_SETFL, 0);
  const std::size_t big = 200000;  // more than the sink's buffer: written at once
  std::fflush(nullptr);
  pid_t reader = ::fork();
  if (reader == 0) {
    ::close(fds[1]);
    ::usleep(150000);  // after the interruption
    std::size_t total = 0;
    char buf[4096];
    for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
      total += static_cast<std::size_t>(got);
    ::_exit(total == filled + big ? 0 : 1);
  }
  ::close(fds[0]);
  int null = ::open("/dev/null", O_WRONLY);
  {
    FdSink sink(fds[1], null);
    test::InterruptSoon soon(20);
    std::string lines(big, '7');
    sink.write_out(lines.data(), lines.size());
    EXPECT_FALSE(sink.out_lost());
  }
  ::close(null);
  ::close(fds[1]);
  int status = -1;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FdSink, FlushesEachLineOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FdSink sink(slave, slave);
  sink.write_out("12", 2);
  EXPECT_EQ(waiting(master), "");  // no line end yet
  sink.write_out("\n", 1);
  EXPECT_EQ(waiting(master), "12\r\n");
  sink.write_out("", 0);
  ::close(master);
  ::close(slave);
}

TEST(FdSink, KeepsTheFirstFailure) {
  int null = ::open("/dev/null", O_RDONLY);  // a descriptor that refuses writes
  FdSink sink(null, null);
  sink.write_out("1\n", 2);
  EXPECT_FALSE(sink.out_lost());  // still in the buffer
  sink.flush_out();
  EXPECT_TRUE(sink.out_lost());
  sink.write_out("2\n", 2);
  sink.flush_out();
  EXPECT_TRUE(sink.out_lost());
  ::close(null);
}

}  // namespace
}  // namespace zorv
