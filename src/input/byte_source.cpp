/*
 * Serves bytes from a descriptor or from memory through one read and seek contract. Opens,
 * descriptor reads and seeks are repeated when a signal interrupts them. A descriptor source given
 * a sink flushes it before each read.
 */
#include "input/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorv {

int open_file(const char* path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

FdSource::~FdSource() {
  if (owned_) ::close(fd_);
}

long FdSource::read(char* buf, std::size_t n) {
  if (flush_) flush_->flush_out();
  for (;;) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

void FdSource::flush_before_waits(OutputSink& sink) {
  struct stat info {};
  // If fstat fails, the source is treated as one that may wait.
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) return;
  flush_ = &sink;
}

bool FdSource::seek(std::int64_t offset) {
  if (offset < 0) return false;
  for (;;) {
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    if (at >= 0 || errno != EINTR) return at == offset;
  }
}

long MemorySource::read(char* buf, std::size_t n) {
  // Cannot wrap, since read and seek both keep pos_ within the size.
  std::size_t left = bytes_.size() - pos_;
  if (n > left) n = left;
  std::memcpy(buf, bytes_.data() + pos_, n);
  pos_ += n;
  return static_cast<long>(n);
}

bool MemorySource::seek(std::int64_t offset) {
  // An offset equal to the size is accepted; the next read then returns 0.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size()) return false;
  pos_ = static_cast<std::size_t>(offset);
  return true;
}

}  // namespace zorv
