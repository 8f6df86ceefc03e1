// SPDX-License-Identifier: GPL-2.0-or-later
#include "helpers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/support.hpp"

namespace stepco::summary::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Command run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd, int timeout_seconds) {
  // Output goes to files rather than pipes: no risk of a full pipe blocking the child.
  const std::filesystem::path out_path = cwd / ".run_stdout";
  const std::filesystem::path err_path = cwd / ".run_stderr";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Command result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

Command run_summary(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv = {STEPCO_SUMMARY_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, cwd);
}

std::string fixture(const std::string& name) { return std::string(STEPCO_SUMMARY_FIXTURES) + "/" + name; }

Command make_stepco_run(const std::filesystem::path& dir, const std::string& params, const std::string& base) {
  std::filesystem::copy_file(stepco::testing::source_path("bench/data/haps_20x5.txt"), dir / "indat",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string param_name = base + ".param";
  std::ofstream(dir / param_name, std::ios::binary) << params;
  return run_program({STEPCO_MAIN_BINARY, param_name, base}, dir);
}

Chains ar1_chains(std::size_t chains, std::size_t length, double rho, unsigned long long seed) {
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Chains out(chains, std::vector<double>(length));
  for (auto& chain : out) {
    double x = normal(generator) / std::sqrt(1.0 - rho * rho);
    for (double& v : chain) {
      x = rho * x + normal(generator);
      v = x;
    }
  }
  return out;
}

void expect_reports_as_fixtures(const std::filesystem::path& dir, const std::string& run, const std::string& stem) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> outputs = {
      {".txt", {run}},
      {".tsv", {"--format", "tsv", run}},
      {".json", {"--format", "json", run}},
  };
  for (const auto& [suffix, args] : outputs) {
    SCOPED_TRACE(stem + suffix);
    const auto r = run_summary(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, stepco::testing::read_file(fixture(stem + suffix)));
  }
  ASSERT_EQ(run_summary({"--tracer", run}, dir).status, 0);
  EXPECT_EQ(stepco::testing::read_file((dir / (run + ".log")).string()), stepco::testing::read_file(fixture(stem + ".log")));
}

std::string sample_text(const std::vector<std::vector<double>>& rows) {
  std::string text;
  char buf[64];
  for (const auto& row : rows) {
    for (double v : row) {
      std::snprintf(buf, sizeof buf, "%g ", v);
      text += buf;
    }
    text += '\n';
  }
  return text;
}

bool read_png(const std::string& path, Png& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
}

}  // namespace stepco::summary::testing
