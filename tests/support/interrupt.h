// A signal that interrupts the next blocking call: SIGALRM, with a handler
// installed without SA_RESTART, so that the call returns EINTR.
#pragma once

#include <signal.h>
#include <sys/time.h>

namespace zorv::test {

class InterruptSoon {
 public:
  explicit InterruptSoon(int after_ms) {
    struct sigaction on {};
    on.sa_handler = [](int) {};
    sigemptyset(&on.sa_mask);
    sigaction(SIGALRM, &on, &previous_);
    itimerval t{};
    t.it_value.tv_usec = after_ms * 1000;
    setitimer(ITIMER_REAL, &t, nullptr);
  }
  ~InterruptSoon() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }
  InterruptSoon(const InterruptSoon&) = delete;
  InterruptSoon& operator=(const InterruptSoon&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace zorv::test
