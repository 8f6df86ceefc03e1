// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the tests of the sampler's modules, shared by several test folders:
// seeded generators, small data matrices, scored random chains and the message of a
// fatal error.
#pragma once

#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/core.hpp"
#include "genealogy/genealogy.hpp"
#include "input/input.hpp"
#include "numerics/numerics.hpp"

namespace stepco::testing {

// A generator seeded as the driver seeds it.
Rng seeded(int seed);

// Generator states compare equal when every field, the kept normal deviate included,
// is the same.
bool same_state(const Rng& a, const Rng& b);

// A data matrix from its rows (all of one length, at least one row).
IntMatrix matrix(const std::vector<std::vector<int>>& rows);

// A data matrix of n rows and nloci columns with alleles around 20 (spread `spread`),
// each cell missing (negative) with probability `missing`.
IntMatrix random_data(std::mt19937& gen, int n, int nloci, int spread, double missing = 0.0);

// Run parameters over `data` with the given badness, the rest as by default.
RunParams params_for(IntMatrix data, double badness);

// A random starting genealogy over `data` (badness 0.01, a generator seeded with `seed`)
// at the given mu, N and theta, with its log-likelihood and coalescent log density
// computed from scratch.
ChainState scored_chain(const IntMatrix& data, int seed, double mu, double N, double theta);

// The message of the FatalError that f throws, or "<no fatal error>". f takes no
// argument, or a MessageSink (then it gets one that collects).
template <class F>
std::string fatal_message(F&& f) {
  try {
    if constexpr (std::is_invocable_v<F, MessageSink&>) {
      CollectedMessages messages;
      std::forward<F>(f)(messages);
    } else {
      std::forward<F>(f)();
    }
  } catch (const FatalError& e) {
    return e.what();
  }
  return "<no fatal error>";
}

}  // namespace stepco::testing
