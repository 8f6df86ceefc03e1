// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary's memory: large inputs summarised a few quantities at a time within 40
// bytes per draw and quantity, and inputs that cannot fit refused before they are read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "helpers.hpp"
#include "summary/runs/analysis.hpp"
#include "summary/common/summary_error.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

namespace fs = std::filesystem;
using stepco::testing::TempDir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // shadow memory swells the resident size and the address space
#else
constexpr bool kSanitized = false;
#endif

std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const SummaryError& e) {
    return e.what();
  }
  return "<accepted>";
}

TEST(SummaryMemory, SizesBeyondMemoryAreRefusedWithWhatTheyNeed) {
  constexpr unsigned long long kMiB = 1ULL << 20;
  EXPECT_EQ("<accepted>", refusal([] { refuse_oversized_reading({100 * kMiB, 200 * kMiB}, 4096 * kMiB); }));
  EXPECT_EQ("the sample files hold 3072 MiB; reading them needs about 6144 MiB, more than the 4096 MiB of memory "
            "available",
            refusal([] { refuse_oversized_reading({1024 * kMiB, 2048 * kMiB}, 4096 * kMiB); }));
  // 10^8 draws: two quantities at once, 96 bytes per draw each.
  EXPECT_EQ("summarising 100000000 draws of each quantity (4 chains of 25000000) needs about 18311 MiB beyond the "
            "samples, more than the 16384 MiB of memory available",
            refusal([] { refuse_oversized_summary(4, 25000000, 8, 16384 * kMiB); }));
  EXPECT_EQ("<accepted>", refusal([] { refuse_oversized_summary(4, 25000000, 8, 18312 * kMiB); }));
  // Small summaries run every quantity at once.
  EXPECT_EQ("<accepted>", refusal([] { refuse_oversized_summary(2, 1000, 9, 9 * 96 * 2000); }));
  EXPECT_NE("<accepted>", refusal([] { refuse_oversized_summary(2, 1000, 9, 9 * 96 * 2000 - 1); }));
  EXPECT_EQ(0u, summaries_at_once(kSmallSummaryDraws));
  EXPECT_EQ(2u, summaries_at_once(kSmallSummaryDraws + 1));
}

TEST(SummaryMemory, ASampleFileLargerThanTheAddressSpaceIsRefusedBeforeReading) {
  if (kSanitized) GTEST_SKIP() << "an address-space limit cannot hold a sanitizer build";
  TempDir dir;
  // A sparse file: 8 GiB long, no disk used.
  { std::ofstream(dir.file("run")) << "1 2 3 4 5 6\n"; }
  fs::resize_file(dir.file("run"), 8ULL << 30);
  const auto r = testing::run_program(
      {"/bin/sh", "-c", "ulimit -v 1048576; exec '" STEPCO_SUMMARY_BINARY "' run"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("stepco-summary: the sample files hold 8192 MiB; reading them needs about 16384 MiB, more than the "
            "1024 MiB of memory available\n",
            r.err);
}

TEST(SummaryMemory, PeakMemoryOfALargeChainStaysWithin40BytesPerDrawAndQuantity) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build's resident size is not the program's";
  constexpr long kLines = 400000;  // above the size from which quantities are summarised two at a time
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.file("run").c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (long i = 0; i < kLines; ++i) {
      std::fprintf(f, "%g %g %g %g %g %g\n", -100 + u(gen), -50 + u(gen), 0.001 * u(gen), 1000 * u(gen),
                   3 * u(gen), 20 * u(gen));
    }
    ASSERT_EQ(0, std::fclose(f));
  }
  const pid_t pid = stepco::testing::start_program(STEPCO_SUMMARY_BINARY, {"run"}, dir.path(), dir.file("out"),
                                                   dir.file("err"));
  int status = 0;
  rusage usage{};
  ASSERT_EQ(pid, wait4(pid, &status, 0, &usage));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stepco::testing::read_file(dir.file("err"));
  const double quantities = 8;  // without a generation time
  const double bytes_per_draw_and_quantity = static_cast<double>(usage.ru_maxrss) * 1024 / (kLines * quantities);
  EXPECT_LE(bytes_per_draw_and_quantity, 40.0);
  std::printf("peak %ld KiB: %.1f bytes per draw and quantity\n", usage.ru_maxrss, bytes_per_draw_and_quantity);
}

}  // namespace
}  // namespace stepco::summary
