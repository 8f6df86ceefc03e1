// SPDX-License-Identifier: GPL-2.0-or-later
// Checkpoints seen from outside: runs killed with SIGKILL at random moments (inside
// checkpoint writes too) and resumed, several times over, end with the same files, byte for
// byte, as a run never stopped; checkpoints that do not belong to the run are refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "driver/checkpoint.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

// The last row lacks a value: the starting genealogy fills it in, so the checkpoint must
// carry the leaves' alleles too.
const char* kData = "10 22 10\n9 25 12\n7 27 10\n9 25 11\n9 25 12\n8 25 11\n8 24\n";
// Checkpoints in both phases, snapshots, the genealogy record: every output a run keeps open
// or writes later.
const char* kSettings =
    "datafile: data\nsamples: 200\nwarmup: 40\nNbetsamp: 2\ntreebetN: 2\nseed: 11\npicgap: 30\n"
    "treegap: 9\nmuprior: gamma(2,1000)\nNprior: uniform\ncheckpoint: 4\n";

// Moves along the ridges and steps tuned in a warm-up as long as the sampling: the tuned
// steps and the tuner's count must come back too, from checkpoints inside the warm-up.
const char* kAdaptSettings =
    "datafile: data\nsamples: 100\nwarmup: 100\nNbetsamp: 2\ntreebetN: 2\nseed: 12\npicgap: 30\n"
    "treegap: 9\nmuprior: gamma(2,1000)\nNprior: uniform\nrescale: 1\nadapt: 1\njointnode: 1\ncheckpoint: 4\n";

// An expansion whose rate and start are estimated: the history's state and the growth
// moves' steps, tuned in the warm-up, must come back too, and the demography record is cut
// back with the other outputs.
const std::string kGrowthSettings = std::string(kAdaptSettings) +
                                    "growth: expansion\ngrowthrate: 1\ngrowthstart: 0.5\ngrowthprior: gamma(2,1)\n"
                                    "startprior: lognormal(0,1)\n";

// Estimated rates of the loci: the rates and the trade move's step come back too, and the
// rates record is cut back with the other outputs.
const std::string kRatesSettings = std::string(kAdaptSettings) + "locusrateprior: dirichlet(2)\n";
// P of the multi-step model estimated: P is state, and OUTBASE.rates an output cut back
// to the checkpoint like the others.
const std::string kMultistepSettings = std::string(kAdaptSettings) + "multistepprior: uniform(0,0.5)\n";

void set_up(const TempDir& dir, const std::string& settings = kSettings) {
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings);
}

// Every file of a folder but the inputs, by name.
std::map<std::string, std::string> outputs_of(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "data" && name != "param") files[name] = read_file(entry.path().string());
  }
  return files;
}

