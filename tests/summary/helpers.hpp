// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the stepco-summary tests: running a program, reading fixture chains.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "summary/diagnostics/diagnostics.hpp"

namespace stepco::summary::testing {

struct Command {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path) in folder `cwd` with standard input empty; a program still
// running after `timeout_seconds` is killed (status -1).
Command run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    int timeout_seconds = 120);

// stepco-summary with `args`, run in `cwd`.
Command run_summary(const std::vector<std::string>& args, const std::filesystem::path& cwd);

std::string fixture(const std::string& name);

// A PNG file as 8-bit RGBA rows.
struct Png {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
};
bool read_png(const std::string& path, Png& out);  // false when unreadable

// The settings of the short test runs: the 20-haplotype, 5-locus data set of the
// benchmarks, 60 samples after 40 warm-up iterations of 4 cycles of 5 sweeps.
inline constexpr const char* kShortRunParams = "samples: 60\nwarmup: 40\nNbetsamp: 4\ntreebetN: 5\n";

// Runs stepco in `dir` on the 20-haplotype data set (written there as "indat") with the
// parameter text `params`, writing the run `base` (base, base.par, ...). Returns its result.
Command make_stepco_run(const std::filesystem::path& dir, const std::string& params, const std::string& base);

// AR(1) chains x[t] = rho x[t-1] + e[t], e ~ N(0, 1), started from the stationary law.
Chains ar1_chains(std::size_t chains, std::size_t length, double rho, unsigned long long seed);

// The text, TSV and JSON reports and the Tracer log of the run `run` (its files in
// `dir`) are byte for byte the fixtures STEM.txt, STEM.tsv, STEM.json and STEM.log.
void expect_reports_as_fixtures(const std::filesystem::path& dir, const std::string& run, const std::string& stem);

// Sample-file text holding `rows` (six numbers each, written with "%g ").
std::string sample_text(const std::vector<std::vector<double>>& rows);

}  // namespace stepco::summary::testing
