// SPDX-License-Identifier: GPL-2.0-or-later
// The run's start: the command line, the settings, a checkpoint to resume from, the lock
// on the output base and the outputs, then the starting state.
#include <string_view>

#include "driver/run_state.hpp"

namespace stepco {

namespace {

// The open outputs a checkpoint records the lengths of.
std::vector<OutputMark> open_outputs(const std::string& base_name, const RunParams& params) {
  std::vector<OutputMark> outputs = {{"sample", base_name, 0}, {"par", base_name + ".par", 0}};
  if (params.treegap > 0) outputs.push_back({"trees", base_name + ".trees", 0});
  if (records_demography(params)) outputs.push_back({"demography", base_name + ".demography", 0});
  if (records_rates(params)) outputs.push_back({"rates", base_name + ".rates", 0});
  return outputs;
}

// The checkpoint's state, the outputs cut back to it and opened for appending.
void resume_from_checkpoint(Run& run, const CheckpointRecord& saved) {
  const std::string& base_name = run.args.base_name;
  run.progress = load_progress(saved, run.params);
  run.outputs = load_outputs(saved, run.outputs);
  run.rng = load_rng(saved);
  run.chain = load_chain(saved, run.params);
  rewind_outputs(base_name, run.outputs, run.progress, run.params);
  print_settings(run.params, run.console);
  run.console_text.out("resuming from " + checkpoint_name(base_name) + " after " +
                       (run.progress.phase == 0 ? "warm-up" : "sampling") + " iteration " +
                       std::to_string(run.progress.iteration) + "\n");
  run.console.flush();
  run.sample_file.emplace(base_name, "a", "error opening outfile\n");
  if (run.params.treegap > 0) run.tree_record.emplace(base_name + ".trees", "a", "error opening genealogy record file");
  if (records_demography(run.params))
    run.demography_record.emplace(base_name + ".demography", "a", "error opening demography record file");
  if (records_rates(run.params)) run.rates_record.emplace(base_name + ".rates", "a", "error opening rates record file");
}

// The settings echo, the starting genealogy and the outputs begun.
void start_afresh(Run& run) {
  const std::string& base_name = run.args.base_name;
  rng_seed(run.rng, run.params.seed);
  run.progress.steps = initial_steps(run.params);
  print_settings(run.params, run.console);
  print_settings(run.params, *run.par);
  // The echo is complete: flushed now, it survives whatever ends the run later.
  run.par->flush();
  run.console.flush();

  run.chain = build_initial_chain(run.params, run.rng, &run.console_text);

  run.sample_file.emplace(base_name, "w", "error opening outfile\n");
  write_tree_file(run.chain.root, base_name + ".iit", run.chain);
  // With treegap, every treegap-th genealogy also goes to one file, leaves named by row.
  if (run.params.treegap > 0) {
    run.tree_record.emplace(base_name + ".trees", "w", "error opening genealogy record file");
    write_tree_record_header(*run.tree_record);
  }
  if (records_demography(run.params)) {
    run.demography_record.emplace(base_name + ".demography", "w", "error opening demography record file");
    write_demography_header(*run.demography_record);
  }
  if (records_rates(run.params)) {
    run.rates_record.emplace(base_name + ".rates", "w", "error opening rates record file");
    write_rates_header(*run.rates_record, run.params, run.chain);
  }
}

}  // namespace

std::optional<RunArguments> parse_run_arguments(int argc, char** argv, MessageSink& console) {
  // stepco --resume infile outfile: go on from outfile's checkpoint, or start afresh.
  const bool resume = argc == 4 && std::string_view(argv[1]) == "--resume";
  // "--resume" anywhere else is the option misplaced, not a file name: taken as one, it
  // would start the run afresh into files named "--resume..." or look for such a file.
  bool misplaced_option = false;
  for (int i = resume ? 2 : 1; i < argc; ++i) misplaced_option = misplaced_option || std::string_view(argv[i]) == "--resume";
  if ((argc != 3 && !resume) || misplaced_option) {
    console.out("use:\nstepco infile outfile\n");
    return std::nullopt;
  }
  return RunArguments{resume, argv[resume ? 2 : 1], argv[resume ? 3 : 2]};
}

void start_run(Run& run, MessageSink& messages) {
  const std::string& base_name = run.args.base_name;
  run.params = read_params(run.args.param_name, messages);
  // An unknown growth, a prior the history has no use for, rates estimated on one locus or
  // a locus names file of the wrong length end the run before any output is opened.
  {
    ChainState probe;
    set_demography(probe, run.params);
    set_locus_rate_prior(probe, run.params);
    set_multistep(probe, run.params);
    if (records_rates(run.params)) (void)rates_record_names(run.params);
  }
  refuse_outputs_over_inputs(base_name, run.args.param_name, run.params);
  // The identity matters only with checkpoints; without them the run reads nothing more.
  run.checkpoints = run.params.checkpoint > 0 || run.args.resume;
  if (run.checkpoints) run.identity = run_identity(run.args.param_name, run.params);
  CheckpointRecord saved;
  run.resumed = run.args.resume && read_checkpoint(base_name, run.identity, saved);
  if (run.args.resume && !run.resumed) {
    run.console_text.out("no checkpoint " + checkpoint_name(base_name) + ": the run starts from the beginning\n");
  }

  run.outputs = open_outputs(base_name, run.params);
  // The lock is taken before anything of the base is changed: a resume must never cut
  // back the files of a run still writing them.
  run.par.emplace(open_locked_settings_file(base_name + ".par", base_name, !run.resumed, "error opening parfile"));
  if (run.resumed) {
    resume_from_checkpoint(run, saved);
  } else {
    start_afresh(run);
  }
}

}  // namespace stepco
