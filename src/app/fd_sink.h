// Standard output and standard error of the real process. Standard output
// is gathered in a buffer (flushed per line on a terminal); standard error is
// written at once, after standard output has been flushed. The first failed
// write to standard output is kept (out_lost) and nothing more is written there.
// The line counter on a terminal is cleared (CR, erase to the end of the line)
// before anything else reaches that terminal: a result when standard output
// is the same terminal, any other write to standard error, or another
// writer's display; into files and pipes every byte goes as it is.
#pragma once

#include <sys/types.h>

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
  void write_counter(const char* bytes, std::size_t n) override;
  void clear_counter_on(int fd) override;

 private:
  void put_out(const char* bytes, std::size_t n);
  void clear_counter();
  static constexpr std::size_t kCapacity = 1 << 16;
  int out_fd_;                       // standard output
  int err_fd_;                       // standard error
  bool line_mode_;                   // standard output is a terminal: flushed per line
  bool err_terminal_ = false;        // standard error is a terminal
  dev_t err_device_ = 0;             // that terminal's device, when it is one
  bool out_beside_counter_ = false;  // standard output is standard error's terminal
  bool counter_shown_ = false;       // the counter is the last thing on standard error's terminal
  std::size_t used_ = 0;             // bytes held in buf_
  char buf_[kCapacity];              // standard output not yet written
};

}  // namespace zorv