// Starts stepco in `cwd`, its output thrown away; the environment is built before fork so
// the child calls nothing but system calls before exec.
pid_t spawn(const std::vector<std::string>& args, const fs::path& cwd, int delay_ms) {
  std::vector<std::string> strings = {stepco::testing::stepco_binary()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string delay = "STEPCO_CHECKPOINT_TEST_DELAY_MS=" + std::to_string(delay_ms);
  std::vector<char*> envp = {delay.data(), nullptr};
  const std::string folder = cwd.string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

struct Reference {
  std::map<std::string, std::string> files;
  std::chrono::microseconds duration{0};
};

// An uninterrupted run with the same delay as the killed ones, timed.
Reference reference_run(int delay_ms, const std::string& settings = kSettings) {
  TempDir dir;
  set_up(dir, settings);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn({"param", "res"}, dir.path(), delay_ms);
  int status = 0;
  waitpid(pid, &status, 0);
  Reference ref;
  ref.duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ref.files = outputs_of(dir.path());
  return ref;
}

struct TrialResult {
  int kills = 0;
  int kills_in_checkpoint_write = 0;
  int kills_before_first_checkpoint = 0;
  int kills_in_warmup = 0;
  std::map<std::string, std::string> files;
  std::string failure;
};

// One run killed up to `max_kills` times at uniformly drawn moments, each time resumed,
// the last resume left to finish.
TrialResult killed_and_resumed(unsigned seed, const Reference& ref, int delay_ms, int max_kills, int sig = SIGKILL,
                              const std::string& settings = kSettings) {
  TempDir dir;
  set_up(dir, settings);
  std::mt19937 gen(seed);
  // Over half a run's length: a resume has less left to do than a whole run.
  std::uniform_int_distribution<long long> moment(0, ref.duration.count() / 2);
  TrialResult result;
  for (int attempt = 0;; ++attempt) {
    const std::vector<std::string> args =
        attempt == 0 ? std::vector<std::string>{"param", "res"} : std::vector<std::string>{"--resume", "param", "res"};
    const pid_t pid = spawn(args, dir.path(), delay_ms);
    int status = 0;
    if (attempt < max_kills) {
      std::this_thread::sleep_for(std::chrono::microseconds(moment(gen)));
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, sig);
        waitpid(pid, &status, 0);
        // SIGTERM lets the run finish its iteration, save a checkpoint and end with 143;
        // one that comes before the run has started iterating (on a loaded machine it can)
        // ends the process by its default action, as a kill would.
        const bool before_handlers = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        if (sig == SIGTERM && !(WIFEXITED(status) && WEXITSTATUS(status) == 143) &&
            !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !before_handlers) {
          result.failure = "SIGTERM ended attempt " + std::to_string(attempt) + " with status " + std::to_string(status);
        }
        ++result.kills;
        if (fs::exists(dir.path() / "res.ckpt.tmp")) ++result.kills_in_checkpoint_write;
        if (!fs::exists(dir.path() / "res.ckpt")) ++result.kills_before_first_checkpoint;
        // No sample line yet: the kill came in the warm-up.
        if (!fs::exists(dir.path() / "res") || fs::file_size(dir.path() / "res") == 0) ++result.kills_in_warmup;
        continue;
      }
    } else {
      waitpid(pid, &status, 0);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      result.failure = "attempt " + std::to_string(attempt) + " ended with status " + std::to_string(status);
    }
    break;
  }
  result.files = outputs_of(dir.path());
  return result;
}

}  // namespace

TEST(CheckpointResume, CheckpointsChangeNoOutputAndLeaveNothingBehind) {
  TempDir with, without;
  set_up(with);
  std::string plain = kSettings;
  plain.erase(plain.find("checkpoint: 4\n"));
  set_up(without, plain);
  const auto a = run_stepco_binary({"param", "res"}, with.path());
  const auto b = run_stepco_binary({"param", "res"}, without.path());
  ASSERT_EQ(0, a.status) << a.err;
  ASSERT_EQ(0, b.status) << b.err;
  auto files_with = outputs_of(with.path());
  auto files_without = outputs_of(without.path());
  // The echo names the setting; nothing else differs, and no checkpoint stays.
  std::string& par = files_with["res.par"];
  const std::size_t line = par.find("checkpoint: 4\n");
  ASSERT_NE(std::string::npos, line);
  par.erase(line, std::string("checkpoint: 4\n").size());
  EXPECT_EQ(files_without, files_with);
  EXPECT_TRUE(files_with.count("res.1") && files_with.count("res.trees") && files_with.count("res.end"));
}

// Runs each killed up to 5 times at random moments and resumed, until 60 kills have
// landed (a run that ends before its moment ends its trial early). The checkpoint writes
// are slowed down so that a good share of the kills lands inside one.
class KilledRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(KilledRuns, ResumedEndByteIdentical) {
  const std::string settings = GetParam();
  const int delay_ms = 2;
  const Reference ref = reference_run(delay_ms, settings);
  ASSERT_FALSE(ref.files.empty());
  ASSERT_EQ(0u, ref.files.count("res.ckpt"));

