#include "app/fd_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {
namespace {

// Writes all bytes; a failed write is dropped (there is nowhere to report it).
void write_all(int fd, const char* bytes, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, bytes, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += put;
    n -= static_cast<std::size_t>(put);
  }
}

}  // namespace

FdSink::FdSink(int out_fd, int err_fd)
    : out_fd_(out_fd), err_fd_(err_fd), line_mode_(::isatty(out_fd) == 1),
      buf_(new char[kCapacity]) {}

FdSink::~FdSink() { flush_out(); }

void FdSink::write_out(const char* bytes, std::size_t n) {
  if (used_ + n > kCapacity) {
    flush_out();
    if (n > kCapacity) {
      write_all(out_fd_, bytes, n);
      return;
    }
  }
  std::memcpy(buf_.get() + used_, bytes, n);
  used_ += n;
  if (line_mode_ && n > 0 && bytes[n - 1] == '\n') flush_out();
}

void FdSink::write_err(const char* bytes, std::size_t n) {
  flush_out();
  write_all(err_fd_, bytes, n);
}

void FdSink::flush_out() {
  write_all(out_fd_, buf_.get(), used_);
  used_ = 0;
}

}  // namespace zorv
