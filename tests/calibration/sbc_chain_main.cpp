// SPDX-License-Identifier: GPL-2.0-or-later
// Test harness: stepco's schedule (classic, rescale: 1, adapt: 1 and the other moves the
// parameter file turns on) with, optionally, one move substituted in it. Writes only the
// sample file.
//   stepco_sbc_chain PARAMFILE OUTBASE none     -- exactly stepco's sample file
//   stepco_sbc_chain PARAMFILE OUTBASE root=W   -- the N move followed by the root move,
//                                                  Hastings term x W, in every cycle
//   stepco_sbc_chain PARAMFILE OUTBASE scale=D  -- stepco's tree-scale move replaced by
//                                                  one with Jacobian c^(n-2+D) (needs rescale: 1)
//   stepco_sbc_chain PARAMFILE OUTBASE scale-without-growth
//                                               -- the tree-scale move with the constant
//                                                  size's ratio under growth
//   stepco_sbc_chain PARAMFILE OUTBASE rates=W  -- the rates move with its logit
//                                                  Jacobian x W (needs locusrateprior)
//   stepco_sbc_chain PARAMFILE OUTBASE multistep-without-jacobian
//                                               -- the move of P without the Jacobian of
//                                                  its logit scale
// With growth it also writes OUTBASE.demography, with estimated rates or P OUTBASE.rates, as
// stepco does.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "calibration/calibration.hpp"
#include "driver/driver.hpp"
#include "moves/moves.hpp"

namespace {

using namespace stepco;

// The move a command-line word substitutes into the schedule; none for "none".
std::optional<MoveSubstitute> parse_substitute(const std::string& text) {
  const auto value = [&](const std::string& prefix) { return std::stod(text.substr(prefix.size())); };
  if (text == "none") return std::nullopt;
  if (text.rfind("root=", 0) == 0) {
    // The root move after N, at the end of every cycle of the classic schedule.
    const double weight = value("root=");
    return MoveSubstitute{MoveKind::N, [weight](ChainState& chain, double step, Rng& rng) {
                            const int accepted = update_N(chain, step, rng);
                            calibration::update_root_time(chain, rng, weight);
                            return accepted;
                          }};
  }
  if (text.rfind("scale=", 0) == 0) {
    const double offset = value("scale=");
    return MoveSubstitute{MoveKind::tree_scale, [offset](ChainState& chain, double step, Rng& rng) {
                            return calibration::update_tree_scale_jacobian(chain, step, rng, offset);
                          }};
  }
  if (text == "scale-without-growth") {
    return MoveSubstitute{MoveKind::tree_scale, [](ChainState& chain, double step, Rng& rng) {
                            return calibration::update_tree_scale_without_growth(chain, step, rng);
                          }};
  }
  if (text.rfind("rates=", 0) == 0) {
    const double weight = value("rates=");
    return MoveSubstitute{MoveKind::locus_rates, [weight](ChainState& chain, double step, Rng& rng) {
                            return calibration::update_locus_rates_jacobian(chain, step, rng, weight);
                          }};
  }
  if (text == "multistep-without-jacobian") {
    return MoveSubstitute{MoveKind::multistep, [](ChainState& chain, double step, Rng& rng) {
                            // stepco's move of P with the Jacobian of its logit scale left out: it samples P
                            // from the posterior divided by P (U - P), piled up at 0 and U.
                            return update_multistep_weighted(chain, step, rng, 0.0);
                          }};
  }
  throw std::invalid_argument("unknown move " + text +
                              " (none, root=W, scale=D, scale-without-growth, rates=W or multistep-without-jacobian)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "use: stepco_sbc_chain PARAMFILE OUTBASE "
                         "none|root=W|scale=D|scale-without-growth|rates=W|multistep-without-jacobian\n");
    return 1;
  }
  try {
    MoveHooks hooks;
    hooks.substitute = parse_substitute(argv[3]);
    StdioSink messages;
    const RunParams params = read_params(argv[1], messages);
    if (hooks.substitute && !move_runs(move_row(hooks.substitute->kind), params))
      throw std::invalid_argument(std::string("the ") + move_name(hooks.substitute->kind) +
                                  " move does not run with these settings");
    Rng rng;
    rng_seed(rng, params.seed);
    ChainState chain = build_initial_chain(params, rng);
    OutFile sample_file(argv[2], "w", "error opening outfile\n");
    std::optional<OutFile> demography;
    if (records_demography(params)) {
      demography.emplace(std::string(argv[2]) + ".demography", "w", "error opening demography record file");
      write_demography_header(*demography);
    }
    std::optional<OutFile> rates;
    if (records_rates(params)) {
      rates.emplace(std::string(argv[2]) + ".rates", "w", "error opening rates record file");
      write_rates_header(*rates, params, chain);
    }
    // stepco's own iterations, as its run drives them.
    MoveSteps steps = initial_steps(params);
    StepTuner tuner;
    for (int i = 1; i <= params.warmup + params.samples; ++i) {
      const bool warmup = i <= params.warmup;
      AcceptanceSums sums;
      run_iteration(chain, params, steps, warmup && params.adapt != 0 ? &tuner : nullptr, rng, sums, hooks);
      if (!warmup) {
        chain.tree_length = total_branch_length(chain.root);  // as stepco re-anchors it per sample
        write_sample_line(sample_file, chain, i - params.warmup);
        if (demography) write_demography_record(*demography, i - params.warmup, chain);
        if (rates) write_rates_record(*rates, i - params.warmup, chain);
      }
    }
    sample_file.close();
    if (demography) demography->close();
    if (rates) rates->close();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stepco_sbc_chain: %s\n", e.what());
    return 1;
  }
}
