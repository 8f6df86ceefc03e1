// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of each move, of a whole-genealogy likelihood pass and of the starting genealogy,
// at 20 x 5, 200 x 15 and 700 x 20 haplotypes x loci (argument 0, 1, 2), and of the moves
// whose work grows with relative rates of the loci at 100 x 20, with one shared rate and
// with the benchmark's twenty fixed rates (argument 3, 4). The chain is warmed up first so
// it sits in a typical state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "genealogy/genealogy.hpp"
#include "input/input.hpp"
#include "moves/moves.hpp"
#include "numerics/numerics.hpp"

namespace {

using namespace stepco;

struct Setup {
  RunParams params;
  Rng rng;
  ChainState chain;
};

constexpr const char* kDataFiles[] = {"haps_20x5.txt", "haps_200x15.txt", "sim_700x20.txt", "sim_100x20.txt",
                                      "sim_100x20.txt"};
constexpr int kDataSets = 5;
constexpr int kRated = 4;  // the data set with relative rates

RunParams read_data(int which) {
  RunParams params;
  CollectedMessages messages;  // a well-formed file: nothing to show
  params.data = readintegermatrix(std::string(STEPCO_BENCH_DATA) + "/" + kDataFiles[which], params.nhap,
                                  params.nloci, messages);
  if (which == kRated) {
    params.locusrates = std::string(STEPCO_BENCH_DATA) + "/rates/rates_20loci.txt";
    load_locus_rates(params);
  }
  return params;
}

// Keeps one warmed-up chain per data set for the whole benchmark run.
Setup& setup_for(const benchmark::State& state) {
  static std::unique_ptr<Setup> slots[kDataSets];
  const int which = static_cast<int>(state.range(0));
  auto& slot = slots[which];
  if (!slot) {
    slot = std::make_unique<Setup>();
    slot->params = read_data(which);
    rng_seed(slot->rng, 1);
    slot->chain = build_initial_chain(slot->params, slot->rng);
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 10; ++k) {
        update_topology(slot->chain, slot->rng);
        update_node_time(slot->chain, slot->rng);
        update_haplotype(slot->chain, slot->rng);
        if (which >= 3) {
          update_node_time_haplotype(slot->chain, slot->rng);
          update_narrow_exchange(slot->chain, slot->rng);
        }
      }
      update_mu(slot->chain, slot->params.tunemu, slot->rng);
      update_N(slot->chain, slot->params.tuneN, slot->rng);
    }
  }
  return *slot;
}

void BM_tree_loglik(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(tree_loglik(s.chain, s.chain.theta));
}

// A move of the genealogy sweep (it takes the chain and the generator alone).
template <int (*Move)(ChainState&, Rng&)>
void BM_sweep_move(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(Move(s.chain, s.rng));
}

void BM_update_mu(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(update_mu(s.chain, s.params.tunemu, s.rng));
}

void BM_update_N(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(update_N(s.chain, s.params.tuneN, s.rng));
}

void BM_update_tree_scale(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(update_tree_scale(s.chain, 0.05, s.rng));
}

void BM_update_ridge(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(update_ridge(s.chain, 0.1, s.rng));
}

// The rescoring of a theta move without the move: every branch at a theta 1% off, then
// the kept terms back (a rejection), or the new ones finished (a kept proposal).
void BM_rescore_rejected(benchmark::State& state) {
  Setup& s = setup_for(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(score_at_theta(s.chain, s.chain.theta * 1.01));
    restore_terms(s.chain);
  }
}

void BM_rescore_kept(benchmark::State& state) {
  Setup& s = setup_for(state);
  const double theta = s.chain.theta;
  int flip = 0;
  for (auto _ : state) {
    // Back and forth between theta and 1.01 theta, so that the state stays typical.
    s.chain.theta = (flip ^= 1) != 0 ? theta * 1.01 : theta;
    benchmark::DoNotOptimize(s.chain.loglik = score_at_theta(s.chain, s.chain.theta));
    keep_scored_terms(s.chain);
  }
}

void BM_initial_chain(benchmark::State& state) {
  const RunParams params = read_data(static_cast<int>(state.range(0)));
  Rng rng;
  rng_seed(rng, 1);
  for (auto _ : state) benchmark::DoNotOptimize(build_initial_chain(params, rng).loglik);
}

// Arg 0: 20 haplotypes x 5 loci; 1: 200 x 15; 2: 700 x 20.
BENCHMARK(BM_tree_loglik)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_sweep_move, update_topology)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_sweep_move, update_node_time)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_sweep_move, update_haplotype)->DenseRange(0, 2);
BENCHMARK(BM_update_mu)->DenseRange(0, 2);
BENCHMARK(BM_update_N)->DenseRange(0, 2);
BENCHMARK(BM_update_tree_scale)->DenseRange(0, 2);
BENCHMARK(BM_update_ridge)->DenseRange(0, 2);
BENCHMARK(BM_initial_chain)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Arg 3: 100 x 20 with one shared rate; 4: the same with twenty fixed rates.
BENCHMARK_TEMPLATE(BM_sweep_move, update_node_time_haplotype)->DenseRange(3, 4);
BENCHMARK_TEMPLATE(BM_sweep_move, update_narrow_exchange)->DenseRange(3, 4);
BENCHMARK(BM_rescore_rejected)->DenseRange(3, 4);
BENCHMARK(BM_rescore_kept)->DenseRange(3, 4);
BENCHMARK(BM_update_mu)->DenseRange(3, 4);

}  // namespace

BENCHMARK_MAIN();
