// SPDX-License-Identifier: GPL-2.0-or-later
// Test harness: stepco's schedule (classic, rescale: 1, adapt: 1 and the other moves the
// parameter file turns on) with, optionally, one deliberately adjustable move. Writes
// only the sample file.
//   stepco_sbc_chain PARAMFILE OUTBASE none     -- exactly stepco's sample file
//   stepco_sbc_chain PARAMFILE OUTBASE root=W   -- plus the root move at the end of every
//                                                  cycle, Hastings term x W
//   stepco_sbc_chain PARAMFILE OUTBASE scale=D  -- stepco's tree-scale move replaced by
//                                                  one with Jacobian c^(n-2+D) (needs rescale: 1)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "calibration/calibration.hpp"
#include "driver/driver.hpp"
#include "moves/moves.hpp"

namespace {

struct ExtraMove {
  bool root = false;
  double root_weight = 1.0;
  bool scale = false;
  double scale_offset = 0.0;
};

ExtraMove parse_extra(const std::string& text) {
  ExtraMove m;
  const auto value = [&](const std::string& prefix) { return std::stod(text.substr(prefix.size())); };
  if (text == "none") return m;
  if (text.rfind("root=", 0) == 0) {
    m.root = true;
    m.root_weight = value("root=");
  } else if (text.rfind("scale=", 0) == 0) {
    m.scale = true;
    m.scale_offset = value("scale=");
  } else {
    throw std::invalid_argument("unknown move " + text + " (none, root=W or scale=D)");
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace stepco;
  if (argc != 4) {
    std::fprintf(stderr, "use: stepco_sbc_chain PARAMFILE OUTBASE none|root=W|scale=D\n");
    return 1;
  }
  try {
    const ExtraMove extra = parse_extra(argv[3]);
    StdioSink messages;
    const RunParams params = read_params(argv[1], messages);
    if (extra.scale && params.rescale == 0) throw std::invalid_argument("scale=D needs rescale: 1");
    Rng rng;
    rng_seed(rng, params.seed);
    ChainState chain = build_initial_chain(params, rng);
    OutFile sample_file(argv[2], "w", "error opening outfile\n");
    // Each cycle is stepco's own iteration of one cycle with the ridge moves left out
    // (the genealogy sweeps, mu, N), then the tree-scale and ridge moves and the tuning
    // as stepco runs them: the same moves in the same order, from one stream.
    RunParams cycle = params;
    cycle.Nbetsamp = 1;
    cycle.rescale = 0;
    const bool rescale = params.rescale != 0;
    MoveSteps steps = initial_steps(params);
    StepTuner tuner;
    for (int i = 1; i <= params.warmup + params.samples; ++i) {
      const bool warmup = i <= params.warmup;
      for (int j = 1; j <= params.Nbetsamp; ++j) {
        AcceptanceSums sums;
        run_iteration(chain, cycle, steps, nullptr, rng, sums);
        CycleAcceptance accepted;
        accepted.mu = static_cast<int>(sums.mu);
        accepted.N = static_cast<int>(sums.N);
        if (rescale) {
          accepted.scale = extra.scale ? calibration::update_tree_scale_jacobian(chain, steps.scale, rng, extra.scale_offset)
                                       : update_tree_scale(chain, steps.scale, rng);
          accepted.ridge = update_ridge(chain, steps.ridge, rng);
        }
        if (extra.root) calibration::update_root_time(chain, rng, extra.root_weight);
        if (warmup && params.adapt != 0) tune_steps(tuner, steps, accepted, rescale);
      }
      if (!warmup) {
        chain.tree_length = total_branch_length(chain.root);  // as stepco re-anchors it per sample
        write_sample_line(sample_file, chain, i - params.warmup);
      }
    }
    sample_file.close();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stepco_sbc_chain: %s\n", e.what());
    return 1;
  }
}
