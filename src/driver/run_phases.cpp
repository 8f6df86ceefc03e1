// SPDX-License-Identifier: GPL-2.0-or-later
// The run's two phases of iterations: the warm-up (thrown away, its steps tuned with
// adapt: 1) and the sampling, with their checkpoints.
#include <algorithm>

#include "driver/interrupts.hpp"
#include "driver/run_state.hpp"

namespace stepco {

bool next_iteration(int& i, int count) {
  // Compared before the step, so a count of INT_MAX ends instead of wrapping the counter.
  if (i >= count) return false;
  ++i;
  return true;
}

// Every `checkpoint` iterations of either phase, and when a signal stops the run, the
// whole state goes to OUTBASE.ckpt, once the outputs whose lengths it records are on
// the disk.
void save_checkpoint(Run& run) {
  for (OutputMark& mark : run.outputs) {
    OutFile& out = mark.role == "sample"       ? *run.sample_file
                   : mark.role == "par"        ? *run.par
                   : mark.role == "demography" ? *run.demography_record
                   : mark.role == "rates"      ? *run.rates_record
                                               : *run.tree_record;
    mark.bytes = sync_output(out);
  }
  write_file_atomically(checkpoint_name(run.args.base_name),
                        checkpoint_text(run.identity, run.progress, run.rng, run.chain, run.outputs));
  run.state_saved = true;
}

namespace {

void after_iteration(Run& run, int i) {
  run.progress.iteration = i;
  run.state_saved = false;
  if (run.params.checkpoint > 0 && i % run.params.checkpoint == 0) save_checkpoint(run);
}

// A run stopped by a signal (a batch system's time limit) keeps what it did since its
// last checkpoint: --resume goes on from here.
void save_if_interrupted(Run& run) {
  if (interrupt_signal() != 0 && run.params.checkpoint > 0 && !run.state_saved) save_checkpoint(run);
}

}  // namespace

long long iterations_left(const Run& run) {
  const RunParams& params = run.params;
  const RunProgress& progress = run.progress;
  return progress.phase == 0 ? static_cast<long long>(std::max(params.warmup, 0)) - progress.iteration +
                                   std::max(params.samples, 0)
                             : static_cast<long long>(std::max(params.samples, 0)) - progress.iteration;
}

void warm_up(Run& run, ProgressMeter& meter) {
  RunProgress& progress = run.progress;
  if (progress.phase != 0) return;
  StepTuner* tuner = run.params.adapt != 0 ? &progress.tuner : nullptr;
  run.console_text.out("Warmup");
  for (int i = progress.iteration; interrupt_signal() == 0 && next_iteration(i, run.params.warmup);) {
    AcceptanceSums discarded;
    run_iteration(run.chain, run.params, progress.steps, tuner, run.rng, discarded);
    show_progress(i, meter);
    after_iteration(run, i);
  }
  // A run stopped in the warm-up saves its state before the tuned steps are printed, so
  // that its resume prints them once, when its warm-up ends.
  save_if_interrupted(run);
  if (progress.iteration == run.params.warmup) {
    progress.phase = 1;
    progress.iteration = 0;
  }
  meter.clear();
  if (run.params.adapt != 0) {
    const std::string tuned = tuned_steps_text(progress.steps, run.params);
    run.console_text.out(tuned);
    run.par->print("%s", tuned.c_str());
    run.par->flush();
  }
}

void sample(Run& run, ProgressMeter& meter) {
  RunProgress& progress = run.progress;
  const RunParams& params = run.params;
  run.console_text.out("\nGetting Samples");
  run.samples_done = progress.phase == 1 ? progress.iteration : 0;
  for (int i = run.samples_done; progress.phase == 1 && interrupt_signal() == 0 && next_iteration(i, params.samples);) {
    run_iteration(run.chain, params, progress.steps, nullptr, run.rng, progress.sums);
    // The moves carry the total branch length by differences; re-anchoring it on a sum
    // from scratch once per sample keeps its rounding drift from growing with the run.
    run.chain.tree_length = total_branch_length(run.chain.root);
    write_sample_line(*run.sample_file, run.chain, i);
    run.samples_done = i;
    show_progress(i, meter);
    // A picgap of 0 or below takes no snapshots.
    if (params.picgap > 0 && i % params.picgap == 0) {
      const std::string file_name = run.args.base_name + "." + std::to_string(progress.snapshot_counter);
      write_tree_file(run.chain.root, file_name, run.chain);
      append_line_statistics(file_name, run.chain);
      ++progress.snapshot_counter;
    }
    if (run.tree_record && i % params.treegap == 0) write_tree_record(*run.tree_record, i, run.chain);
    if (run.demography_record) write_demography_record(*run.demography_record, i, run.chain);
    if (run.rates_record) write_rates_record(*run.rates_record, i, run.chain);
    after_iteration(run, i);
  }
  save_if_interrupted(run);
  meter.clear();
}

}  // namespace stepco
