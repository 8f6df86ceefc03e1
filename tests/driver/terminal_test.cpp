// SPDX-License-Identifier: GPL-2.0-or-later
// What a run shows on a terminal and nowhere else: the progress line (its text; on
// standard error only, cleared before the closing report) and the default-value messages
// on lines of their own, while files and captured output keep their old form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "driver/driver.hpp"
#include "support/support.hpp"

using stepco::progress_text;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::start_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

const char* kData = "10 22 10\n9 25 12\n7 27 10\n9 25 11\n";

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

TEST(TerminalMessages, EachDefaultMessageEndsItsLineOnATerminalOnly) {
  const std::string param = "samples: 5\n";
  stepco::CollectedMessages plain;
  stepco::OwnLineMessages as_before(plain, false);
  stepco::parse_settings(param, "param", as_before);
  stepco::CollectedMessages lined;
  stepco::OwnLineMessages on_terminal(lined, true);
  stepco::parse_settings(param, "param", on_terminal);

  EXPECT_NE(std::string::npos, plain.out_text.find("500using default (non-informative) prior for muusing"));
  EXPECT_NE(std::string::npos, plain.out_text.find("default indatwarmup not found"));
  EXPECT_NE(std::string::npos, lined.out_text.find("default indat\nwarmup not found"));
  // The same messages, each ended: removing the added newlines gives the old text back.
  EXPECT_TRUE(lined.out_text.ends_with(
      "using default of 500\nusing default (non-informative) prior for mu\n"
      "using default (non-informative) prior for N\n"))
      << lined.out_text;
  std::string joined = lined.out_text;
  for (const char* added : {"indat\n", "500\n", "prior for mu\n", "prior for N\n"}) {
    const auto at = joined.find(added);
    ASSERT_NE(std::string::npos, at) << added;
    joined.erase(at + std::string(added).size() - 1, 1);
  }
  EXPECT_EQ(plain.out_text, joined);
}

// A pseudo-terminal for a run's standard output or error; its output is collected as it
// comes (a child blocks once the terminal's buffer is full).
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 && ptsname(master_) != nullptr) {
      name_ = ptsname(master_);
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~Terminal() {
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  bool usable() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  const std::string& seen() {
    char buffer[4096];
    for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) seen_.append(buffer, static_cast<std::size_t>(n));
    return seen_;
  }
  // Collects until `pid` ends (after `signal` is sent, when given); the exit status.
  int wait(pid_t pid, std::optional<int> signal = std::nullopt) {
    if (signal) kill(pid, *signal);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      seen();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seen();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int master_ = -1;
  std::string name_;
  std::string seen_;
};

TEST(ProgressMeter, OnATerminalTheLineIsOnStandardErrorAndClearedAtTheEnd) {
  Terminal terminal;
  if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal available here";
  TempDir dir;
  write_file(dir.file("data"), kData);
  // Longer than any test: ended by SIGINT once the line has shown.
  write_file(dir.file("param"), "datafile: data\nsamples: 100000000\nwarmup: 0\nNbetsamp: 1\ntreebetN: 1\npicgap: 0\n");
  const pid_t pid = start_stepco_binary({"param", "out"}, dir.path(), dir.file("stdout"), terminal.name());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int early = 0;
  while (terminal.seen().find(" left") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(0, waitpid(pid, &early, WNOHANG)) << "the run ended early, status " << early << ": " << terminal.seen();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(128 + SIGINT, terminal.wait(pid, SIGINT));
  const std::string seen = terminal.seen();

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

TEST(TerminalMessages, ARunOnATerminalPrintsTheDefaultMessagesOnLinesOfTheirOwn) {
  Terminal terminal;
  if (!terminal.usable()) GTEST_SKIP() << "no pseudo-terminal available here";
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), "datafile: data\nsamples: 10\nwarmup: 0\nseed: 3\n");
  const pid_t pid = start_stepco_binary({"param", "out"}, dir.path(), terminal.name(), terminal.name());
  EXPECT_EQ(0, terminal.wait(pid));
  // The terminal shows each newline as a carriage return and a line feed.
  EXPECT_NE(std::string::npos, terminal.seen().find("using default of 500\r\nusing default (non-informative) prior for "
                                                     "mu\r\nusing default (non-informative) prior for N\r\n"))
      << terminal.seen();
  // Captured, the output is as it always was.
  const auto captured = run_stepco_binary({"param", "again"}, dir.path());
  EXPECT_EQ(0, captured.status);
  EXPECT_NE(std::string::npos, captured.out.find("500using default (non-informative) prior for muusing"));
}

}  // namespace