  const int wanted_kills = 60;
  const int max_trials = 100;
  const int kills_per_trial = 5;
  std::vector<TrialResult> results(max_trials);
  std::atomic<int> next{0};
  std::atomic<int> landed{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i; landed < wanted_kills && (i = next++) < max_trials;) {
        results[i] = killed_and_resumed(1000 + i, ref, delay_ms, kills_per_trial, SIGKILL, settings);
        landed += results[i].kills;
      }
    });
  }
  for (auto& w : workers) w.join();
  const int trials = std::min(next.load(), max_trials);

  int kills = 0, in_write = 0, before_first = 0, in_warmup = 0;
  for (int i = 0; i < trials; ++i) {
    const TrialResult& r = results[i];
    EXPECT_EQ("", r.failure) << "trial " << i;
    kills += r.kills;
    in_write += r.kills_in_checkpoint_write;
    before_first += r.kills_before_first_checkpoint;
    in_warmup += r.kills_in_warmup;
    EXPECT_EQ(ref.files.size(), r.files.size()) << "trial " << i;
    for (const auto& [name, bytes] : ref.files) {
      const auto it = r.files.find(name);
      if (it == r.files.end()) {
        ADD_FAILURE() << "trial " << i << ": " << name << " is missing";
      } else {
        EXPECT_TRUE(bytes == it->second) << "trial " << i << ": " << name << " differs";
      }
    }
  }
  std::printf("%d kills: %d inside a checkpoint write, %d in the warm-up, %d before the first checkpoint\n", kills,
              in_write, in_warmup, before_first);
  EXPECT_GE(kills, wanted_kills);
  EXPECT_GE(in_write, 5);
  EXPECT_GE(in_warmup, 5);
}

INSTANTIATE_TEST_SUITE_P(CheckpointResume, KilledRuns,
                         ::testing::Values(kSettings, kAdaptSettings, kGrowthSettings.c_str(), kRatesSettings.c_str(),
                                           kMultistepSettings.c_str()),
                         [](const auto& info) {
                           return info.index == 0   ? "Classic"
                                  : info.index == 1 ? "RescaleAdapt"
                                  : info.index == 2 ? "Growth"
                                  : info.index == 3 ? "EstimatedRates"
                                                    : "Multistep";
                         });

// A batch system's time limit sends SIGTERM: the run saves its state as it stops, and the
// resumed run still ends with the same files.
TEST(CheckpointResume, RunsStoppedBySigtermResumeToTheSameFiles) {
  for (const char* settings : {kSettings, kAdaptSettings}) {
    const Reference ref = reference_run(0, settings);
    for (unsigned seed = 1; seed <= 6; ++seed) {
      const TrialResult r = killed_and_resumed(seed, ref, 0, 2, SIGTERM, settings);
      EXPECT_EQ("", r.failure) << "seed " << seed << "\n" << settings;
      EXPECT_TRUE(ref.files == r.files) << "seed " << seed << "\n" << settings;
    }
  }
}

