#include "app/interrupts.h"

#include <signal.h>

#include <atomic>
#include <cstdint>

#include "input/loop_file.h"

namespace zorv {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void on_ending_signal(int sig) {
  remove_loop_file_at_signal();
  // The disposition is the default again (SA_RESETHAND): the signal, held
  // while its handler runs, ends the process as soon as it is let through.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::raise(sig);
  ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

// SIGINT was noted and not taken yet (lock-free, so the handler may set it).
std::atomic<std::uint8_t> g_interrupted{0};

void on_interrupt(int) { g_interrupted.store(1, std::memory_order_relaxed); }

}  // namespace

void remove_loop_file_on_ending_signals() {
  for (int sig : kEndingSignals) {
    struct sigaction before {};
    ::sigaction(sig, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &action, nullptr);
  }
}

void note_interrupts() {
  struct sigaction before {};
  ::sigaction(SIGINT, nullptr, &before);
  if (before.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // a wait for a key sees EINTR
  ::sigaction(SIGINT, &action, nullptr);
}

bool take_interrupt() {
  return g_interrupted.load(std::memory_order_relaxed) != 0 &&
         g_interrupted.exchange(0, std::memory_order_relaxed) != 0;
}

void forget_interrupt() { g_interrupted.store(0, std::memory_order_relaxed); }

const std::atomic<std::uint8_t>* interrupt_flag() { return &g_interrupted; }

}  // namespace zorv
