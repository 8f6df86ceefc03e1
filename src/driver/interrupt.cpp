// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT and SIGTERM during a run: the handler only records the signal; the run looks at
// it between iterations, so the sample in hand is finished and every file is closed whole.
#include <csignal>
#include <cstring>

#include "driver/interrupts.hpp"

namespace stepco {

namespace {

volatile std::sig_atomic_t received_signal = 0;

extern "C" void record_signal(int sig) { received_signal = sig; }

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: a second signal takes the default action, so a user who does not want
  // to wait for the current sample can press Ctrl-C again. SA_RESTART: writes in
  // progress are not cut short.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() { return received_signal; }

void clear_interrupt_signal() { received_signal = 0; }

std::string signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace stepco
