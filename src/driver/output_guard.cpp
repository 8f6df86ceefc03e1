// SPDX-License-Identifier: GPL-2.0-or-later
// Refusing a run whose outputs would replace its own inputs: `stepco p.param p.param`
// would otherwise truncate the parameter file and fill it with samples. Files are compared
// by device and inode, so a symbolic or hard link to an input is caught too; an output
// that does not exist yet cannot be an input. Two outputs that are one file (out.par a
// link to out) are refused too.
#include <filesystem>
#include <system_error>

#include "core/output_files.hpp"
#include "driver/outputs.hpp"

namespace stepco {

namespace {

namespace fs = std::filesystem;

// Snapshot number k of the run is base.k, k = 1 .. samples / picgap; only those already
// in the folder can be one of the other files, so the folder is listed rather than every
// number tried.
void add_existing_snapshots(const std::string& base_name, long long snapshots, std::vector<NamedFile>& outputs) {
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
    outputs.push_back({"the output file", base_name + "." + digits});
  }
}

}  // namespace

void refuse_outputs_over_inputs(const std::string& base_name, const std::string& param_file,
                                const RunParams& params) {
  const std::vector<NamedFile> inputs = {{"the parameter file", param_file}, {"the data file", params.datafile}};
  std::vector<NamedFile> outputs;
  for (const char* suffix : {"", ".par", ".iit", ".end", ".ckpt", ".ckpt.tmp"})
    outputs.push_back({"the output file", base_name + suffix});
  if (params.treegap > 0) outputs.push_back({"the output file", base_name + ".trees"});
  if (records_demography(params)) outputs.push_back({"the output file", base_name + ".demography"});
  if (records_rates(params)) outputs.push_back({"the output file", base_name + ".rates"});
  const long long snapshots = params.picgap > 0 && params.samples > 0 ? params.samples / params.picgap : 0;
  add_existing_snapshots(base_name, snapshots, outputs);
  // Two outputs are one file only through a link the user made (out.par linking to out).
  const std::optional<FileClash> clash = find_clashing_files(inputs, outputs);
  if (!clash) return;
  fatal_error("the output file " + clash->output.path + (clash->other_is_input ? " would replace " : " is the same file as ") +
              clash->other.what + " " + clash->other.path + "; choose another output name");
}

}  // namespace stepco
