// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT and SIGTERM during a run.
#pragma once

#include <string>

namespace stepco {

// Interruption (interrupt.cpp). The handlers of SIGINT and SIGTERM only record the
// signal; the run looks at interrupt_signal() (0 while none came) between iterations,
// finishes the sample in hand, writes every file whole and exits with 128 + the signal.
// A second signal takes the default action at once.
void install_interrupt_handlers();
int interrupt_signal();
void clear_interrupt_signal();
std::string signal_name(int sig);

}  // namespace stepco
