// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of one multi-step branch term against the one-step Bessel term it replaces, at a
// few x (expected mutations), P and d; and of a table of the orders 0..20 at once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "numerics/numerics.hpp"

namespace {

using namespace stepco;

// x, P (in thousandths: 0 is the one-step term) and d as the benchmark's arguments.
void set_arguments(benchmark::internal::Benchmark* b) {
  for (int x : {1, 10, 100}) {
    for (int p : {0, 100, 300, 900}) {
      for (int d : {0, 3, 20}) b->Args({x, p, d});
    }
  }
}

// The one-step term as the likelihood forms it: log of exp(-x) I_d(x).
double one_step_term(int d, double x) {
  if (d == 0) return std::log(bessel_i0_scaled(x));
  if (d == 1) return std::log(bessel_i1_scaled(x));
  return std::log(bessel_in(d, x));
}

void BM_one_step_term(benchmark::State& state) {
  double x = static_cast<double>(state.range(0));
  const int d = static_cast<int>(state.range(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(one_step_term(d, x));
  }
}

void BM_multistep_term(benchmark::State& state) {
  double x = static_cast<double>(state.range(0));
  const double p = static_cast<double>(state.range(1)) / 1000.0;
  const int d = static_cast<int>(state.range(2));
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(multistep_log_term(d, x, p));
  }
}

// All orders 0..20 at one (x, P), as for a branch with many loci.
void BM_multistep_table(benchmark::State& state) {
  double x = static_cast<double>(state.range(0));
  const double p = static_cast<double>(state.range(1)) / 1000.0;
  std::vector<double> out(21);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    multistep_log_terms(x, p, 20, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(BM_one_step_term)->Apply(set_arguments);
BENCHMARK(BM_multistep_term)->Apply(set_arguments);
BENCHMARK(BM_multistep_table)->ArgsProduct({{1, 10, 100}, {0, 100, 300, 900}});
