// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line: its text, and a run whose standard error is a pseudo-terminal (the
// line is there, on standard error only, and cleared before the run's closing report).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver.hpp"
#include "support/support.hpp"

using stepco::progress_text;
using stepco::testing::read_file;
using stepco::testing::start_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

TEST(ProgressMeter, TextShowsCountRateAndTimeLeft) {
  struct Case {
    long long done, total;
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, 100, 0, " 0/100 iterations"},                    // no rate yet
      {0, 100, 5, " 0/100 iterations"},                    // a rate of zero gives no time left
      {50, 200, 10, " 50/200 iterations, 5/s, 30s left"},  // three figures below 100/s
      {3, 10, 2, " 3/10 iterations, 1.5/s, 5s left"},
      {1000, 361000, 1, " 1000/361000 iterations, 1000/s, 6m00s left"},
      {2000, 200000, 1.5, " 2000/200000 iterations, 1333/s, 2m29s left"},
      {10, 36010, 10, " 10/36010 iterations, 1/s, 10h00m left"},
      {7, 7, 3, " 7/7 iterations, 2.33/s, 0s left"},
      {1, 1000000000000LL, 1000, " 1/1000000000000 iterations"},  // centuries are no answer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, progress_text(c.done, c.total, c.seconds)) << c.done << " " << c.total << " " << c.seconds;
  }
}

// Reads what the pseudo-terminal has so far (the child blocks once its buffer is full).
void drain(int master, std::string& seen) {
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
}

TEST(ProgressMeter, OnATerminalTheLineIsOnStandardErrorAndClearedAtTheEnd) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    GTEST_SKIP() << "no pseudo-terminal available here";
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string terminal = ptsname(master);

  TempDir dir;
  write_file(dir.file("data"), "10 22 10\n9 25 12\n7 27 10\n9 25 11\n");
  // Longer than any test: ended by SIGINT once the line has shown.
  write_file(dir.file("param"), "datafile: data\nsamples: 100000000\nwarmup: 0\nNbetsamp: 1\ntreebetN: 1\npicgap: 0\n");
  const pid_t pid = start_stepco_binary({"param", "out"}, dir.path(), dir.file("stdout"), terminal);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(" left") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    drain(master, seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGINT);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    drain(master, seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  drain(master, seen);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;

  // Drawn after the cursor and the cursor put back: "/100000000 iterations, R/s, T left".
  const auto at = seen.find("/100000000 iterations, ");
  ASSERT_NE(std::string::npos, at) << seen;
  EXPECT_TRUE(seen.starts_with("\0337\033[?7l ")) << seen;
  EXPECT_NE(std::string::npos, seen.find(" left\033[K\033[?7h\0338", at)) << seen;
  // Cleared once the sampling ends: nothing of it stays beside the closing report.
  EXPECT_TRUE(seen.ends_with("\0338\033[K")) << seen;

  // Standard output, a file here, keeps its dots and nothing else.
  const std::string out = read_file(dir.file("stdout"));
  EXPECT_EQ(std::string::npos, out.find('\033'));
  EXPECT_EQ(std::string::npos, out.find("iterations"));
  EXPECT_NE(std::string::npos, out.find("Getting Samples\n......"));
}

}  // namespace
