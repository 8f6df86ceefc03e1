// Cost of each move and of a whole-genealogy likelihood pass, on a small (20 x 5) and a
// large (200 x 15) data set. The chain is warmed up first so it sits in a typical state.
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

// Keeps one warmed-up chain per data set for the whole benchmark run.
Setup& setup_for(const std::string& file) {
  static std::unique_ptr<Setup> small, large;
  auto& slot = file == "haps_20x5.txt" ? small : large;
  if (!slot) {
    slot = std::make_unique<Setup>();
    CollectedMessages messages;  // a well-formed file: nothing to show
    slot->params.data = readintegermatrix(std::string(STEPCO_BENCH_DATA) + "/" + file, slot->params.nhap,
                                          slot->params.nloci, messages);
    rng_seed(slot->rng, 1);
    slot->chain = build_initial_chain(slot->params, slot->rng);
    for (int i = 0; i < 200; ++i) {
      for (int k = 0; k < 10; ++k) {
        update_topology(slot->chain, slot->rng);
        update_node_time(slot->chain, slot->rng);
        update_haplotype(slot->chain, slot->rng);
      }
      update_mu(slot->chain, slot->params.tunemu, slot->rng);
      update_N(slot->chain, slot->params.tuneN, slot->rng);
    }
  }
  return *slot;
}

const char* data_file(const benchmark::State& state) {
  return state.range(0) == 0 ? "haps_20x5.txt" : "haps_200x15.txt";
}

void BM_tree_loglik(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(tree_loglik(s.chain, s.chain.theta));
}

void BM_update_topology(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(update_topology(s.chain, s.rng));
}

void BM_update_node_time(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(update_node_time(s.chain, s.rng));
}

void BM_update_haplotype(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(update_haplotype(s.chain, s.rng));
}

void BM_update_mu(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(update_mu(s.chain, s.params.tunemu, s.rng));
}

void BM_update_N(benchmark::State& state) {
  Setup& s = setup_for(data_file(state));
  for (auto _ : state) benchmark::DoNotOptimize(update_N(s.chain, s.params.tuneN, s.rng));
}

// Arg 0: 20 haplotypes x 5 loci; arg 1: 200 x 15.
BENCHMARK(BM_tree_loglik)->Arg(0)->Arg(1);
BENCHMARK(BM_update_topology)->Arg(0)->Arg(1);
BENCHMARK(BM_update_node_time)->Arg(0)->Arg(1);
BENCHMARK(BM_update_haplotype)->Arg(0)->Arg(1);
BENCHMARK(BM_update_mu)->Arg(0)->Arg(1);
BENCHMARK(BM_update_N)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
