// SPDX-License-Identifier: GPL-2.0-or-later
// `stepco --help` and `stepco --version`: the only one-argument command lines that run.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "driver/driver.hpp"
#include "input/settings_table.hpp"

namespace stepco {

namespace {

constexpr const char* kHelp =
    "use:\n"
    "stepco infile outfile\n"
    "stepco --resume infile outfile\n"
    "\n"
    "Samples mu, N (theta = 2 N mu), the tree height and the genealogy of a sample of\n"
    "haplotypes under the stepwise mutation model, by Markov chain Monte Carlo.\n"
    "\n"
    "  infile   the parameter file: settings written as 'key: value', for example\n"
    "           'datafile: haps.txt', 'samples: 2000', 'seed: 7', 'muprior: gamma(4,1600)'\n"
    "  outfile  the base name of the outputs (below)\n"
    "\n"
    "  --resume   go on from outfile.ckpt, the checkpoint a run with 'checkpoint: K'\n"
    "             saves every K iterations, to the same outputs as a run never stopped\n"
    "  --help     this text\n"
    "  --version  the version\n";

constexpr const char* kPriorsAndOutputs =
    "\n"
    "The messages for missing keys keep their long-standing words, which logs and scripts\n"
    "read: \"reps\" there is samples, and a few of them end without a line break (on a\n"
    "terminal each gets a line of its own).\n"
    "\n"
    "Priors: uniform (flat, improper), gamma(shape,rate) (mean shape/rate; both > 0) or\n"
    "lognormal(mean,sd) (of ln value; sd > 0), for example 'muprior: gamma(4, 1600)'.\n"
    "multistepprior takes uniform(0,B) (0 < B <= 0.95) or beta(a,b) (a, b > 0).\n"
    "\n"
    "Outputs:\n"
    "  outfile         one line per sample: log coalescent density, log-likelihood, mu, N,\n"
    "                  tree height and total branch length (coalescent units)\n"
    "  outfile.par     the settings echo, the steps tuned in the warm-up (adapt: 1) and the\n"
    "                  acceptance proportions\n"
    "  outfile.iit     the starting genealogy\n"
    "  outfile.1, ...  a genealogy snapshot every picgap samples\n"
    "  outfile.end     the genealogy at the end of the run\n"
    "  outfile.trees   with treegap: every treegap-th genealogy, one a line\n"
    "  outfile.rates   with locusrateprior: the relative rates of the loci, one line per sample\n"
    "  outfile.ckpt    with checkpoint: the state for --resume, removed when the run ends\n"
    "  outfile.rates   with multistepprior: the multi-step probability P of every sample\n"
    "\n"
    "The data file holds one haplotype per line, whole repeat counts separated by blanks;\n"
    "stepco-convert makes one from a table. stepco-summary summarises runs. See README.md.\n";

// One line per key of the settings table: key, default, kind and meaning.
std::string keys_text() {
  std::string text = "\nParameter file keys ('key: value'; a missing key takes its default):\n";
  for (const Setting& row : settings_table()) {
    std::string line = "  " + std::string(row.key);
    // Keys of up to 11 letters end in column 14; a longer one gets a blank after it.
    line.resize(std::max<std::size_t>(line.size() + 1, 14), ' ');
    line += default_text(row);
    line.resize(std::max<std::size_t>(line.size() + 1, 34), ' ');
    text += line + std::string(kind_name(row.kind)) + ": " + row.meaning + "\n";
  }
  return text;
}

}  // namespace

bool print_info_option(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    std::printf("%s%s%s", kHelp, keys_text().c_str(), kPriorsAndOutputs);
    return true;
  }
  if (option == "--version") {
    std::printf("stepco %s\n", STEPCO_VERSION);
    return true;
  }
  return false;
}

}  // namespace stepco
