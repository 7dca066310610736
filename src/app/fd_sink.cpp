#include "app/fd_sink.h"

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

}  // namespace

FdSink::FdSink(int out_fd, int err_fd)
    : out_fd_(out_fd), err_fd_(err_fd), line_mode_(::isatty(out_fd) == 1) {}

FdSink::~FdSink() { flush_out(); }

void FdSink::write_out(const char* bytes, std::size_t n) {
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
  write_all(err_fd_, bytes, n);  // nothing is left to report a failure to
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
