// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogy moves together (topology, node time, haplotype, at a fixed theta) must
// sample the exact posterior. References come from quadrature here: the ancestral
// alleles are summed out with the convolution identity of the stepwise model,
//   sum_a P(y - a; x1) P(a - z; x2) = P(y - z; x1 + x2),  P(d; x) = e^-x I_d(x),
// and the times are integrated numerically. Each chain estimate must lie within 4 Monte
// Carlo standard errors (batch means, which account for autocorrelation) of the exact
// value; the quadrature error is far below that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fixtures.hpp"
#include "moves/moves.hpp"

namespace stepco {
namespace {

using testing::batch_means;

// The model's own transition probability (the functions the likelihood uses).
double transition(int d, double x) {
  d = std::abs(d);
  if (d == 0) return bessel_i0_scaled(x);
  if (d == 1) return bessel_i1_scaled(x);
  return bessel_in(d, x);
}

void expect_within_mc_error(const std::vector<double>& series, double exact, const char* what) {
  const testing::McEstimate e = batch_means(series);
  ASSERT_GT(e.se, 0.0) << what;
  EXPECT_NEAR(e.mean, exact, 4.0 * e.se) << what << " (standard error " << e.se << ")";
}

void sweep(ChainState& chain, Rng& rng) {
  update_topology(chain, rng);
  update_node_time(chain, rng);
  if (chain.nloci > 0) update_haplotype(chain, rng);
}

// Simpson's rule on [0, upper] with `intervals` (even) pieces.
template <class F>
double simpson(F f, double upper, int intervals) {
  const double h = upper / intervals;
  double sum = f(0.0) + f(upper);
  for (int i = 1; i < intervals; ++i) sum += (i % 2 == 1 ? 4.0 : 2.0) * f(i * h);
  return sum * h / 3.0;
}

// Two leaves y1, y2 under a root of time t and allele a:
//   p(t, a) ~ e^-t P(y1 - a; theta t / 2) P(y2 - a; theta t / 2),
// so p(t) ~ e^-t P(y1 - y2; theta t).
TEST(GenealogyMovesPosterior, TwoHaplotypesRootTimeAndAllele) {
  const int y1 = 10, y2 = 13;
  const double theta = 1.5;
  auto marginal = [&](double t) { return std::exp(-t) * transition(y1 - y2, theta * t); };
  auto allele = [&](int a) {
    return simpson([&](double t) {
      return std::exp(-t) * transition(y1 - a, theta * t / 2) * transition(y2 - a, theta * t / 2);
    }, 40.0, 8000);
  };
  const double z = simpson(marginal, 40.0, 8000);
  const double mean_time = simpson([&](double t) { return t * marginal(t); }, 40.0, 8000) / z;
  const double p_middle = (allele(11) + allele(12)) / z;
  const double p_at_leaf = allele(10) / z;

  IntMatrix data(2, 1);
  data[1][1] = y1;
  data[2][1] = y2;
  ChainState chain = testing::two_leaf_chain(data, 0.5, {11}, theta);
  Rng rng;
  rng_seed(rng, 101);
  std::vector<double> time, middle, at_leaf;
  for (int i = 0; i < 1000; ++i) sweep(chain, rng);
  for (int i = 0; i < 150000; ++i) {
    sweep(chain, rng);
    time.push_back(chain.root->time);
    middle.push_back(chain.root->hap[1] == 11 || chain.root->hap[1] == 12);
    at_leaf.push_back(chain.root->hap[1] == 10);
  }
  ASSERT_EQ(check_chain(chain), "");
  expect_within_mc_error(time, mean_time, "root time");
  expect_within_mc_error(middle, p_middle, "P(root allele 11 or 12)");
  expect_within_mc_error(at_leaf, p_at_leaf, "P(root allele 10)");
}

// Three leaves: topology (ab)c with times t1 < t2 and ancestral alleles summed out:
//   p ~ e^(-3 t1 - (t2 - t1)) sum_a1 P(ya - a1; s1) P(yb - a1; s1) P(a1 - yc; s1 + 2 s2)
// with s1 = theta t1 / 2 and s2 = theta (t2 - t1) / 2 (the path from a1 through the
// root to c has length (t2 - t1) + t2). Trapezoid rule on a grid aligned with t1 = t2,
// refined by Richardson extrapolation from steps h and 2h.
struct ThreeLeafExact {
  double topology[3];  // pair {1,2}, {1,3}, {2,3} coalescing first
  double first_time;
  double root_time;
};

ThreeLeafExact three_leaf_exact(const int y[3], double theta) {
  const double upper = 20.0;
  const int K = 800;  // grid t = i h, i = 0..K
  const double h = upper / K;
  const int lo = std::min({y[0], y[1], y[2]}) - 30, hi = std::max({y[0], y[1], y[2]}) + 30;
  const int dmax = hi - lo;
  // q[m][d] = P(d; theta m h / 2), m = 0..2K
  std::vector<std::vector<double>> q(2 * K + 1, std::vector<double>(dmax + 1));
  for (int m = 0; m <= 2 * K; ++m)
    for (int d = 0; d <= dmax; ++d) q[m][d] = transition(d, theta * m * h / 2);

  const int pairs[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
  // moments[stride][topology][0..2] = integral of 1, t1, t2
  double moments[2][3][3] = {};
  for (int s = 0; s < 2; ++s) {
    const int stride = s + 1;
    const double step = stride * h;
    for (int p = 0; p < 3; ++p) {
      const int ya = y[pairs[p][0]], yb = y[pairs[p][1]], yc = y[pairs[p][2]];
      for (int i = 0; i <= K; i += stride) {
        const double wi = (i == 0 || i == K) ? 0.5 : 1.0;
        double inner[3] = {0, 0, 0};
        for (int j = i; j <= K; j += stride) {
          const double wj = (j == i || j == K) ? 0.5 : 1.0;
          double sum = 0.0;
          for (int a1 = lo; a1 <= hi; ++a1)
            sum += q[i][std::abs(ya - a1)] * q[i][std::abs(yb - a1)] * q[2 * j - i][std::abs(a1 - yc)];
          const double f = wj * std::exp(-2.0 * i * h - j * h) * sum;
          inner[0] += f;
          inner[1] += f * i * h;
          inner[2] += f * j * h;
        }
        for (int k = 0; k < 3; ++k) moments[s][p][k] += wi * inner[k] * step * step;
      }
    }
  }
  double m[3][3];
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 3; ++k) m[p][k] = (4.0 * moments[0][p][k] - moments[1][p][k]) / 3.0;
  const double z = m[0][0] + m[1][0] + m[2][0];
  return {{m[0][0] / z, m[1][0] / z, m[2][0] / z},
          (m[0][1] + m[1][1] + m[2][1]) / z,
          (m[0][2] + m[1][2] + m[2][2]) / z};
}

TEST(GenealogyMovesPosterior, ThreeHaplotypesTopologyAndTimes) {
  const int y[3] = {10, 11, 14};
  const double theta = 1.5;
  const ThreeLeafExact exact = three_leaf_exact(y, theta);

  IntMatrix data(3, 1);
  for (int i = 1; i <= 3; ++i) data[i][1] = y[i - 1];
  ChainState chain = testing::make_chain(data, {{1, 2, 0.3, {10}}, {4, 3, 1.0, {12}}}, theta);
  Rng rng;
  rng_seed(rng, 202);
  std::vector<double> first_pair[3], first_time, root_time;
  for (int i = 0; i < 1000; ++i) sweep(chain, rng);
  for (int i = 0; i < 200000; ++i) {
    sweep(chain, rng);
    const int a = testing::index_of(chain, chain.first->left);
    const int b = testing::index_of(chain, chain.first->right);
    const int other = 6 - a - b;  // the leaf not under the first coalescence
    for (int p = 0; p < 3; ++p) first_pair[p].push_back(other == 3 - p);
    first_time.push_back(chain.first->time);
    root_time.push_back(chain.root->time);
  }
  ASSERT_EQ(check_chain(chain), "");
  expect_within_mc_error(first_pair[0], exact.topology[0], "P(1 and 2 coalesce first)");
  expect_within_mc_error(first_pair[1], exact.topology[1], "P(1 and 3 coalesce first)");
  expect_within_mc_error(first_pair[2], exact.topology[2], "P(2 and 3 coalesce first)");
  expect_within_mc_error(first_time, exact.first_time, "first coalescence time");
  expect_within_mc_error(root_time, exact.root_time, "root time");
}

// Without loci the likelihood is flat and every regraft weight is 1, so the chain must
// sample the coalescent itself: E[height] = 2 (1 - 1/n), E[length] = 2 sum 1/k,
// each of the 6 pairs first with probability 1/6, a balanced tree with probability 1/3.
TEST(GenealogyMovesPosterior, NoLociSamplesTheCoalescent) {
  IntMatrix data(4, 0);
  ChainState chain = testing::make_chain(
      data, {{1, 2, 0.1, {}}, {5, 3, 0.4, {}}, {6, 4, 1.2, {}}}, 1.0);
  Rng rng;
  rng_seed(rng, 303);
  std::vector<double> height, length, pair12, balanced;
  for (int i = 0; i < 1000; ++i) sweep(chain, rng);
  for (int i = 0; i < 150000; ++i) {
    sweep(chain, rng);
    height.push_back(chain.root->time);
    length.push_back(chain.tree_length);
    const int a = testing::index_of(chain, chain.first->left);
    const int b = testing::index_of(chain, chain.first->right);
    pair12.push_back(a + b == 3);
    balanced.push_back(chain.root->left->left != nullptr && chain.root->right->left != nullptr);
  }
  ASSERT_EQ(check_chain(chain), "");
  expect_within_mc_error(height, 1.5, "tree height");
  expect_within_mc_error(length, 2.0 * (1.0 + 1.0 / 2 + 1.0 / 3), "tree length");
  expect_within_mc_error(pair12, 1.0 / 6, "P(1 and 2 coalesce first)");
  expect_within_mc_error(balanced, 1.0 / 3, "P(balanced)");
}

}  // namespace
}  // namespace stepco
