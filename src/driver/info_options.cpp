// SPDX-License-Identifier: GPL-2.0-or-later
// `stepco --help` and `stepco --version`: the only one-argument command lines that run.
#include <cstdio>
#include <string_view>

#include "driver/driver.hpp"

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
    "  outfile  the base name of the outputs: outfile (the samples), outfile.par (the\n"
    "           settings and acceptance), outfile.iit and outfile.end (the first and last\n"
    "           genealogies), outfile.1, outfile.2, ... (snapshots)\n"
    "\n"
    "  --resume   go on from outfile.ckpt, the checkpoint a run with 'checkpoint: K'\n"
    "             saves every K iterations, to the same outputs as a run never stopped\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "The data file holds one haplotype per line, whole repeat counts separated by blanks;\n"
    "stepco-convert makes one from a table. stepco-summary summarises runs. See README.md.\n";

}  // namespace

bool print_info_option(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    std::printf("%s", kHelp);
    return true;
  }
  if (option == "--version") {
    std::printf("stepco %s\n", STEPCO_VERSION);
    return true;
  }
  return false;
}

}  // namespace stepco
