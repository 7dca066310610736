#include "app/fd_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {
namespace {

// Writes all bytes; false when a write fails (a full disk, a closed or
// read-only descriptor, a broken pipe whose signal is ignored) or takes
// nothing, which taking it again would do for ever.
bool write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// The device of the terminal open on fd; false when fd is no terminal.
bool terminal_device(int fd, dev_t* device) {
  struct stat info {};
  if (::isatty(fd) != 1 || ::fstat(fd, &info) != 0) return false;
  *device = info.st_rdev;
  return true;
}

// Back to the start of the line, and the line erased from there on.
constexpr char kClearLine[] = "\r\x1b[K";

}  // namespace

FdSink::FdSink(int out_fd, int err_fd)
    : out_fd_(out_fd), err_fd_(err_fd), line_mode_(::isatty(out_fd) == 1) {
  err_terminal_ = terminal_device(err_fd, &err_device_);
  dev_t out_device = 0;
  out_beside_counter_ =
      err_terminal_ && terminal_device(out_fd, &out_device) && out_device == err_device_;
}

FdSink::~FdSink() { flush_out(); }

void FdSink::write_out(const char* bytes, std::size_t n) {
  if (counter_shown_ && out_beside_counter_ && n > 0) clear_counter();
  if (used_ + n > kCapacity) {
    flush_out();
    if (n > kCapacity) {
      put_out(bytes, n);
      return;
    }
  }
  std::memcpy(buf_ + used_, bytes, n);
  used_ += n;
  if (line_mode_ && n > 0 && bytes[n - 1] == '\n') flush_out();
}

void FdSink::write_err(const char* bytes, std::size_t n) {
  flush_out();
  if (counter_shown_ && n > 0) clear_counter();
  write_all(err_fd_, bytes, n);  // nothing is left to report a failure to
}

// A counter after a counter needs no clearing: each erases the line first.
void FdSink::write_counter(const char* bytes, std::size_t n) {
  flush_out();
  write_all(err_fd_, bytes, n);
  counter_shown_ = err_terminal_ && n > 0;
}

void FdSink::clear_counter_on(int fd) {
  dev_t device = 0;
  if (counter_shown_ && terminal_device(fd, &device) && device == err_device_) clear_counter();
}

// Written where the counter went, so that it comes before what follows on
// the same terminal, whichever descriptor that takes.
void FdSink::clear_counter() {
  write_all(err_fd_, kClearLine, sizeof kClearLine - 1);
  counter_shown_ = false;
}

void FdSink::flush_out() {
  put_out(buf_, used_);
  used_ = 0;
}

void FdSink::put_out(const char* bytes, std::size_t n) {
  // After the first failure the rest is dropped: what follows a lost part
  // is worth nothing, and the run is about to end with its report.
  if (out_lost_ || n == 0) return;
  if (!write_all(out_fd_, bytes, n)) out_lost_ = true;
}

}  // namespace zorv
