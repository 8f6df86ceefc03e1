// SPDX-License-Identifier: GPL-2.0-or-later
// The data file and the truth record of a simulation.
#include <string>

#include "simulate/simulate.hpp"

namespace stepco::simulate {

std::string data_text(const Simulation& sim) {
  std::string out;
  for (int h = 1; h <= sim.tree.n; ++h) {
    for (int l = 1; l <= sim.alleles.cols(); ++l) {
      if (l > 1) out += ' ';
      out += std::to_string(sim.alleles[h][l]);
    }
    out += '\n';
  }
  return out;
}

namespace {

nlohmann::json source_json(const ParameterSource& source) {
  if (source.value) return {{"fixed", *source.value}};
  return {{"prior", source.prior_text}};
}

}  // namespace

nlohmann::json truth_json(const Simulation& sim, const SimSettings& settings) {
  const double height = tree_height(sim.tree);
  nlohmann::json times = nlohmann::json::array();
  for (int v = sim.tree.n + 1; v <= sim.tree.root(); ++v) times.push_back(sim.tree.time[v]);
  nlohmann::json truth = {
      {"mu", sim.mu},
      {"N", sim.N},
      {"theta", sim.theta},
      {"tree_height", height},
      {"tmrca_generations", height * sim.N},
      {"total_branch_length", total_branch_length(sim.tree)},
      {"mutations", sim.mutations},
      {"coalescence_times", times},
      {"newick", newick(sim.tree)},
      {"seed", settings.seed},
      {"version", STEPCO_VERSION},
      {"settings",
       {{"haplotypes", settings.haplotypes},
        {"loci", settings.loci},
        {"root_allele", settings.root_allele},
        {"mu", source_json(settings.mu)},
        {"N", source_json(settings.N)}}},
  };
  // The population history, only when it is not of constant size.
  if (settings.growth != Growth::kConstant) {
    const char* growth = growth_name(settings.growth);
    truth["growth"] = growth;
    truth["growth_rate"] = sim.demography.beta;
    truth["settings"]["growth"] = growth;
    truth["settings"]["growth_rate"] = source_json(settings.growth_rate);
    if (settings.growth == Growth::kExpansion) {
      truth["growth_start"] = sim.demography.start;
      truth["settings"]["growth_start"] = settings.growth_start;
    }
  }
  // The relative rates, only when given or drawn.
  if (sim.locus_rates.hi() >= 1) {
    nlohmann::json rates = nlohmann::json::array();
    for (int l = 1; l <= sim.locus_rates.hi(); ++l) rates.push_back(sim.locus_rates[l]);
    truth["locus_rates"] = rates;
    if (!settings.rates_file.empty()) truth["settings"]["rates"] = settings.rates_file;
    if (settings.rate_prior) truth["settings"]["rate_prior"] = *settings.rate_prior;
  }
  if (settings.multistep.value || settings.multistep.prior) {
    truth["multistep"] = sim.multistep;
    truth["settings"]["multistep"] = source_json(settings.multistep);
  }
  return truth;
}

}  // namespace stepco::simulate
