// SPDX-License-Identifier: GPL-2.0-or-later
// The run driver: its schedule of moves, its outputs, its checkpoints and interrupts, and
// the run itself.
#pragma once

#include "driver/checkpoint.hpp"
#include "driver/interrupts.hpp"
#include "driver/outputs.hpp"
#include "driver/schedule.hpp"

namespace stepco {

// The whole program on its command line; returns the exit status. Fatal errors
// propagate as FatalError (main prints the banner).
int run_stepco(int argc, char** argv);

}  // namespace stepco
