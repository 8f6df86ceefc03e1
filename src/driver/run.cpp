// SPDX-License-Identifier: GPL-2.0-or-later
// The run: start-up, warm-up, sampling and finish, on one fixed schedule of moves.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.hpp"
#include "moves/moves.hpp"
#include "numerics/numerics.hpp"

namespace stepco {

void show_progress(int i) {
  if (i % 20 == 1) {
    std::printf(i % 1000 == 1 ? "\n." : ".");
    std::fflush(stdout);
  }
}

void show_progress(int i, ProgressMeter& meter) {
  // A new line of dots would leave the meter's text on the line above.
  if (i % 1000 == 1) meter.clear();
  show_progress(i);
  meter.step();
}

// With STEPCO_CHECK_EVERY_MOVE (a build for hunting faults) every move of every run is
// followed by the full chain check.
#ifdef STEPCO_CHECK_EVERY_MOVE
constexpr bool kCheckEveryMove = true;
#else
constexpr bool kCheckEveryMove = false;
#endif

bool checks_every_move() { return kCheckEveryMove; }

const char* move_name(MoveKind move) {
  switch (move) {
    case MoveKind::topology: return "topology";
    case MoveKind::node_time: return "node time";
    case MoveKind::haplotype: return "haplotype";
    case MoveKind::mu: return "mu";
    case MoveKind::N: return "N";
    case MoveKind::tree_scale: return "tree scale";
    case MoveKind::ridge: return "ridge";
    case MoveKind::node_time_haplotype: return "joint";
    case MoveKind::narrow_exchange: return "exchange";
  }
  return "unknown";
}

void check_after_move(MoveKind move, const ChainState& chain) {
  const std::string problem = check_chain(chain);
  if (!problem.empty())
    throw InternalError(std::string("internal error: the chain check failed after the ") + move_name(move) +
                        " move: " + problem + "; this is a fault of stepco, please report it");
}

namespace {

// One move with its observer around it.
template <class Move>
int observed(MoveKind kind, ChainState& chain, MoveObserver* observer, Move&& move) {
  if (observer != nullptr) observer->before(kind, chain);
  const int accepted = move();
  if constexpr (kCheckEveryMove) check_after_move(kind, chain);
  if (observer != nullptr) observer->after(kind, accepted, chain);
  return accepted;
}

}  // namespace

// The order of the moves is fixed: they all draw from one stream.
void run_iteration(ChainState& chain, const RunParams& params, MoveSteps& steps, StepTuner* tuner, Rng& rng,
                   AcceptanceSums& sums, MoveObserver* observer) {
  const bool rescale = params.rescale != 0;
  for (int j = 1; j <= params.Nbetsamp; ++j) {
    for (int k = 1; k <= params.treebetN; ++k) {
      sums.tree += observed(MoveKind::topology, chain, observer, [&] { return update_topology(chain, rng); });
      sums.times += observed(MoveKind::node_time, chain, observer, [&] { return update_node_time(chain, rng); });
      sums.haplotype += observed(MoveKind::haplotype, chain, observer, [&] { return update_haplotype(chain, rng); });
      if (params.jointnode != 0) {
        sums.joint += observed(MoveKind::node_time_haplotype, chain, observer,
                               [&] { return update_node_time_haplotype(chain, rng); });
        sums.exchange += observed(MoveKind::narrow_exchange, chain, observer,
                                  [&] { return update_narrow_exchange(chain, rng); });
      }
    }
    CycleAcceptance accepted;
    accepted.mu = observed(MoveKind::mu, chain, observer, [&] { return update_mu(chain, steps.mu, rng); });
    accepted.N = observed(MoveKind::N, chain, observer, [&] { return update_N(chain, steps.N, rng); });
    if (rescale) {
      accepted.scale =
          observed(MoveKind::tree_scale, chain, observer, [&] { return update_tree_scale(chain, steps.scale, rng); });
      accepted.ridge = observed(MoveKind::ridge, chain, observer, [&] { return update_ridge(chain, steps.ridge, rng); });
    }
    sums.mu += accepted.mu;
    sums.N += accepted.N;
    sums.scale += accepted.scale;
    sums.ridge += accepted.ridge;
    if (tuner != nullptr) tune_steps(*tuner, steps, accepted, rescale);
  }
}

void run_iteration(ChainState& chain, const RunParams& params, Rng& rng, AcceptanceSums& sums,
                   MoveObserver* observer) {
  MoveSteps steps = initial_steps(params);
  run_iteration(chain, params, steps, nullptr, rng, sums, observer);
}

namespace {

// A proportion whose divisor is not positive has no value; it prints as "nan" (never
// "-nan", the sign an x86 0/0 carries).
double proportion(double sum, double divisor) {
  if (!(divisor > 0)) return std::fabs(std::nan(""));
  return sum / divisor;
}

void print_summary(OutFile& out, double tree, double times, double haplotype) {
  out.print("\nproportion accepted:\ntree %g\ntimes %g\nhaplotype %g\n", tree, times, haplotype);
}

}  // namespace

bool next_iteration(int& i, int count) {
  // Compared before the step, so a count of INT_MAX ends instead of wrapping the counter.
  if (i >= count) return false;
  ++i;
  return true;
}

namespace {

// The open outputs a checkpoint records the lengths of.
std::vector<OutputMark> open_outputs(const std::string& base_name, const RunParams& params) {
  std::vector<OutputMark> outputs = {{"sample", base_name, 0}, {"par", base_name + ".par", 0}};
  if (params.treegap > 0) outputs.push_back({"trees", base_name + ".trees", 0});
  return outputs;
}

}  // namespace

int run_stepco(int argc, char** argv) {
  if (print_info_option(argc, argv)) return 0;
  // stepco --resume infile outfile: go on from outfile's checkpoint, or start afresh.
  const bool resume = argc == 4 && std::string_view(argv[1]) == "--resume";
  if (argc != 3 && !resume) {
    std::printf("use:\nstepco infile outfile\n");
    return 1;
  }
  const std::string param_name = argv[resume ? 2 : 1];
  const std::string base_name = argv[resume ? 3 : 2];

  StdioSink stdio;
  OwnLineMessages messages(stdio, isatty(STDOUT_FILENO) == 1);
  RunParams params = read_params(param_name, messages);
  refuse_outputs_over_inputs(base_name, param_name, params);
  // The identity matters only with checkpoints; without them the run reads nothing more.
  const bool checkpoints = params.checkpoint > 0 || resume;
  const RunIdentity identity = checkpoints ? run_identity(param_name, params) : RunIdentity{};
  CheckpointRecord saved;
  const bool resumed = resume && read_checkpoint(base_name, identity, saved);
  if (resume && !resumed) {
    std::printf("no checkpoint %s: the run starts from the beginning\n", checkpoint_name(base_name).c_str());
  }

  Rng rng;
  ChainState chain;
  RunProgress progress;
  std::vector<OutputMark> outputs = open_outputs(base_name, params);
  // The lock is taken before anything of the base is changed: a resume must never cut
  // back the files of a run still writing them.
  OutFile par = open_locked_settings_file(base_name + ".par", base_name, !resumed, "error opening parfile");
  OutFile console = OutFile::standard_output();
  std::optional<OutFile> sample_file;
  std::optional<OutFile> tree_record;
  if (resumed) {
    progress = load_progress(saved, params);
    outputs = load_outputs(saved, outputs);
    rng = load_rng(saved);
    chain = load_chain(saved, params);
    rewind_outputs(base_name, outputs, progress, params);
    print_settings(params, console);
    console.print("resuming from %s after %s iteration %d\n", checkpoint_name(base_name).c_str(),
                  progress.phase == 0 ? "warm-up" : "sampling", progress.iteration);
    console.flush();
    sample_file.emplace(base_name, "a", "error opening outfile\n");
    if (params.treegap > 0) tree_record.emplace(base_name + ".trees", "a", "error opening genealogy record file");
  } else {
    rng_seed(rng, params.seed);
    progress.steps = initial_steps(params);
    print_settings(params, console);
    print_settings(params, par);
    // The echo is complete: flushed now, it survives whatever ends the run later.
    par.flush();
    console.flush();

    chain = build_initial_chain(params, rng);

    sample_file.emplace(base_name, "w", "error opening outfile\n");
    write_tree_file(chain.root, base_name + ".iit", chain);
    // With treegap, every treegap-th genealogy also goes to one file, leaves named by row.
    if (params.treegap > 0) {
      tree_record.emplace(base_name + ".trees", "w", "error opening genealogy record file");
      write_tree_record_header(*tree_record);
    }
  }

  // Every `checkpoint` iterations of either phase, and when a signal stops the run, the
  // whole state goes to OUTBASE.ckpt, once the outputs whose lengths it records are on
  // the disk.
  bool state_saved = false;
  const auto save_checkpoint = [&]() {
    for (OutputMark& mark : outputs) {
      OutFile& out = mark.role == "sample" ? *sample_file : mark.role == "par" ? par : *tree_record;
      mark.bytes = sync_output(out);
    }
    write_file_atomically(checkpoint_name(base_name), checkpoint_text(identity, progress, rng, chain, outputs));
    state_saved = true;
  };
  const auto after_iteration = [&](int i) {
    progress.iteration = i;
    state_saved = false;
    if (params.checkpoint > 0 && i % params.checkpoint == 0) save_checkpoint();
  };

  StepTuner* warmup_tuner = params.adapt != 0 ? &progress.tuner : nullptr;
  // From here on SIGINT and SIGTERM end the run after the current iteration, with every
  // file complete.
  install_interrupt_handlers();
  // A resumed run's meter counts the iterations it has left.
  const long long left = progress.phase == 0
                             ? static_cast<long long>(std::max(params.warmup, 0)) - progress.iteration +
                                   std::max(params.samples, 0)
                             : static_cast<long long>(std::max(params.samples, 0)) - progress.iteration;
  ProgressMeter meter = ProgressMeter::on_terminal(left);
  if (progress.phase == 0) {
    std::printf("Warmup");
    for (int i = progress.iteration; interrupt_signal() == 0 && next_iteration(i, params.warmup);) {
      AcceptanceSums discarded;
      run_iteration(chain, params, progress.steps, warmup_tuner, rng, discarded);
      show_progress(i, meter);
      after_iteration(i);
    }
    // A run stopped in the warm-up saves its state before the tuned steps are printed, so
    // that its resume prints them once, when its warm-up ends.
    if (interrupt_signal() != 0 && params.checkpoint > 0 && !state_saved) save_checkpoint();
    if (progress.iteration == params.warmup) {
      progress.phase = 1;
      progress.iteration = 0;
    }
    meter.clear();
    if (params.adapt != 0) {
      print_tuned_steps(console, progress.steps, params.rescale != 0);
      print_tuned_steps(par, progress.steps, params.rescale != 0);
      par.flush();
    }
  }

  std::printf("\nGetting Samples");
  AcceptanceSums& sums = progress.sums;
  int done = progress.phase == 1 ? progress.iteration : 0;
  for (int i = done; progress.phase == 1 && interrupt_signal() == 0 && next_iteration(i, params.samples);) {
    run_iteration(chain, params, progress.steps, nullptr, rng, sums);
    // The moves carry the total branch length by differences; re-anchoring it on a sum
    // from scratch once per sample keeps its rounding drift from growing with the run.
    chain.tree_length = total_branch_length(chain.root);
    write_sample_line(*sample_file, chain, i);
    done = i;
    show_progress(i, meter);
    // A picgap of 0 or below takes no snapshots.
    if (params.picgap > 0 && i % params.picgap == 0) {
      const std::string file_name = base_name + "." + std::to_string(progress.snapshot_counter);
      write_tree_file(chain.root, file_name, chain);
      append_line_statistics(file_name, chain);
      ++progress.snapshot_counter;
    }
    if (tree_record && i % params.treegap == 0) write_tree_record(*tree_record, i, chain);
    after_iteration(i);
  }
  // A run stopped by a signal (a batch system's time limit) keeps what it did since its
  // last checkpoint: --resume goes on from here.
  if (interrupt_signal() != 0 && params.checkpoint > 0 && !state_saved) save_checkpoint();
  meter.clear();
  if (tree_record) tree_record->close();

  sample_file->close();
  std::printf("\n");
  write_tree_file(chain.root, base_name + ".end", chain);

  const double sweeps = static_cast<double>(done) * static_cast<double>(params.Nbetsamp) *
                        static_cast<double>(params.treebetN);
  const double cycles = static_cast<double>(done) * static_cast<double>(params.Nbetsamp);
  const double tree = proportion(sums.tree, sweeps);
  const double times = proportion(sums.times, sweeps);
  const double haplotype = proportion(sums.haplotype, sweeps);
  const double mu = proportion(sums.mu, cycles);
  const double N = proportion(sums.N, cycles);

  print_summary(console, tree, times, haplotype);
  print_summary(par, tree, times, haplotype);
  console.print("mu %g\nN %g\n", mu, N);
  par.print("mu %g\nN %g\n", mu, N);
  if (params.rescale != 0) {
    const double scale = proportion(sums.scale, cycles);
    const double ridge = proportion(sums.ridge, cycles);
    console.print("scale %g\nridge %g\n", scale, ridge);
    par.print("scale %g\nridge %g\n", scale, ridge);
  }
  if (params.jointnode != 0) {
    const double joint = proportion(sums.joint, sweeps);
    const double exchange = proportion(sums.exchange, sweeps);
    console.print("joint %g\nexchange %g\n", joint, exchange);
    par.print("joint %g\nexchange %g\n", joint, exchange);
  }
  par.print("\n");

  const int sig = interrupt_signal();
  if (sig != 0) {
    const std::string note = "the run was interrupted by " + signal_name(sig) + " after " + std::to_string(done) +
                             " of " + std::to_string(params.samples) + " samples; the proportions are over those " +
                             std::to_string(done) + "\n";
    console.print("%s", note.c_str());
    par.print("%s", note.c_str());
    if (params.checkpoint > 0) {
      console.print("stepco --resume %s %s goes on from the checkpoint %s\n", param_name.c_str(), base_name.c_str(),
                    checkpoint_name(base_name).c_str());
    }
  }

  par.close();
  console.close();
  // A complete run's checkpoint has nothing left to give.
  if (checkpoints && sig == 0) finish_checkpoints(base_name, outputs);
  return sig != 0 ? 128 + sig : 0;
}

}  // namespace stepco
