// SPDX-License-Identifier: GPL-2.0-or-later
// The calibration runs, the rank statistics and the effective sample size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/math/distributions/chi_squared.hpp>

#include "calibration/calibration.hpp"
#include "simulate/simulate.hpp"
#include "support/chain_ess.hpp"
#include "support/support.hpp"

extern char** environ;

namespace stepco::calibration {

namespace {

// The quantities ranked: the six of every run, with growth the growth rate, for an
// expansion its start too, with estimated rates the rate of every locus, and with an
// estimated P of the multi-step model P.
std::vector<std::string> quantity_names(const SbcConfig& config) {
  std::vector<std::string> names = {"mu", "N", "theta", "tree height", "TMRCA (generations)", "tree length"};
  if (!config.growth.empty()) names.push_back("growth rate");
  if (config.growth == "expansion") names.push_back("growth start");
  if (config.rate_prior > 0.0)
    for (int l = 1; l <= config.loci; ++l) names.push_back("rate " + std::to_string(l));
  if (!config.multistepprior.empty()) names.push_back("multistep P");
  return names;
}
int quantity_count(const SbcConfig& config) { return static_cast<int>(quantity_names(config).size()); }
// Where the growth quantities end and the rates begin.
int growth_count(const SbcConfig& config) { return config.growth.empty() ? 0 : config.growth == "expansion" ? 2 : 1; }

// The six quantities of one sample: mu, N, theta, height, height x N, total length.
std::vector<double> quantities(double mu, double N, double height, double length) {
  return {mu, N, 2.0 * mu * N, height, height * N, length};
}

// A seed for data set `index`, stream `stream`, well mixed (splitmix64), so data sets
// and chains never start from neighbouring seeds.
int derived_seed(unsigned salt, const std::string& name, int index, int stream) {
  std::uint64_t z = 14695981039346656037ULL;  // FNV-1a of the name: the same on every platform
  for (unsigned char c : name) z = (z ^ c) * 1099511628211ULL;
  z ^= (std::uint64_t(salt) << 40) ^ (std::uint64_t(index) << 8) ^ std::uint64_t(stream);
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return static_cast<int>(z & 0x7fffffff);
}

struct DatasetResult {
  std::vector<int> ranks;   // per quantity
  std::vector<double> ess;  // per quantity, of the whole chain
};

DatasetResult run_dataset(const SbcConfig& config, int index, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  simulate::SimSettings s;
  s.haplotypes = config.haplotypes;
  s.loci = config.loci;
  s.root_allele = 50;  // far from 0 for every theta the priors give; a refusal ends the test
  s.seed = derived_seed(config.salt, config.name, index, 1);
  CollectedMessages messages;
  s.mu.prior = parse_prior(config.muprior, "muprior", messages);
  s.N.prior = parse_prior(config.Nprior, "Nprior", messages);
  std::string growth_settings;
  if (!config.growth.empty()) {
    if (!parse_growth(config.growth, s.growth)) throw std::invalid_argument("unknown growth " + config.growth);
    s.growth_rate.prior = parse_prior(config.growthprior, "growthprior", messages);
    growth_settings = "growth: " + config.growth + "\ngrowthprior: " + config.growthprior + "\n";
    if (s.growth == Growth::kExpansion) {
      // The simulator takes the start as given: drawn here from its prior.
      Rng start_rng;
      rng_seed(start_rng, derived_seed(config.salt, config.name, index, 4));
      s.growth_start = simulate::draw_from_prior(start_rng, parse_prior(config.startprior, "startprior", messages));
      growth_settings += "startprior: " + config.startprior + "\n";
    }
  }
  std::string rate_settings;
  if (config.rate_prior > 0.0) {
    s.rate_prior = config.rate_prior;
    char prior[64];
    std::snprintf(prior, sizeof prior, "locusrateprior: dirichlet(%.17g)\n", config.rate_prior);
    rate_settings = prior;
  }
  if (!config.multistepprior.empty()) {
    s.multistep.prior = parse_probability_prior(config.multistepprior, "multistepprior");
    growth_settings += "multistepprior: " + config.multistepprior + "\n";
  }
  const simulate::Simulation sim = simulate::simulate(s);
  const int count = quantity_count(config);
  const int growth = growth_count(config);

  const std::string data = (dir / "data").string();
  const std::string params = (dir / "params").string();
  const std::string out = (dir / "out").string();
  testing::write_file(data, simulate::data_text(sim));
  testing::write_file(params, "datafile: " + data + "\nseed: " + std::to_string(derived_seed(config.salt, config.name, index, 2)) +
                                  "\nmuprior: " + config.muprior + "\nNprior: " + config.Nprior + "\n" +
                                  growth_settings + rate_settings + config.schedule);
  std::vector<std::string> args = {params, out};
  args.insert(args.end(), config.extra_args.begin(), config.extra_args.end());
  const std::string err = (dir / "stderr").string();
  if (run_quietly(config.program, args, err) != 0) {
    throw std::runtime_error(config.name + ": the sampler failed on data set " + std::to_string(index) + ": " +
                             testing::read_file(err));
  }

  std::vector<std::vector<double>> chains(static_cast<std::size_t>(count));
  std::istringstream in(testing::read_file(out));
  double logprior, loglik, mu, N, height, length;
  while (in >> logprior >> loglik >> mu >> N >> height >> length) {
    const std::vector<double> q = quantities(mu, N, height, length);
    for (int i = 0; i < 6; ++i) chains[i].push_back(q[i]);
  }
  if (growth > 0) {
    std::istringstream record(testing::read_file(out + ".demography"));
    std::string header;
    std::getline(record, header);
    for (double sample, rate, start, size, per_generation; record >> sample >> rate >> start >> size >> per_generation;) {
      chains[6].push_back(rate);
      if (growth > 1) chains[7].push_back(start);
    }
    for (int i = 6; i < 6 + growth; ++i) {
      if (chains[static_cast<std::size_t>(i)].size() != chains[0].size())
        throw std::runtime_error(config.name + ": the " + quantity_names(config)[static_cast<std::size_t>(i)] +
                                 " record of data set " + std::to_string(index) + " has another number of samples");
    }
  }
  if (config.rate_prior > 0.0) {
    // OUTBASE.rates: two comment lines and the header, then sample and rates.
    std::istringstream record(testing::read_file(out + ".rates"));
    std::string line;
    for (int k = 0; k < 3; ++k) std::getline(record, line);
    while (std::getline(record, line)) {
      std::istringstream words(line);
      double sample = 0.0;
      words >> sample;
      for (int l = 0; l < config.loci; ++l) {
        double rate = 0.0;
        words >> rate;
        chains[static_cast<std::size_t>(6 + growth + l)].push_back(rate);
      }
    }
    for (int i = 6 + growth; i < count; ++i) {
      if (chains[static_cast<std::size_t>(i)].size() != chains[0].size())
        throw std::runtime_error(config.name + ": the rates record of data set " + std::to_string(index) +
                                 " has another number of samples");
    }
  }
  if (!config.multistepprior.empty()) {
    // OUTBASE.rates of a run that estimates P alone: the comment line and the header, then
    // sample and P.
    std::istringstream record(testing::read_file(out + ".rates"));
    std::string line;
    for (int k = 0; k < 2; ++k) std::getline(record, line);
    std::vector<double>& chain = chains[static_cast<std::size_t>(count - 1)];
    for (double sample, p; record >> sample >> p;) chain.push_back(p);
    if (chain.size() != chains[0].size())
      throw std::runtime_error(config.name + ": the P record of data set " + std::to_string(index) +
                               " has another number of samples");
  }
  if (static_cast<int>(chains[0].size()) != config.samples) {
    throw std::runtime_error(config.name + ": data set " + std::to_string(index) + " gave " +
                             std::to_string(chains[0].size()) + " samples, not " + std::to_string(config.samples));
  }
  std::filesystem::remove_all(dir);

  std::vector<double> truth =
      quantities(sim.mu, sim.N, simulate::tree_height(sim.tree), simulate::total_branch_length(sim.tree));
  if (growth > 0) truth.push_back(sim.demography.beta);
  if (growth > 1) truth.push_back(sim.demography.start);
  for (int l = 1; l <= sim.locus_rates.hi() && config.rate_prior > 0.0; ++l) truth.push_back(sim.locus_rates[l]);
  if (!config.multistepprior.empty()) truth.push_back(sim.multistep);
  Rng ties;
  rng_seed(ties, derived_seed(config.salt, config.name, index, 3));
  DatasetResult r;
  const int gap = config.samples / config.draws;
  for (int i = 0; i < count; ++i) {
    int rank = 0;
    for (int j = 1; j <= config.draws; ++j) {
      const double draw = chains[i][static_cast<std::size_t>(j * gap - 1)];
      // Samples are printed to 6 digits: an equal draw (rare) counts below with probability 1/2.
      if (draw < truth[i] || (draw == truth[i] && uniform01(ties) < 0.5)) ++rank;
    }
    r.ranks.push_back(rank);
    r.ess.push_back(testing::chain_ess(chains[i]).ess);
  }
  return r;
}

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int run_quietly(const std::string& program, const std::vector<std::string>& args, const std::string& stderr_file) {
  // posix_spawn, not fork: the calibration runs data sets from several threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> copies = args;
  std::string path = program;
  std::vector<char*> argv = {path.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QuantityResult rank_uniformity(const std::string& name, const std::vector<int>& ranks, int draws, int bins,
                               double alpha) {
  if ((draws + 1) % bins != 0) throw std::invalid_argument("L + 1 must be a multiple of the number of bins");
  QuantityResult q;
  q.name = name;
  q.bin_counts.assign(static_cast<std::size_t>(bins), 0);
  const int per_bin = (draws + 1) / bins;
  for (int r : ranks) ++q.bin_counts[static_cast<std::size_t>(r / per_bin)];
  const double expected = static_cast<double>(ranks.size()) / bins;
  for (int c : q.bin_counts) q.chi2 += (c - expected) * (c - expected) / expected;
  q.df = bins - 1;
  const boost::math::chi_squared law(q.df);
  q.threshold = boost::math::quantile(boost::math::complement(law, alpha));
  q.p_value = boost::math::cdf(boost::math::complement(law, q.chi2));
  return q;
}

SbcResult run_sbc(const SbcConfig& config) {
  testing::TempDir scratch;
  std::vector<DatasetResult> results(static_cast<std::size_t>(config.datasets));
  std::atomic<int> next{0};
  std::vector<std::string> errors(static_cast<std::size_t>(config.workers));
  const double cpu_before = children_cpu_seconds();
  std::vector<std::thread> workers;
  for (int w = 0; w < config.workers; ++w) {
    workers.emplace_back([&, w] {
      try {
        for (int i = next++; i < config.datasets; i = next++) {
          results[static_cast<std::size_t>(i)] = run_dataset(config, i, scratch.path() / ("set" + std::to_string(i)));
        }
      } catch (const std::exception& e) {
        errors[static_cast<std::size_t>(w)] = e.what();
        next = config.datasets;
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const std::string& e : errors) {
    if (!e.empty()) throw std::runtime_error(e);
  }

  SbcResult out;
  out.cpu_seconds = children_cpu_seconds() - cpu_before;
  const std::vector<std::string> names = quantity_names(config);
  const int count = static_cast<int>(names.size());
  for (int i = 0; i < count; ++i) {
    std::vector<int> ranks;
    std::vector<double> ess;
    for (const DatasetResult& r : results) {
      ranks.push_back(r.ranks[static_cast<std::size_t>(i)]);
      ess.push_back(r.ess[static_cast<std::size_t>(i)]);
    }
    QuantityResult q = rank_uniformity(names[static_cast<std::size_t>(i)], ranks, config.draws, config.bins,
                                       config.false_alarm / count);
    std::nth_element(ess.begin(), ess.begin() + static_cast<long>(ess.size() / 2), ess.end());
    q.median_ess_per_draw = ess[ess.size() / 2] / config.draws;
    out.quantities.push_back(std::move(q));
  }
  return out;
}

std::string SbcResult::report() const {
  std::string s;
  char line[256];
  std::snprintf(line, sizeof line, "%-20s %9s %4s %9s %10s %10s  %s\n", "quantity", "chi2", "df", "threshold",
                "p-value", "ESS/draw", "rank bins");
  s += line;
  for (const QuantityResult& q : quantities) {
    std::snprintf(line, sizeof line, "%-20s %9.2f %4d %9.2f %10.3g %10.2f  ", q.name.c_str(), q.chi2, q.df,
                  q.threshold, q.p_value, q.median_ess_per_draw);
    s += line;
    for (int c : q.bin_counts) s += std::to_string(c) + " ";
    s += q.uniform() ? " uniform\n" : " NOT UNIFORM\n";
  }
  std::snprintf(line, sizeof line, "sampler CPU time %.1f s\n", cpu_seconds);
  s += line;
  return s;
}

}  // namespace stepco::calibration
