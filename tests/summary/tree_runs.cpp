// SPDX-License-Identifier: GPL-2.0-or-later
#include "tree_runs.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace stepco::summary::testing {

TwoRuns::TwoRuns() {
  stepco::testing::write_file(dir.file("data"), kTreeData);
  for (int seed : {1, 2}) {
    const std::string p = "p" + std::to_string(seed);
    stepco::testing::write_file(dir.file(p), "datafile: data\nsamples: 240\nwarmup: 30\nNbetsamp: 2\ntreebetN: 3\n"
                                             "picgap: 3\ntreegap: 3\nseed: " + std::to_string(seed) +
                                                 "\nmuprior: gamma(4,1600)\nNprior: lognormal(8,1)\n");
    const auto r = run_program({STEPCO_MAIN_BINARY, p, "r" + std::to_string(seed)}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

std::vector<SampledTree> TwoRuns::trees(long first_after, long last) const {
  std::vector<SampledTree> all;
  for (std::size_t c = 0; c < 2; ++c) {
    const std::string run = (dir.path() / ("r" + std::to_string(c + 1))).string();
    auto s = read_run_trees(run, c, std::nullopt, std::nullopt, first_after, last);
    for (auto& t : s.trees) all.push_back(std::move(t));
  }
  return all;
}

}  // namespace stepco::summary::testing
