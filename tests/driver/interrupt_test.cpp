// SPDX-License-Identifier: GPL-2.0-or-later
// Runs ended from outside: SIGINT and SIGTERM finish the sample in hand and close every
// file whole; after SIGKILL the files hold whole lines and the complete settings echo.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.hpp"
#include "input/par_format.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::start_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::wait_for_status;
using stepco::testing::write_file;

namespace {

const char* kData = "10 22 10\n9 25 12\n7 27 10\n9 25 11\n";
// Long enough never to end on its own within a test.
const std::string kParam =
    "datafile: data\nsamples: 100000000\nwarmup: 0\nNbetsamp: 1\ntreebetN: 1\npicgap: 0\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A whole sample line: six numbers, each followed by one blank.
bool whole_sample_line(const std::string& line) {
  std::istringstream fields(line);
  int n = 0;
  for (double v; fields >> v;) ++n;
  return n == 6 && fields.eof() && !line.empty() && line.back() == ' ';
}

std::size_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::size_t>(size);
}

TEST(Interrupt, SigintAndSigtermFinishTheSampleAndCloseEveryFile) {
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    write_file(dir.file("data"), kData);
    write_file(dir.file("param"), kParam);
    const pid_t pid = start_stepco_binary({"param", "out"}, dir.path(), dir.file("stdout"), dir.file("stderr"));
    // Wait for a few sample lines, then interrupt.
    for (int i = 0; i < 2000 && file_size_or_zero(dir.file("out")) < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, sig);
    const int status = wait_for_status(pid);
    EXPECT_EQ(128 + sig, status);
    const auto lines = lines_of(read_file(dir.file("out")));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_TRUE(whole_sample_line(line)) << line;
    EXPECT_EQ('\n', read_file(dir.file("out")).back());
    EXPECT_TRUE(read_file(dir.file("out.end")).ends_with(";"));
    // The note closes the settings file, after the proportions and their blank line.
    const std::string note =
        stepco::interruption_note(sig == SIGINT ? "SIGINT" : "SIGTERM", static_cast<int>(lines.size()), 100000000);
    const std::string par = read_file(dir.file("out.par"));
    EXPECT_NE(std::string::npos, par.find("\nproportion accepted:\ntree ")) << par;
    EXPECT_TRUE(par.ends_with("\n\n" + note)) << par;
    EXPECT_NE(std::string::npos, read_file(dir.file("stdout")).find(note));
    EXPECT_EQ("", read_file(dir.file("stderr")));
  }
}

TEST(Interrupt, SigkillAtAnyMomentLeavesWholeLinesAndTheWholeEcho) {
  // The settings echo of a complete run, to compare with what a killed run left.
  TempDir ref;
  write_file(ref.file("data"), kData);
  write_file(ref.file("param"), "datafile: data\nsamples: 100000000\nwarmup: 0\nNbetsamp: 1\ntreebetN: 1\npicgap: 0\n");
  std::string echo;
  {
    const pid_t pid = start_stepco_binary({"param", "out"}, ref.path(), ref.file("stdout"), ref.file("stderr"));
    for (int i = 0; i < 2000 && file_size_or_zero(ref.file("out")) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGTERM);
    wait_for_status(pid);
    const std::string par = read_file(ref.file("out.par"));
    echo = par.substr(0, par.find("\nproportion accepted:"));
    ASSERT_NE(std::string::npos, echo.find("Nprior: uniform"));
  }

  // Half the kills come at a random moment of the start-up, half at a random moment after
  // the first sample line appeared, so that both phases are hit however slow the build
  // (sanitizers) or the machine is.
  constexpr int kRuns = 100;
  constexpr int kAtOnce = 10;
  std::mt19937 random(12);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  std::bernoulli_distribution in_sampling(0.5);
  int with_samples = 0;
  for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<pid_t> pids;
    std::vector<int> delays;
    std::vector<bool> after_first_sample;
    for (int r = 0; r < kAtOnce; ++r) {
      dirs.push_back(std::make_unique<TempDir>());
      write_file(dirs.back()->file("data"), kData);
      write_file(dirs.back()->file("param"), kParam);
      delays.push_back(delay_us(random));
      after_first_sample.push_back(in_sampling(random));
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int r = 0; r < kAtOnce; ++r) {
      pids.push_back(start_stepco_binary({"param", "out"}, dirs[r]->path(), dirs[r]->file("stdout"),
                                         dirs[r]->file("stderr")));
    }
    std::vector<Clock::time_point> kill_at(kAtOnce, Clock::time_point::max());
    for (int r = 0; r < kAtOnce; ++r) {
      if (!after_first_sample[r]) kill_at[r] = start + std::chrono::microseconds(delays[r]);
    }
    std::vector<bool> killed(kAtOnce, false);
    for (int left = kAtOnce; left > 0;) {
      const auto now = Clock::now();
      for (int r = 0; r < kAtOnce; ++r) {
        if (killed[r]) continue;
        if (kill_at[r] == Clock::time_point::max() && file_size_or_zero(dirs[r]->file("out")) > 0) {
          kill_at[r] = now + std::chrono::microseconds(delays[r]);
        }
        if (now >= kill_at[r] || now - start > std::chrono::seconds(60)) {
          kill(pids[r], SIGKILL);
          killed[r] = true;
          --left;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int r = 0; r < kAtOnce; ++r) {
      EXPECT_EQ(128 + SIGKILL, wait_for_status(pids[r]));
      const TempDir& d = *dirs[r];
      SCOPED_TRACE("killed " + std::to_string(delays[r]) + " us after " +
                   (after_first_sample[r] ? "the first sample" : "the start") + " in " + d.path().string());
      if (!fs::exists(d.file("out"))) continue;
      const std::string samples = read_file(d.file("out"));
      const auto lines = lines_of(samples);
      // Every line but the last is whole; the last may be cut only if it has no newline.
      for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(whole_sample_line(lines[i])) << lines[i];
      if (!lines.empty() && samples.back() == '\n') {
        EXPECT_TRUE(whole_sample_line(lines.back())) << lines.back();
      }
      // The sample file is opened after the echo is complete and flushed.
      EXPECT_TRUE(read_file(d.file("out.par")).starts_with(echo));
      if (!lines.empty()) ++with_samples;
    }
  }
  // The kills fall across the whole run, sampling included.
  EXPECT_GT(with_samples, kRuns / 4);
}

TEST(Interrupt, APhaseOfIntMaxIterationsEnds) {
  int i = INT_MAX - 2;
  int steps = 0;
  while (stepco::next_iteration(i, INT_MAX)) ++steps;
  EXPECT_EQ(2, steps);
  EXPECT_EQ(INT_MAX, i);
  i = 0;
  EXPECT_FALSE(stepco::next_iteration(i, 0));
  EXPECT_FALSE(stepco::next_iteration(i, -3));
  EXPECT_EQ(0, i);
}

}  // namespace
