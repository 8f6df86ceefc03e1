// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sampler.hpp"

namespace stepco::testing {

Rng seeded(int seed) {
  Rng rng;
  rng_seed(rng, seed);
  return rng;
}

bool same_state(const Rng& a, const Rng& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.c == b.c &&
         a.have_cached_normal == b.have_cached_normal && a.cached_normal == b.cached_normal &&
         a.outputs == b.outputs;
}

IntMatrix matrix(const std::vector<std::vector<int>>& rows) {
  IntMatrix m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) m[static_cast<int>(r) + 1][static_cast<int>(c) + 1] = rows[r][c];
  return m;
}

IntMatrix random_data(std::mt19937& gen, int n, int nloci, int spread, double missing) {
  IntMatrix data(n, nloci);
  std::uniform_int_distribution<int> allele(20 - spread, 20 + spread);
  std::bernoulli_distribution gap(missing);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= nloci; ++c) data[r][c] = gap(gen) ? -1 : allele(gen);
  return data;
}

RunParams params_for(IntMatrix data, double badness) {
  RunParams p;
  p.nhap = data.rows();
  p.nloci = data.cols();
  p.data = std::move(data);
  p.badness = badness;
  return p;
}

ChainState scored_chain(const IntMatrix& data, int seed, double mu, double N, double theta) {
  Rng rng = seeded(seed);
  ChainState chain = build_random_genealogy(data, data.rows(), data.cols(), 0.01, rng);
  chain.mu = mu;
  chain.N = N;
  chain.theta = theta;
  chain.logprior_tree = coalescent_logprior(chain);
  chain.loglik = tree_loglik(chain, theta);
  return chain;
}

}  // namespace stepco::testing
