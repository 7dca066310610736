// Standard output and standard error of the real process. Standard output
// is gathered in a buffer (flushed per line on a terminal); standard error is
// written at once, after standard output has been flushed.
#pragma once

#include <cstddef>
#include <memory>

#include "state/platform.h"

namespace zorv {

class FdSink final : public OutputSink {
 public:
  FdSink(int out_fd, int err_fd);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void write_out(const char* bytes, std::size_t n) override;
  void write_err(const char* bytes, std::size_t n) override;
  void flush_out() override;

 private:
  static constexpr std::size_t kCapacity = 1 << 16;
  int out_fd_;
  int err_fd_;
  bool line_mode_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> buf_;
};

}  // namespace zorv
