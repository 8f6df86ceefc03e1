// Test harness: stepco's classic schedule with, optionally, the root-time move of
// calibration.hpp after the N move of every cycle. Writes only the sample file.
//   stepco_sbc_chain PARAMFILE OUTBASE none   -- exactly stepco's sample file
//   stepco_sbc_chain PARAMFILE OUTBASE W      -- plus the root move, Hastings term x W
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "calibration/calibration.hpp"
#include "driver/driver.hpp"
#include "moves/moves.hpp"

int main(int argc, char** argv) {
  using namespace stepco;
  if (argc != 4) {
    std::fprintf(stderr, "use: stepco_sbc_chain PARAMFILE OUTBASE none|WEIGHT\n");
    return 1;
  }
  try {
    const bool extra = std::string(argv[3]) != "none";
    const double weight = extra ? std::stod(argv[3]) : 0.0;
    StdioSink messages;
    const RunParams params = read_params(argv[1], messages);
    Rng rng;
    rng_seed(rng, params.seed);
    ChainState chain = build_initial_chain(params, rng);
    OutFile sample_file(argv[2], "w", "error opening outfile\n");
    for (int i = 1; i <= params.warmup + params.samples; ++i) {
      for (int j = 1; j <= params.Nbetsamp; ++j) {
        for (int k = 1; k <= params.treebetN; ++k) {
          update_topology(chain, rng);
          update_node_time(chain, rng);
          update_haplotype(chain, rng);
        }
        update_mu(chain, params.tunemu, rng);
        update_N(chain, params.tuneN, rng);
        if (extra) calibration::update_root_time(chain, rng, weight);
      }
      if (i > params.warmup) {
        sample_file.print("%g %g ", chain.logprior_tree, chain.loglik);
        print_sample_stats(sample_file, chain);
      }
    }
    sample_file.close();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stepco_sbc_chain: %s\n", e.what());
    return 1;
  }
}
