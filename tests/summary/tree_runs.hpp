// SPDX-License-Identifier: GPL-2.0-or-later
// Two short stepco runs on a seven-row data set, each recording every third genealogy
// (r1.trees, r2.trees) and a snapshot every third sample: the genealogies the tree
// tests read.
#pragma once

#include <string>
#include <vector>

#include "summary/trees/genealogies.hpp"
#include "support/support.hpp"

namespace stepco::summary::testing {

// Rows 2 and 6 are equal haplotypes.
inline constexpr const char* kTreeData =
    "14 12 23 10\n15 12 22 10\n14 13 23 11\n16 12 22 10\n14 12 24 10\n15 12 22 10\n13 12 23 9\n";
inline constexpr std::size_t kTreeRows = 7;

struct TwoRuns {
  stepco::testing::TempDir dir;
  TwoRuns();  // runs r1 and r2 (seeds 1 and 2) of 240 samples in `dir`, beside "data"
  // The genealogies of both runs with sample numbers in (first_after, last], chain by chain.
  std::vector<SampledTree> trees(long first_after, long last) const;
};

}  // namespace stepco::summary::testing
