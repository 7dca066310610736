// Byte sources under the token reader: a file descriptor (named files, the
// process's standard input, the loop file) or a block of memory (tests); and
// the open of the files they read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/seams.h"

namespace zorv {

// Opens a file as open(2) does (`mode` for one it creates), again while a
// signal interrupts the call. The descriptor, or -1 when the file cannot be
// opened (errno tells why).
int open_file(const char* path, int flags, mode_t mode = 0);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes. Returns the count, 0 at the end of the data, or -1
  // on a read error.
  virtual long read(char* buf, std::size_t n) = 0;
  // Positions the next read at a byte offset; false when the source cannot.
  virtual bool seek(std::int64_t offset) = 0;
};

// Reads a file descriptor; closes it at the end when it owns it.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;
  long read(char* buf, std::size_t n) override;
  bool seek(std::int64_t offset) override;
  // Where a read may wait (a pipe, a terminal, a FIFO: anything but a
  // regular file), the results written so far go out first.
  void flush_before_waits(OutputSink& sink);

 private:
  int fd_;
  bool owned_;
  OutputSink* flush_ = nullptr;  // flushed before each read; null: never
};

// Reads a copy of a string; can be positioned anywhere within it.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  long read(char* buf, std::size_t n) override;
  bool seek(std::int64_t offset) override;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace zorv
