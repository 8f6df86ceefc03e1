// SPDX-License-Identifier: GPL-2.0-or-later
// Refusing a run whose outputs would replace its own inputs: `stepco p.param p.param`
// would otherwise truncate the parameter file and fill it with samples. Files are compared
// by device and inode, so a symbolic or hard link to an input is caught too; an output
// that does not exist yet cannot be an input.
#include <filesystem>
#include <system_error>

#include "driver/outputs.hpp"

namespace stepco {

namespace {

namespace fs = std::filesystem;

struct NamedInput {
  std::string name;
  std::string description;
};

void refuse_if_input(const std::string& output, const std::vector<NamedInput>& inputs) {
  for (const NamedInput& input : inputs) {
    std::error_code ec;
    if (fs::equivalent(output, input.name, ec) && !ec) {
      fatal_error("the output file " + output + " would replace " + input.description + " " + input.name +
                  "; choose another output name");
    }
  }
}

// Snapshot number k of the run is base.k, k = 1 .. samples / picgap; only those already
// in the folder can be inputs, so the folder is listed rather than every number tried.
void refuse_snapshots_over_inputs(const std::string& base_name, long long snapshots,
                                  const std::vector<NamedInput>& inputs) {
  if (snapshots < 1) return;
  const fs::path base(base_name);
  const fs::path folder = base.has_parent_path() ? base.parent_path() : fs::path(".");
  const std::string prefix = base.filename().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits[0] == '0' || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoll(digits) > snapshots) continue;
    refuse_if_input(base_name + "." + digits, inputs);
  }
}

}  // namespace

void refuse_outputs_over_inputs(const std::string& base_name, const std::string& param_file,
                                const RunParams& params) {
  const std::vector<NamedInput> inputs = {{param_file, "the parameter file"}, {params.datafile, "the data file"}};
  for (const char* suffix : {"", ".par", ".iit", ".end", ".ckpt", ".ckpt.tmp"}) {
    refuse_if_input(base_name + suffix, inputs);
  }
  if (params.treegap > 0) refuse_if_input(base_name + ".trees", inputs);
  if (records_demography(params)) refuse_if_input(base_name + ".demography", inputs);
  const long long snapshots = params.picgap > 0 && params.samples > 0 ? params.samples / params.picgap : 0;
  refuse_snapshots_over_inputs(base_name, snapshots, inputs);
}

}  // namespace stepco
