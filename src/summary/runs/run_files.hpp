// SPDX-License-Identifier: GPL-2.0-or-later
// The files of a stepco run beside its sample file RUN, and the data file it names: what
// the summary reads, and what none of its outputs may replace.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/output_files.hpp"

namespace stepco::summary {

struct Run;

// The files stepco writes as RUN + suffix, besides the snapshots RUN.1, RUN.2, ...
struct RunFile {
  const char* suffix;
  const char* what;
};
inline constexpr std::array<RunFile, 7> kRunFiles = {{{".par", "the settings file"},
                                                      {".trees", "the genealogy record"},
                                                      {".demography", "the demography record"},
                                                      {".rates", "the rates record"},
                                                      {".iit", "the starting genealogy"},
                                                      {".end", "the last genealogy"},
                                                      {".ckpt", "the checkpoint"}}};

// The snapshot number k of the file name RUN.k, or 0 for another name.
long snapshot_number(const std::string& name, const std::string& run);

// The run's files of kRunFiles, and the snapshots there are, as inputs of the summary.
std::vector<NamedFile> run_files(const std::string& run);

// For a sample file that cannot be read: when `name` is one of a run's other files
// (RUN.par, RUN.trees, RUN.3, ...), a hint naming the run's base name; else empty.
std::string base_name_hint(const std::string& name);

// The data file as a run's settings name it: relative to where stepco ran, which is
// usually here or the run's folder. Absent when no run names one that is there.
std::optional<std::string> find_data_file(const std::vector<Run>& runs);

}  // namespace stepco::summary