namespace {

// A run killed once its first checkpoint is on the disk.
// The checkpoint text with field `name` set to `value` and the checksum made right again,
// as a forger (or another program) would write it.
std::string forged(const std::string& text, const std::string& name, const std::string& value) {
  const std::size_t at = text.find("\n" + name + " ") + 1;
  std::string body = text.substr(0, text.rfind('\n', text.size() - 2) + 1);
  body.replace(at + name.size() + 1, body.find('\n', at) - at - name.size() - 1, value);
  char sum[40];
  std::snprintf(sum, sizeof sum, "checksum %016" PRIx64 "\n", stepco::fnv1a64(body));
  return body + sum;
}

void make_killed_run(const TempDir& dir) {
  set_up(dir);
  const pid_t pid = spawn({"param", "res"}, dir.path(), 5);
  while (!fs::exists(dir.path() / "res.ckpt")) std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

TEST(CheckpointResume, WithoutACheckpointTheRunStartsAgain) {
  TempDir fresh, resumed;
  set_up(fresh);
  set_up(resumed);
  ASSERT_EQ(0, run_stepco_binary({"param", "res"}, fresh.path()).status);
  // Leftovers of a run killed before its first checkpoint are simply overwritten.
  write_file(resumed.file("res"), "torn line");
  write_file(resumed.file("res.ckpt.tmp"), "half a checkpoint");
  const auto r = run_stepco_binary({"--resume", "param", "res"}, resumed.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("no checkpoint res.ckpt: the run starts from the beginning"));
  EXPECT_EQ(outputs_of(fresh.path()), outputs_of(resumed.path()));
}

// Each case spoils a killed run in one way; the resume must refuse with its reason, and
// once the damage is undone the run must still resume to the right result.
TEST(CheckpointResume, CheckpointsThatDoNotBelongAreRefused) {
  TempDir ref_dir;
  set_up(ref_dir);
  ASSERT_EQ(0, run_stepco_binary({"param", "res"}, ref_dir.path()).status);
  const auto expected = outputs_of(ref_dir.path());

  struct Case {
    const char* what;
    const char* file;
    std::function<std::string(const std::string&)> spoil;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"parameter file changed", "param", [](const std::string& s) { return s + "a note\n"; },
       "belongs to other inputs"},
      {"data file changed", "data", [](const std::string& s) { return s + "8 24 9\n"; }, "belongs to other inputs"},
      {"another version", "res.ckpt", [](const std::string& s) { return forged(s, "version", "0.0.1"); },
       "was written by stepco 0.0.1; this is stepco " STEPCO_VERSION},
      {"line ends rewritten as CR LF", "res.ckpt",
       [](const std::string& s) {
         std::string t;
         for (char c : s) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       },
       "its line ends were rewritten (CR LF)"},
      // Whole records with a right checksum but contents this program never writes.
      {"snapshot counter 0", "res.ckpt", [](const std::string& s) { return forged(s, "run.snapshot_counter", "0"); },
       "'run.snapshot_counter' holds 0"},
      {"iteration beyond the warm-up", "res.ckpt", [](const std::string& s) { return forged(s, "run.iteration", "41"); },
       "'run.iteration' holds 41"},
      {"a step of NaN", "res.ckpt", [](const std::string& s) { return forged(s, "run.step.mu", "nan"); },
       "'run.step.mu' holds nan"},
      {"an allele of 2e9", "res.ckpt",
       [](const std::string& s) {
         const std::size_t at = s.find("\nnode.1 ") + 1;
         const std::string line = s.substr(at, s.find('\n', at) - at);
         return forged(s, "node.1", line.substr(7, line.rfind(' ') - 7) + " 2000000000");
       },
       "'node.1' holds 2000000000"},
      {"starting genealogy removed", "res.iit", nullptr, "the output res.iit is gone"},
      {"damaged checkpoint", "res.ckpt",
       [](const std::string& s) {
         std::string t = s;
         t[t.size() / 2] ^= 1;
         return t;
       },
       "the file is damaged or cut short"},
      {"cut-short checkpoint", "res.ckpt", [](const std::string& s) { return s.substr(0, s.size() / 2); },
       "the file is damaged or cut short"},
      {"settings file shortened", "res.par", [](const std::string&) { return std::string(); }, "fewer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_killed_run(dir);
    const std::string original = read_file(dir.file(c.file));
    if (c.spoil) {
      write_file(dir.file(c.file), c.spoil(original));
    } else {
      fs::remove(dir.file(c.file));
    }
    const auto refused = run_stepco_binary({"--resume", "param", "res"}, dir.path());
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find(c.message)) << refused.err;
    if (std::string(c.file) == "res.par") continue;  // what was lost cannot come back
    write_file(dir.file(c.file), original);
    const auto resumed = run_stepco_binary({"--resume", "param", "res"}, dir.path());
    EXPECT_EQ(0, resumed.status) << resumed.err;
    EXPECT_EQ(expected, outputs_of(dir.path()));
  }
}

TEST(CheckpointResume, ASnapshotRemovedAfterItsCheckpointIsNamed) {
  TempDir dir;
  set_up(dir);
  // Killed at the first checkpoint written after the first snapshot: the record then says
  // that res.1 exists, and a resume will not write it again.
  const pid_t pid = spawn({"param", "res"}, dir.path(), 5);
  while (!fs::exists(dir.path() / "res.1")) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const std::string before = read_file(dir.file("res.ckpt"));
  while (read_file(dir.file("res.ckpt")) == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove(dir.file("res.1"));
  const auto refused = run_stepco_binary({"--resume", "param", "res"}, dir.path());
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("the output res.1 is gone")) << refused.err;
}
