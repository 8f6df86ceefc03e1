// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-simulate: draws a data set under stepco's model and writes it with its truth.
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/validators.hpp"
#include "core/output_files.hpp"
#include "simulate/simulate.hpp"

namespace {

using namespace stepco::simulate;

ParameterSource source(const std::optional<double>& value, const std::string& prior_text, const char* name) {
  ParameterSource s;
  if (value) {
    s.value = value;
  } else if (!prior_text.empty()) {
    try {
      stepco::StdioSink messages;
      s.prior = stepco::parse_prior(prior_text, std::string("--") + name + "prior", messages);
    } catch (const stepco::FatalError& e) {
      throw SimulateError(e.what());
    }
    if (s.prior->type == stepco::kUniform) {
      throw SimulateError(std::string("--") + name + "prior: the uniform prior is improper and cannot be drawn from");
    }
    s.prior_text = prior_text;
  } else {
    throw SimulateError(std::string("give --") + name + " VALUE or --" + name + "prior PRIOR");
  }
  return s;
}

int run(int argc, char** argv) {
  CLI::App app{
      "Draws a data set under stepco's model: a Kingman coalescent genealogy of the haplotypes (time in "
      "coalescent units) and symmetric one-step mutation along its branches at rate theta/2 per locus per unit, "
      "theta = 2*N*mu. mu and N are given or drawn from priors written as in stepco's parameter file. Writes the "
      "data file (one haplotype per line) and the truth as JSON. The same settings and seed give the same bytes.",
      "stepco-simulate"};
  app.set_version_flag("--version", std::string("stepco-simulate ") + STEPCO_VERSION);
  SimSettings settings;
  std::optional<double> mu;
  std::optional<double> N;
  std::string muprior;
  std::string Nprior;
  std::string data;
  std::string truth;

  app.add_option("-n,--haplotypes", settings.haplotypes, "Sampled haplotypes (rows of the data file)")
      ->required()
      ->check(CLI::Range(2, 1000000));
  app.add_option("-l,--loci", settings.loci, "Loci (columns of the data file)")->required()->check(CLI::Range(1, 100000));
  auto* mu_opt =
      app.add_option("--mu", mu, "Mutation rate per locus per generation")->check(stepco::cli::PositiveFiniteNumber);
  auto* muprior_opt = app.add_option("--muprior", muprior, "Prior to draw mu from, e.g. 'gamma(4,1600)' or "
                                                           "'lognormal(-6,0.5)'");
  auto* N_opt = app.add_option("--N", N, "Population size")->check(stepco::cli::PositiveFiniteNumber);
  auto* Nprior_opt = app.add_option("--Nprior", Nprior, "Prior to draw N from, e.g. 'gamma(2,0.001)'");
  mu_opt->excludes(muprior_opt);
  N_opt->excludes(Nprior_opt);
  app.add_option("--root-allele", settings.root_allele, "Repeat count of the root haplotype at every locus")
      ->default_val(20)
      ->check(CLI::Range(0, kMaxAllele));
  app.add_option("--seed", settings.seed, "Seed of the random number generator")->default_val(1);
  std::string growth;
  std::optional<double> growth_rate;
  std::string growth_rateprior;
  std::optional<double> growth_start;
  auto* growth_opt = app.add_option("--growth", growth, "Population history instead of a constant size: "
                                                        "exponential (the size N e^(-beta t) at time t back) or "
                                                        "expansion (that size since the time --growth-start back, "
                                                        "constant before it)")
                         ->check(CLI::IsMember({growth_name(stepco::Growth::kExponential),
                                                growth_name(stepco::Growth::kExpansion)}));
  auto* rate_opt = app.add_option("--growth-rate", growth_rate, "Growth rate beta per coalescent unit (beta/N per "
                                                                "generation)")
                       ->check(stepco::cli::NonNegativeFiniteNumber)
                       ->needs(growth_opt);
  auto* rateprior_opt = app.add_option("--growth-rateprior", growth_rateprior, "Prior to draw beta from, e.g. "
                                                                               "'gamma(2,2)'")
                            ->needs(growth_opt);
  rate_opt->excludes(rateprior_opt);
  app.add_option("--growth-start", growth_start, "Start T of the growth of an expansion, in coalescent units back")
      ->check(stepco::cli::NonNegativeFiniteNumber)
      ->needs(growth_opt);
  std::optional<double> rate_prior;
  app.add_option("--rates", settings.rates_file, "Relative mutation rates of the loci, one a line in column "
                                                 "order as for stepco's locusrates (scaled to mean 1)")
      ->type_name("FILE");
  app.add_option("--rate-prior", rate_prior, "Draw the relative rates: q = rates/loci from a Dirichlet of "
                                             "parameters A*loci*w, w the --rates scaled to sum 1 (equal without "
                                             "them)")
      ->check(stepco::cli::PositiveFiniteNumber)
      ->type_name("A");
  std::optional<double> multistep;
  std::string multistep_prior;
  auto* multistep_opt = app.add_option("--multistep", multistep, "Multi-step mutations: each changes the repeat "
                                                                 "count by s = 1, 2, ... of probability "
                                                                 "(1-P) P^(s-1); P in 0..0.95 (0: one-step)")
                            ->check(CLI::Range(0.0, 0.95));
  auto* multistep_prior_opt = app.add_option("--multistep-prior", multistep_prior, "Prior to draw P from: "
                                                                                   "'uniform(0,B)' or 'beta(a,b)'");
  multistep_opt->excludes(multistep_prior_opt);
  app.add_option("-o,--data", data, "Data file to write")->required()->type_name("FILE");
  app.add_option("--truth", truth, "JSON file for the truth (standard output when not given)")->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 1;
  }
  const stepco::NamedFile data_named{"the data file", data}, truth_named{"the truth file", truth};
  std::vector<stepco::NamedFile> outputs = {data_named};
  if (!truth.empty()) outputs.push_back(truth_named);
  stepco::refuse_clashing_files({}, outputs);
  settings.mu = source(mu, muprior, "mu");
  settings.N = source(N, Nprior, "N");
  if (!growth.empty()) {
    parse_growth(growth, settings.growth);
    settings.growth_rate = source(growth_rate, growth_rateprior, "growth-rate");
    const bool expansion = settings.growth == stepco::Growth::kExpansion;
    if (expansion != static_cast<bool>(growth_start)) {
      throw SimulateError(expansion ? "give --growth-start T for --growth expansion"
                                    : "--growth-start is the start of an expansion: give --growth expansion");
    }
    settings.growth_start = growth_start.value_or(0.0);
  }

