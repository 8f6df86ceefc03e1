// SPDX-License-Identifier: GPL-2.0-or-later
// Limits of the start-up: sizes beyond memory, alleles beyond the supported range, a
// starting likelihood of zero.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>

#include "helpers.hpp"

namespace stepco {
namespace {

using testing::fatal_message;
using testing::seeded;

TEST(StartUpLimits, SizesBeyondMemoryAreRefusedBeforeAllocating) {
  // 46 342 haplotypes once overflowed an int pair count; now only memory limits the size.
  EXPECT_EQ("<no fatal error>", fatal_message([] { refuse_oversized_genealogy(46342, 10, 1ULL << 34); }));
  EXPECT_EQ("<no fatal error>", fatal_message([] { refuse_oversized_genealogy(2, 1, genealogy_bytes(2, 1)); }));
  const std::string too_big = fatal_message([] { refuse_oversized_genealogy(20000000, 10, 1ULL << 30); });
  EXPECT_TRUE(too_big.starts_with("the genealogy of 20000000 haplotypes at 10 loci needs ")) << too_big;
  EXPECT_TRUE(too_big.ends_with(" MiB, more than the 1024 MiB of memory available")) << too_big;
  EXPECT_EQ("the data hold 1073741824 haplotypes; at most 1073741823 fit in a genealogy",
            fatal_message([] { refuse_oversized_genealogy(1 << 30, 1, ~0ULL); }));
  EXPECT_GT(available_memory_bytes(), 0ULL);
}

TEST(StartUpLimits, AllelesBeyondTheSupportedRangeNameBadness) {
  for (const double badness : {1e6, 1e9, 3e38}) {
    SCOPED_TRACE(badness);
    IntMatrix data(3, 2);
    const int values[] = {10, 12, 11, 12, 10, 13};
    for (int i = 0; i < 6; ++i) data[i / 2 + 1][i % 2 + 1] = values[i];
    Rng rng = seeded(4);
    const std::string message = fatal_message([&] { build_random_genealogy(data, 3, 2, badness, rng); });
    EXPECT_NE(std::string::npos, message.find("outside the supported repeat counts 0 to 100000")) << message;
    EXPECT_NE(std::string::npos, message.find("badness")) << message;
  }
  // A missing allele filled from a partner at the top of the range stays in it.
  IntMatrix edge(2, 1);
  edge[1][1] = 100000;
  edge[2][1] = -1;
  Rng rng = seeded(1);
  const ChainState chain = build_random_genealogy(edge, 2, 1, 0.01, rng);
  EXPECT_EQ(100000, chain.node(2)->hap[1]);
  EXPECT_LE(chain.root->hap[1], 100000);
}

TEST(StartUpLimits, AZeroStartingLikelihoodNamesTheLargestRepeatDifference) {
  RunParams params;
  params.nhap = 2;
  params.nloci = 2;
  params.data = IntMatrix(2, 2);
  params.data[1][1] = 12;
  params.data[1][2] = 0;
  params.data[2][1] = 13;
  params.data[2][2] = 100000;
  Rng rng = seeded(1);
  const std::string message = fatal_message([&] { build_initial_chain(params, rng); });
  EXPECT_TRUE(message.starts_with("the starting genealogy has log-likelihood -inf")) << message;
  EXPECT_NE(std::string::npos, message.find("largest repeat difference between two haplotypes is 100000 (locus 2)"))
      << message;
}

// What StartUpProgress writes to standard error for joins reported 0.6 s apart, with
// standard error on a terminal (a pseudo-terminal) or on a pipe.
std::string progress_shown(bool terminal) {
  int reader = -1;
  int writer = -1;
  if (terminal) {
    if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0) return "<no pseudo-terminal>";
  } else {
    int fds[2];
    if (pipe(fds) != 0) return "<no pipe>";
    reader = fds[0];
    writer = fds[1];
  }
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(writer, STDERR_FILENO);
  {
    StdioSink console;
    StartUpProgress progress(5, &console);
    for (int joins = 1; joins <= 4; ++joins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(joins == 2 ? 600 : 0));
      progress.joined(joins);
    }
    progress.finish();
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(writer);
  std::string shown;
  char buffer[256];
  for (ssize_t got; (got = read(reader, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(got));
  close(reader);
  return shown;
}

TEST(StartUpLimits, ProgressIsShownOnATerminalOnly) {
  // Only the join reported after the pause is due; the last line ends the display.
  EXPECT_EQ("\rbuilding the starting genealogy: 2 of 4 joins\rbuilding the starting genealogy: 4 of 4 joins\r\n",
            progress_shown(true));
  EXPECT_EQ("", progress_shown(false));
}

}  // namespace
}  // namespace stepco
