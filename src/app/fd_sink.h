// Standard output and standard error of the real process. Standard output
// is gathered in a buffer (flushed per line on a terminal); standard error is
// written at once, after standard output has been flushed. The first failed
// write to standard output is kept (out_lost) and nothing more is written there.
#pragma once

#include <cstddef>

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
  void put_out(const char* bytes, std::size_t n);
  static constexpr std::size_t kCapacity = 1 << 16;
  int out_fd_;            // standard output
  int err_fd_;            // standard error
  bool line_mode_;        // standard output is a terminal: flushed per line
  std::size_t used_ = 0;  // bytes held in buf_
  char buf_[kCapacity];   // standard output not yet written
};

}  // namespace zorv
