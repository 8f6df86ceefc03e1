// SPDX-License-Identifier: GPL-2.0-or-later
// Bulk-ESS and R-hat of every column of a record with named columns (OUTBASE.rates) over
// several chains, by stepco-summary's diagnostics, for bench/mixing:
//   stepco_record_ess [--burnin K] RECORD...
// Lines starting with "#" are skipped; the first other line names the columns, "sample"
// first; every chain must have the same columns and as many lines. Prints one line per
// column: its name, the bulk-ESS of all chains and their R-hat.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "summary/diagnostics/diagnostics.hpp"

namespace {

struct Record {
  std::vector<std::string> names;           // without "sample"
  std::vector<std::vector<double>> columns;  // one per name
};

Record read_record(const std::string& path, int burnin) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  Record r;
  std::string line;
  long row = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    if (r.names.empty()) {
      std::string word;
      words >> word;
      while (words >> word) r.names.push_back(word);
      r.columns.resize(r.names.size());
      continue;
    }
    double sample = 0.0;
    words >> sample;
    if (++row <= burnin) continue;
    for (auto& column : r.columns) {
      double v = 0.0;
      if (!(words >> v)) throw std::runtime_error(path + ": a short line: " + line);
      column.push_back(v);
    }
  }
  if (r.names.empty()) throw std::runtime_error(path + ": no header naming the columns");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    int burnin = 0;
    std::vector<Record> chains;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--burnin" && i + 1 < argc) {
        burnin = std::atoi(argv[++i]);
      } else {
        chains.push_back(read_record(arg, burnin));
      }
    }
    if (chains.empty()) throw std::runtime_error("use: stepco_record_ess [--burnin K] RECORD...");
    for (std::size_t c = 0; c < chains.front().names.size(); ++c) {
      stepco::summary::Chains draws;
      for (const Record& r : chains) {
        if (r.names != chains.front().names || r.columns[c].size() != chains.front().columns[c].size())
          throw std::runtime_error("the records differ in their columns or lengths");
        draws.push_back(r.columns[c]);
      }
      std::printf("%s %.6g %.6g\n", chains.front().names[c].c_str(), stepco::summary::ess_bulk(draws),
                  stepco::summary::rhat(draws));
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stepco_record_ess: %s\n", e.what());
    return 1;
  }
}
