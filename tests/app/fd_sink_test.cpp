// The real process's sink: writes taken again after an interruption, more
// than a buffer at once, a flush per line on a terminal, the first failed
// write kept, and the line counter cleared before what follows it on its
// terminal.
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

// Where the sink's two descriptors go: a terminal (the side the sink writes
// and the side that shows it) or a pipe.
struct End {
  int write_fd = -1;  // given to the sink
  int read_fd = -1;   // what arrived there
};

End open_terminal() {
  End e;
  if (::openpty(&e.read_fd, &e.write_fd, nullptr, nullptr, nullptr) != 0) return {};
  return e;
}

End open_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  return {fds[1], fds[0]};
}

// What arrived at the end so far: a mark is sent after it, and everything
// up to the mark is read (within 10 s).
std::string arrived(const End& e) {
  if (::write(e.write_fd, "#", 1) != 1) return "<no mark>";
  std::string s;
  for (int tries = 0; tries < 200 && (s.empty() || s.back() != '#'); ++tries) {
    pollfd p{e.read_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t got = ::read(e.read_fd, buf, sizeof buf);
    if (got <= 0) break;
    s.append(buf, static_cast<std::size_t>(got));
  }
  if (s.empty() || s.back() != '#') return "<no mark in " + s + ">";
  s.pop_back();
  return s;
}

// Steps of a script: 'c' the next line counter, 'o' a result, 'e' another
// write to standard error, 'T' / 'U' / 'p' another writer about to use the
// first terminal, the second one, the pipe.
TEST(FdSink, TheCounterNeverSharesALineOnItsTerminal) {
  struct Row {
    const char* name;
    const char* out;     // standard output: "T" the first terminal, "U" the second, "p" the pipe
    const char* err;     // standard error, the same way
    const char* script;  // the steps
    std::string terminal, other_terminal, pipe;  // what each shows
  } rows[] = {
      {"one terminal: a result clears the counter", "T", "T", "coco",
       "\x1b[1K\r1\r\x1b[Kr\r\n"
       "\x1b[1K\r2\r\x1b[Kr\r\n",
       "", ""},
      {"one terminal: a report after counters", "T", "T", "cce",
       "\x1b[1K\r1\x1b[1K\r2\r\x1b[Ke\r\n", "", ""},
      {"nothing to clear without a counter", "T", "T", "oe", "r\r\ne\r\n", "", ""},
      {"results to a pipe: only standard error clears", "p", "T", "cococe",
       "\x1b[1K\r1\x1b[1K\r2\x1b[1K\r3\r\x1b[Ke\r\n", "", "r\nr\n"},
      {"results on another terminal", "U", "T", "coe", "\x1b[1K\r1\r\x1b[Ke\r\n", "r\r\n", ""},
      {"files and pipes: every byte as it is", "T", "p", "coce", "r\r\n", "",
       "\x1b[1K\r1\x1b[1K\r2e\n"},
      {"another writer on the counter's terminal, once", "p", "T", "cTTe",
       "\x1b[1K\r1\r\x1b[Ke\r\n", "", ""},
      {"another writer elsewhere", "p", "T", "cUp", "\x1b[1K\r1", "", ""},
  };
  for (const Row& row : rows) {
    End ends[] = {open_terminal(), open_terminal(), open_pipe()};
    auto pick = [&](char which) -> End& { return ends[which == 'T' ? 0 : which == 'U' ? 1 : 2]; };
    for (const End& e : ends) ASSERT_GE(e.write_fd, 0) << row.name;
    {
      FdSink sink(pick(row.out[0]).write_fd, pick(row.err[0]).write_fd);
      int counter = 0;
      for (const char* step = row.script; *step; ++step) {
        if (*step == 'c') {
          std::string text = "\x1b[1K\r" + std::to_string(++counter);
          sink.write_counter(text.data(), text.size());
        } else if (*step == 'o') {
          sink.write_out("r\n", 2);
        } else if (*step == 'e') {
          sink.write_err("e\n", 2);
        } else {
          sink.clear_counter_on(pick(*step).write_fd);
        }
      }
    }
    EXPECT_EQ(arrived(ends[0]), row.terminal) << row.name;
    EXPECT_EQ(arrived(ends[1]), row.other_terminal) << row.name;
    EXPECT_EQ(arrived(ends[2]), row.pipe) << row.name;
    for (End& e : ends) {
      ::close(e.write_fd);
      ::close(e.read_fd);
    }
  }
}

}  // namespace
}  // namespace zorv
