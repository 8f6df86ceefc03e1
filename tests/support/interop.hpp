// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of other programs reading or running what ours write (R's ape, dendropy,
// Biopython, TreeAnnotator, FigTree, BEAST): each skips, saying why, when its program is
// missing; with STEPCO_REQUIRE_TREE_TOOLS=1 (as in CI, after scripts/install-deps trees)
// a missing program fails instead.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace stepco::testing {

inline bool tree_tools_required() {
  const char* v = std::getenv("STEPCO_REQUIRE_TREE_TOOLS");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace stepco::testing

#define STEPCO_SKIP_OR_FAIL(why)                                                                      \
  do {                                                                                                \
    if (::stepco::testing::tree_tools_required()) FAIL() << (why) << " (STEPCO_REQUIRE_TREE_TOOLS=1)"; \
    GTEST_SKIP() << (why) << "; scripts/install-deps trees installs it";                              \
  } while (0)
