// SPDX-License-Identifier: GPL-2.0-or-later
// The run in its phases: start-up (arguments, resume, lock, outputs), warm-up, sampling
// and finish, all on one record of the run's state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/checkpoint.hpp"
#include "driver/outputs.hpp"
#include "driver/schedule.hpp"

namespace stepco {

// The command line: stepco [--resume] infile outfile.
struct RunArguments {
  bool resume = false;
  std::string param_name;
  std::string base_name;
};

// Everything a run holds from its start to its finish.
struct Run {
  explicit Run(MessageSink& console_sink) : console_text(console_sink) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The console: the driver's text for standard output and standard error (notes, the
  // phases' names, the progress, the tuned steps, the acceptance block) goes to the sink;
  // the settings echo is printed on standard output's stream, which is also flushed and
  // checked for failed writes through it.
  MessageSink& console_text;
  OutFile console = OutFile::standard_output();

  RunArguments args;
  RunParams params;
  bool checkpoints = false;  // checkpoints are written or read: the run's identity is known
  RunIdentity identity;
  bool resumed = false;
  Rng rng;
  ChainState chain;
  RunProgress progress;
  std::vector<OutputMark> outputs;
  std::optional<OutFile> par, sample_file, tree_record, demography_record, rates_record;
  bool state_saved = false;  // the checkpoint holds the state as it is now
  int samples_done = 0;
};

// The arguments, or nullopt after the usage message for a wrong command line.
std::optional<RunArguments> parse_run_arguments(int argc, char** argv, MessageSink& console);
// Reads the settings and the data, takes the lock, opens the outputs and either restores
// the checkpoint's state or writes the settings echo and builds the starting genealogy.
// The reader's messages go to `messages`.
void start_run(Run& run, MessageSink& messages);
// Iterations left to run over both phases (a resumed run's are fewer).
long long iterations_left(const Run& run);
// The warm-up's iterations (from where a resumed run stood) and the tuned steps.
void warm_up(Run& run, ProgressMeter& meter);
// The sampling iterations, each writing its sample line, snapshot and genealogy record.
void sample(Run& run, ProgressMeter& meter);
// The final genealogy, the acceptance block and the notes of an interrupted run; the
// outputs closed and the checkpoint removed after a complete run. The exit status.
int finish_run(Run& run);
// Syncs the outputs and writes the whole state to the checkpoint.
void save_checkpoint(Run& run);

}  // namespace stepco
