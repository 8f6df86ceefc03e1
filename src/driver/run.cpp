// SPDX-License-Identifier: GPL-2.0-or-later
// The run: start-up, warm-up, sampling and finish.
#include <unistd.h>

#include "driver/driver.hpp"
#include "driver/run_state.hpp"

namespace stepco {

int run_stepco(int argc, char** argv) {
  if (print_info_option(argc, argv)) return 0;
  StdioSink stdio;
  const std::optional<RunArguments> args = parse_run_arguments(argc, argv, stdio);
  if (!args) return 1;
  // The reader's default-value messages, on lines of their own on a terminal.
  OwnLineMessages messages(stdio, isatty(STDOUT_FILENO) == 1);
  Run run(stdio);
  run.args = *args;
  start_run(run, messages);
  // From here on SIGINT and SIGTERM end the run after the current iteration, with every
  // file complete.
  install_interrupt_handlers();
  // A resumed run's meter counts the iterations it has left.
  ProgressMeter meter = ProgressMeter::on_terminal(iterations_left(run), stdio);
  warm_up(run, meter);
  sample(run, meter);
  return finish_run(run);
}

}  // namespace stepco