  if (!settings.rates_file.empty()) {
    std::string text;
    if (!stepco::read_file_bytes(settings.rates_file, text)) throw SimulateError("cannot read the rates file " + settings.rates_file);
    try {
      settings.given_rates = stepco::parse_locus_rates(text, settings.rates_file, settings.loci, {}, "");
    } catch (const stepco::FatalError& e) {
      // The reader names the file as stepco's key does; here it is the option's.
      std::string message = e.what();
      if (message.starts_with("locusrates: ")) message.replace(0, 12, "--rates: ");
      throw SimulateError(message);
    }
  }
  settings.rate_prior = rate_prior;
  if (multistep) {
    settings.multistep.value = multistep;
  } else if (!multistep_prior.empty()) {
    try {
      settings.multistep.prior = stepco::parse_probability_prior(multistep_prior, "--multistep-prior");
    } catch (const stepco::FatalError& e) {
      throw SimulateError(e.what());
    }
    settings.multistep.prior_text = multistep_prior;
  }

  const Simulation sim = simulate(settings);
  const std::string truth_text = truth_json(sim, settings).dump(2) + "\n";
  // Both files or neither; the truth on standard output comes before the data file is put
  // in place, so that a failure to print it leaves no data without its truth.
  stepco::StagedFiles files;
  files.write(data_named, data_text(sim));
  if (truth.empty()) {
    std::cout << truth_text;
    std::cout.flush();
    if (!std::cout) throw SimulateError("cannot write to standard output");
  } else {
    files.write(truth_named, truth_text);
  }
  files.commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "stepco-simulate: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "stepco-simulate: " << e.what() << '\n';
  }
  return 1;
}
