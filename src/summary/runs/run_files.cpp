// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/run_files.hpp"

#include <algorithm>
#include <filesystem>

#include "summary/runs/analysis.hpp"

namespace stepco::summary {

namespace fs = std::filesystem;

long snapshot_number(const std::string& name, const std::string& run) {
  if (name.size() <= run.size() + 1 || name.compare(0, run.size(), run) != 0 || name[run.size()] != '.') return 0;
  const std::string digits = name.substr(run.size() + 1);
  if (digits.size() > 9 || digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  return std::stol(digits);
}

std::vector<NamedFile> run_files(const std::string& run) {
  std::vector<NamedFile> files;
  for (const RunFile& f : kRunFiles) files.push_back({f.what, run + f.suffix});
  // The snapshots are found in the folder: a gap in their numbers hides none of them.
  const fs::path base(run);
  const fs::path folder = base.parent_path().empty() ? fs::path(".") : base.parent_path();
  const std::string stem = base.filename().string();
  std::vector<std::pair<long, std::string>> snapshots;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (const long k = snapshot_number(name, stem); k > 0) snapshots.emplace_back(k, (base.parent_path() / name).string());
  }
  std::sort(snapshots.begin(), snapshots.end());
  for (const auto& [k, path] : snapshots) files.push_back({"the snapshot", path});
  return files;
}

std::string base_name_hint(const std::string& name) {
  for (const RunFile& f : kRunFiles) {
    const std::string suffix = f.suffix;
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const std::string run = name.substr(0, name.size() - suffix.size());
      return name + " is " + f.what + " of the run " + run + ": give the run's base name, stepco-summary " + run;
    }
  }
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && snapshot_number(name, name.substr(0, dot)) > 0 &&
      fs::is_regular_file(name.substr(0, dot))) {
    const std::string run = name.substr(0, dot);
    return name + " is a snapshot of the run " + run + ": give the run's base name, stepco-summary " + run;
  }
  return "";
}

std::optional<std::string> find_data_file(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (!run.settings || !run.settings->datafile) continue;
    std::error_code ec;
    const fs::path named(*run.settings->datafile);
    if (fs::is_regular_file(named, ec)) return named.string();
    const fs::path beside = fs::path(run.name).parent_path() / named;
    if (!named.is_absolute() && fs::is_regular_file(beside, ec)) return beside.string();
  }
  return std::nullopt;
}

}  // namespace stepco::summary
