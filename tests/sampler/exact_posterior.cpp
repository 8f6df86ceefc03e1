// SPDX-License-Identifier: GPL-2.0-or-later
// Exact posterior means for two and three haplotypes.
//
// Notation. f(d, x) = e^(-x) I_d(x) is the law at "time" x of a continuous-time walk on the
// integers that steps +1 and -1 at rate 1/2 each: its generating function is
// exp(x (z + 1/z) / 2 - x) = sum_d f(d, x) z^d. Hence f is symmetric in d, sums to 1 over
// all integers d, and convolves: sum_a f(b - a, x) f(a - c, x') = f(b - c, x + x').
// A branch of length t contributes f(d, theta t / 2) per locus.
//
// Two haplotypes. The state is the root time t, the root alleles a_l and (mu, N). With the
// coalescent density e^(-t) and a flat measure on every a_l,
//   pi(t, mu, N) ∝ p(mu) p(N) e^(-t) prod_l sum_a f(l1 - a, x) f(l2 - a, x)
//                = p(mu) p(N) e^(-t) prod_l f(d_l, 2x),   x = theta t / 2 = mu N t,
// d_l the repeat difference at locus l. Given (t, theta) the root allele at locus l has the
// law f(l1 - a, x) f(l2 - a, x) / f(d_l, 2x), which gives the conditional mean of the
// chain's log-likelihood sum_l [ln f(l1 - a, x) + ln f(l2 - a, x)] by a truncated sum.
//
// Three haplotypes. A labelled topology has a cherry (i, j) joining at t1 in an ancestor
// with alleles a, and an outgroup k joining it at t2 = t1 + r in the root with alleles rho.
// The coalescent density is e^(-3 t1) e^(-r) for each of the 3 topologies. With
// y = theta t1 / 2 and x1 = theta r / 2 the outgroup's branch has x2 = y + x1, and per locus
//   sum_a sum_rho f(li - a, y) f(lj - a, y) f(a - rho, x1) f(lk - rho, x2)
//     = sum_a f(li - a, y) f(lj - a, y) f(a - lk, y + 2 x1),
// the root summed out by the convolution, the ancestor by a sum truncated where f(., y) is
// negligible. The conditional mean of the log-likelihood needs the root too; it enters
// through S(delta) = sum_rho f(delta - rho, x1) f(rho, x2) [ln f(delta - rho, x1) + ln f(rho, x2)],
// delta = a - lk, a function of delta alone at each (y, x1).
//
// Missing alleles. A leaf whose allele at a locus is missing contributes f(. , x) summed
// over its allele, which is 1: its factor drops out. With H(x) = sum_d f(d, x) ln f(d, x)
// over all integers d (the mean of ln f(d, x) when d follows f(., x)):
//   two leaves, one missing: factor 1, log-likelihood mean H(x) (the root follows the
//     other leaf);
//   three leaves, outgroup k missing: factor f(li - lj, 2y) (sum over a of the cherry
//     terms; the root then follows the ancestor), mean of the cherry terms plus H(x1);
//   a cherry leaf i missing: sum_a f(lj - a, y) f(a - lk, y + 2 x1), with S as above;
//   two leaves missing: factor 1, mean H of the two branches that link the observed leaf
//     to the rest (j observed: H(y) + H(x1); k observed: H(x1) + H(x2)).
//
// Quadrature. Every positive variable is taken on a log scale, u = ln mu, v = ln N,
// w = ln t (w1 = ln t1, w2 = ln r), with Jacobians mu, N, t, r. The integrands are analytic
// in these variables and decay at both ends, so the plain trapezoid rule on an infinite
// lattice converges geometrically in the step. Using one step h for every variable makes
// ln x = u + v + w a lattice point too, so the likelihood factor is tabulated once on the
// lattice of q = u + v + w (two haplotypes) or of (q1, q2) = (u + v + w1, u + v + w2)
// (three), and the rest is a discrete convolution: with P_j the lattice density of
// s = u + v (a convolution of the two log-prior densities) and E_m the weight of the times,
// Z = sum_j sum_m P_j E_m psi_(j+m). Each variable's range is cut where its prior weight
// has fallen by e^(-tail) from its peak, which is safe because the likelihood is at most 1;
// convergence in the step and in the cut is checked by refining both.
#include "exact_posterior.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

namespace stepco::testing::exact {

namespace {

// Half-width, in repeats, beyond which f(., x) is negligible: f has variance x, and for
// small x it falls like (x/2)^d / d!.
// Under the multi-step model of probability p a mutation's step has variance
// (1 + p) / (1 - p)^2, and f(d, x) falls like p^d far out (one long step), which the
// last part covers to e^(-40).
int reach(real x, real p = 0) {
  const real variance = (1 + p) / ((1 - p) * (1 - p));
  const int tail = p > 0 ? static_cast<int>(std::ceil(40 / -std::log(p))) : 0;
  return 16 + static_cast<int>(std::ceil(8 * std::sqrt(x * variance))) + tail;
}

real log_density_of_log(const GammaPrior& p, real u) {
  // Density of ln v when v ~ gamma(shape, rate).
  return p.shape * std::log(p.rate) + p.shape * u - p.rate * std::exp(u) - std::lgamma(p.shape);
}

struct Lattice {
  real lo = 0;
  int count = 0;
  real at(int i, real h) const { return lo + i * h; }
};

// Lattice points of step h around `mode` covering where logf >= logf(mode) - tail; logf is
// unimodal in all uses.
template <class F>
Lattice cover(F logf, real mode, real h, real tail) {
  const real top = logf(mode);
  int left = 0, right = 0;
  while (logf(mode - left * h) > top - tail) ++left;
  while (logf(mode + right * h) > top - tail) ++right;
  return Lattice{mode - left * h, left + right + 1};
}

// f(d, x) for d = 0..dmax under the multi-step model of probability p (see mutation_table
// in the header); the one-step table at p = 0.
std::vector<real> mutation_table(real x, real p, int dmax) {
  if (p == 0) return scaled_bessel_table(x, dmax);
  return multistep_fourier_table(x, p, dmax);
}

std::vector<real> logs_of(const std::vector<real>& f) {
  std::vector<real> out(f.size());
  for (std::size_t i = 0; i < f.size(); ++i)
    out[i] = f[i] > 0 ? std::log(f[i]) : -std::numeric_limits<real>::infinity();
  return out;
}

struct PointValues {
  real psi = 0;                 // likelihood summed over ancestral alleles (and topologies)
  real psi_loglik = 0;          // psi times the conditional mean of the log-likelihood
  std::array<real, 3> psi_topology{};  // the part of psi from each topology
};

bool missing(int allele) { return allele == kMissing; }

void check_haps(const std::vector<std::vector<int>>& haps) {
  if (haps.size() != 2 && haps.size() != 3) throw std::invalid_argument("two or three haplotypes");
  for (const auto& h : haps)
    if (h.size() != haps[0].size() || h.empty()) throw std::invalid_argument("ragged data");
  for (std::size_t l = 0; l < haps[0].size(); ++l) {
    bool observed = false;
    for (const auto& h : haps) observed = observed || !missing(h[l]);
    if (!observed) throw std::invalid_argument("a locus without alleles");
  }
}

// H(x) = sum over all integers d of f(d) ln f(d), from f[0..] (f symmetric, negligible
// beyond the table).
real step_entropy(const std::vector<real>& f, const std::vector<real>& lf, int upto) {
  real h = f[0] > 0 ? f[0] * lf[0] : 0;
  for (int d = 1; d <= upto; ++d)
    if (f[d] > 0) h += 2 * f[d] * lf[d];
  return h;
}

// The relative rate of locus l: 1 without rates.
real rate_of(const std::vector<real>& rates, std::size_t l) { return rates.empty() ? 1 : rates[l]; }

// Two leaves, root at x = theta t / 2 from each (rates[l] x at locus l).
PointValues two_leaf_point(const std::vector<std::vector<int>>& haps, real x0, const std::vector<real>& rates,
                           real p) {
  const auto& h1 = haps[0];
  const auto& h2 = haps[1];
  int dmax = 0;
  for (std::size_t l = 0; l < h1.size(); ++l)
    if (!missing(h1[l]) && !missing(h2[l])) dmax = std::max(dmax, std::abs(h1[l] - h2[l]));
  PointValues pv;
  real prod = 1, expected = 0;
  real x = -1;
  int K = 0;
  std::vector<real> f2, f, lf;
  for (std::size_t l = 0; l < h1.size(); ++l) {
    // The tables of this locus's x, formed again only where the rate changes.
    if (const real xl = rate_of(rates, l) * x0; xl != x) {
      x = xl;
      K = reach(x, p);
      f2 = mutation_table(2 * x, p, dmax);
      f = mutation_table(x, p, dmax + K);
      lf = logs_of(f);
    }
    if (missing(h1[l]) || missing(h2[l])) {
      expected += step_entropy(f, lf, K);  // a factor 1
      continue;
    }
    const int a_lo = std::min(h1[l], h2[l]) - K, a_hi = std::max(h1[l], h2[l]) + K;
    real g = 0, w = 0;
    for (int a = a_lo; a <= a_hi; ++a) {
      const int d1 = std::abs(h1[l] - a), d2 = std::abs(h2[l] - a);
      const real A = f[d1] * f[d2];
      if (A == 0) continue;
      g += A;
      w += A * (lf[d1] + lf[d2]);
    }
    prod *= f2[std::abs(h1[l] - h2[l])];
    if (g > 0) expected += w / g;
  }
  pv.psi = prod;
  pv.psi_loglik = prod > 0 ? prod * expected : 0;
  return pv;
}

struct LocusSum {
  real g = 0;  // per-locus likelihood
  real w = 0;  // g times the conditional mean of the locus' log-likelihood
};

// Tables shared by all loci and topologies at one (y, x1).
struct ThreeLeafTables {
  int Ky = 0, D = 0;
  std::vector<real> fy, fz, lfy;
  std::vector<real> S;  // S(delta) for delta = 0..D (S is even in delta)
  real Hy = 0, H1 = 0, H2 = 0;  // H(y), H(x1), H(x2)
};

ThreeLeafTables three_leaf_tables(int spread, real y, real x1, real p) {
  ThreeLeafTables t;
  const real x2 = y + x1, z = y + 2 * x1;
  t.Ky = reach(y, p);
  t.D = spread + t.Ky;
  t.fy = mutation_table(y, p, t.D);
  t.fz = mutation_table(z, p, t.D);
  t.lfy = logs_of(t.fy);
  const int K1 = reach(x1, p), K2 = reach(x2, p);
  const auto f1 = mutation_table(x1, p, K1);
  const auto f2 = mutation_table(x2, p, K2);
  const auto lf1 = logs_of(f1), lf2 = logs_of(f2);
  t.Hy = step_entropy(t.fy, t.lfy, std::min(t.Ky, t.D));
  t.H1 = step_entropy(f1, lf1, K1);
  t.H2 = step_entropy(f2, lf2, K2);
  t.S.assign(t.D + 1, 0);
  for (int delta = 0; delta <= t.D; ++delta) {
    real s = 0;
    for (int rho = std::max(-K2, delta - K1); rho <= std::min(K2, delta + K1); ++rho) {
      const int e1 = std::abs(delta - rho), e2 = std::abs(rho);
      const real wgt = f1[e1] * f2[e2];
      if (wgt > 0) s += wgt * (lf1[e1] + lf2[e2]);
    }
    t.S[delta] = s;
  }
  return t;
}

// A locus where one or two of the leaves' alleles are missing (see the top).
LocusSum three_leaf_locus_missing(const ThreeLeafTables& t, int li, int lj, int lk) {
  if (missing(li) && missing(lj)) return {1, t.H1 + t.H2};
  if (missing(lk) && (missing(li) || missing(lj))) return {1, t.Hy + t.H1};
  LocusSum out;
  if (missing(lk)) {
    for (int a = std::min(li, lj) - t.Ky; a <= std::max(li, lj) + t.Ky; ++a) {
      const int di = std::abs(li - a), dj = std::abs(lj - a);
      const real A = t.fy[di] * t.fy[dj];
      if (A == 0) continue;
      out.g += A;
      out.w += A * (t.lfy[di] + t.lfy[dj]);
    }
    out.w += out.g * t.H1;
    return out;
  }
  const int lo = missing(li) ? lj : li;  // the cherry's observed leaf
  for (int a = lo - t.Ky; a <= lo + t.Ky; ++a) {
    const int d = std::abs(lo - a), dk = std::abs(a - lk);
    const real A = t.fy[d];
    if (A == 0) continue;
    out.g += A * t.fz[dk];
    out.w += A * (t.lfy[d] * t.fz[dk] + t.S[dk]);
  }
  return out;
}

LocusSum three_leaf_locus(const ThreeLeafTables& t, int li, int lj, int lk) {
  if (missing(li) || missing(lj) || missing(lk)) return three_leaf_locus_missing(t, li, lj, lk);
  LocusSum out;
  const int a_lo = std::min(li, lj) - t.Ky, a_hi = std::max(li, lj) + t.Ky;
  for (int a = a_lo; a <= a_hi; ++a) {
    const int di = std::abs(li - a), dj = std::abs(lj - a), dk = std::abs(a - lk);
    const real A = t.fy[di] * t.fy[dj];
    if (A == 0) continue;
    out.g += A * t.fz[dk];
    out.w += A * ((t.lfy[di] + t.lfy[dj]) * t.fz[dk] + t.S[dk]);
  }
  return out;
}

int allele_spread(const std::vector<std::vector<int>>& haps) {
  int spread = 0;
  for (std::size_t l = 0; l < haps[0].size(); ++l) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (const auto& h : haps)
      if (!missing(h[l])) lo = std::min(lo, h[l]), hi = std::max(hi, h[l]);
    spread = std::max(spread, hi - lo);
  }
  return spread;
}

PointValues three_leaf_point(const std::vector<std::vector<int>>& haps, int spread, real y, real x1,
                             const std::vector<real>& rates, real p) {
  // The tables of each distinct rate, at (rate y, rate x1).
  std::vector<real> distinct;
  std::vector<ThreeLeafTables> tables;
  std::vector<std::size_t> table_of(haps[0].size());
  for (std::size_t l = 0; l < haps[0].size(); ++l) {
    const real r = rate_of(rates, l);
    const auto at = std::find(distinct.begin(), distinct.end(), r);
    table_of[l] = static_cast<std::size_t>(at - distinct.begin());
    if (at == distinct.end()) {
      distinct.push_back(r);
      tables.push_back(three_leaf_tables(spread, r * y, r * x1, p));
    }
  }
  PointValues pv;
  for (int k = 0; k < 3; ++k) {  // k: the outgroup
    const int i = k == 0 ? 1 : 0, j = k == 2 ? 1 : 2;
    real prod = 1, expected = 0;
    for (std::size_t l = 0; l < haps[0].size() && prod > 0; ++l) {
      const LocusSum ls = three_leaf_locus(tables[table_of[l]], haps[i][l], haps[j][l], haps[k][l]);
      prod *= ls.g;
      if (ls.g > 0) expected += ls.w / ls.g;
    }
    pv.psi_topology[k] = prod;
    pv.psi += prod;
    if (prod > 0) pv.psi_loglik += prod * expected;
  }
  return pv;
}

// The lattice density of s = ln mu + ln N and its mu-, N- and theta-weighted versions.
struct ParameterLattice {
  real s_lo = 0;
  std::vector<real> P, Pmu, PN, Ptheta;
};

ParameterLattice parameter_lattice(GammaPrior mu, GammaPrior N, const Grid& grid) {
  const real h = grid.step;
  auto lm = [&](real u) { return log_density_of_log(mu, u); };
  auto ln = [&](real v) { return log_density_of_log(N, v); };
  const Lattice U = cover(lm, std::log(mu.shape / mu.rate), h, grid.tail);
  const Lattice V = cover(ln, std::log(N.shape / N.rate), h, grid.tail);
  ParameterLattice pl;
  pl.s_lo = U.lo + V.lo;
  const int Ms = U.count + V.count - 1;
  pl.P.assign(Ms, 0);
  pl.Pmu.assign(Ms, 0);
  pl.PN.assign(Ms, 0);
  pl.Ptheta.assign(Ms, 0);
  for (int i = 0; i < U.count; ++i) {
    const real u = U.at(i, h);
    for (int k = 0; k < V.count; ++k) {
      const real v = V.at(k, h);
      const real w = h * h * std::exp(lm(u) + ln(v));
      pl.P[i + k] += w;
      pl.Pmu[i + k] += w * std::exp(u);
      pl.PN[i + k] += w * std::exp(v);
    }
  }
  for (int j = 0; j < Ms; ++j) pl.Ptheta[j] = 2 * std::exp(pl.s_lo + j * h) * pl.P[j];
  return pl;
}

// The growth rates the quadrature sums over, with their lattice weights: the fixed rate
// alone, or a lattice in ln beta under its gamma prior (Jacobian beta).
struct RatePoint {
  real beta, weight;
};

std::vector<RatePoint> rate_points(const GrowthModel& g, const Grid& grid) {
  if (!g.beta_estimated) return {{g.beta, 1}};
  const real h = grid.step;
  auto lb = [&](real u) { return log_density_of_log(g.beta_prior, u); };
  const Lattice B = cover(lb, std::log(g.beta_prior.shape / g.beta_prior.rate), h, grid.tail);
  std::vector<RatePoint> points;
  for (int i = 0; i < B.count; ++i) points.push_back({std::exp(B.at(i, h)), h * std::exp(lb(B.at(i, h)))});
  return points;
}

// The lattice of step h covering where any of the log densities is within `tail` of its
// top. Each mode is found on one grid (-40 + i h), so every cover, and their union, lies
// on that grid.
template <class F>
Lattice cover_all(const std::vector<F>& logfs, real h, real tail) {
  real lo = std::numeric_limits<real>::infinity(), hi = -lo;
  for (const F& logf : logfs) {
    real mode = -40, top = logf(mode);
    for (real w = -40; w <= 12; w += h)
      if (logf(w) > top) top = logf(w), mode = w;
    const Lattice L = cover(logf, mode, h, tail);
    lo = std::min(lo, L.lo);
    hi = std::max(hi, L.lo + (L.count - 1) * h);
  }
  return Lattice{lo, static_cast<int>(std::lround((hi - lo) / h)) + 1};
}

PosteriorMeans two_haplotype_means(const std::vector<std::vector<int>>& haps, GammaPrior mu,
                                   GammaPrior N, const Grid& grid, const GrowthModel& g,
                                   const std::vector<real>& rates, real p) {
  const real h = grid.step;
  const ParameterLattice pl = parameter_lattice(mu, N, grid);
  const std::vector<RatePoint> growth_rates = rate_points(g, grid);
  // Times: the coalescent weight t r(t) e^(-Lambda(t)) in w = ln t, cut by the prior alone
  // (the likelihood is at most 1 and its mean under the prior is not tiny), over every rate.
  using LogDensity = std::function<real(real)>;
  std::vector<LogDensity> time_densities;
  for (const real beta : {growth_rates.front().beta, growth_rates.back().beta})
    time_densities.push_back([&g, beta](real w) {
      const real t = std::exp(w);
      return w + log_rate(g, beta, t) - cumulative_rate(g, beta, t);
    });
  const Lattice W = cover_all(time_densities, h, grid.tail);
  const int Ms = static_cast<int>(pl.P.size());
  std::vector<PointValues> table(Ms + W.count - 1);
  for (std::size_t q = 0; q < table.size(); ++q)
    table[q] = two_leaf_point(haps, std::exp(pl.s_lo + W.lo + static_cast<real>(q) * h), rates, p);
  real Z = 0, b = 0, th = 0, m_mu = 0, m_N = 0, ht = 0, ll = 0;
  std::vector<real> E(W.count), Et(W.count);
  for (const RatePoint& rate : growth_rates) {
    for (int m = 0; m < W.count; ++m) {
      const real w = W.at(m, h), t = std::exp(w);
      E[m] = rate.weight * h * std::exp(w + log_rate(g, rate.beta, t) - cumulative_rate(g, rate.beta, t));
      Et[m] = E[m] * t;
    }
    real z = 0;
    for (int j = 0; j < Ms; ++j)
      for (int m = 0; m < W.count; ++m) {
        const PointValues& pv = table[j + m];
        z += pl.P[j] * E[m] * pv.psi;
        th += pl.Ptheta[j] * E[m] * pv.psi;
        m_mu += pl.Pmu[j] * E[m] * pv.psi;
        m_N += pl.PN[j] * E[m] * pv.psi;
        ht += pl.P[j] * Et[m] * pv.psi;
        ll += pl.P[j] * E[m] * pv.psi_loglik;
      }
    Z += z;
    b += rate.beta * z;
  }
  PosteriorMeans r;
  r.beta = b / Z;
  r.theta = th / Z;
  r.mu = m_mu / Z;
  r.N = m_N / Z;
  r.height = ht / Z;
  r.length = 2 * r.height;
  r.loglik = ll / Z;
  r.evidence = Z;
  return r;
}

PosteriorMeans three_haplotype_means(const std::vector<std::vector<int>>& haps, GammaPrior mu,
                                     GammaPrior N, const Grid& grid, const GrowthModel& g,
                                     const std::vector<real>& rates, real p) {
  const real h = grid.step;
  const ParameterLattice pl = parameter_lattice(mu, N, grid);
  const std::vector<RatePoint> growth_rates = rate_points(g, grid);
  const int spread = allele_spread(haps);
  // Times, cut by their prior weights alone over every rate: t1 r(t1) e^(-3 Lambda(t1))
  // for the first coalescence, and for the wait r = t2 - t1 after it
  // r r(t1 + r) e^(-(Lambda(t1 + r) - Lambda(t1))), at the ends of t1's range.
  using LogDensity = std::function<real(real)>;
  const std::array<real, 2> extremes{growth_rates.front().beta, growth_rates.back().beta};
  std::vector<LogDensity> first;
  for (const real beta : extremes)
    first.push_back([&g, beta](real w) {
      const real t = std::exp(w);
      return w + log_rate(g, beta, t) - 3 * cumulative_rate(g, beta, t);
    });
  const Lattice W1 = cover_all(first, h, grid.tail);
  std::vector<LogDensity> wait;
  for (const real beta : extremes)
    for (const real t1 : {std::exp(W1.lo), std::exp(W1.at(W1.count - 1, h))})
      wait.push_back([&g, beta, t1](real w) {
        const real t2 = t1 + std::exp(w);
        return w + log_rate(g, beta, t2) - (cumulative_rate(g, beta, t2) - cumulative_rate(g, beta, t1));
      });
  const Lattice W2 = cover_all(wait, h, grid.tail);
  const int M1 = W1.count, M2 = W2.count, Ms = static_cast<int>(pl.P.size());
  const int Q1 = Ms + M1 - 1, Q2 = Ms + M2 - 1;
  std::vector<PointValues> table(static_cast<std::size_t>(Q1) * Q2);
  // The table is the bulk of the work; its rows are independent.
  std::atomic<int> next_row{0};
  auto fill_rows = [&] {
    for (int a; (a = next_row++) < Q1;)
      for (int b = 0; b < Q2; ++b)
        table[static_cast<std::size_t>(a) * Q2 + b] =
            three_leaf_point(haps, spread, std::exp(pl.s_lo + W1.lo + a * h), std::exp(pl.s_lo + W2.lo + b * h),
                             rates, p);
  };
  std::vector<std::thread> workers;
  const unsigned nthreads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  for (unsigned i = 1; i < nthreads; ++i) workers.emplace_back(fill_rows);
  fill_rows();
  for (auto& w : workers) w.join();
  real Z = 0, bt = 0, th = 0, m_mu = 0, m_N = 0, ht = 0, len = 0, ll = 0;
  std::array<real, 3> topo{};
  std::vector<real> E(M1 * M2), Eh(M1 * M2), El(M1 * M2);
  for (const RatePoint& rate : growth_rates) {
    // The density of each topology: r(t1) r(t2) e^(-3 Lambda(t1) - (Lambda(t2) - Lambda(t1))).
    for (int a = 0; a < M1; ++a)
      for (int b = 0; b < M2; ++b) {
        const real t1 = std::exp(W1.at(a, h)), r = std::exp(W2.at(b, h)), t2 = t1 + r;
        const real log_density = log_rate(g, rate.beta, t1) + log_rate(g, rate.beta, t2) -
                                 2 * cumulative_rate(g, rate.beta, t1) - cumulative_rate(g, rate.beta, t2);
        const real e = rate.weight * h * h * t1 * r * std::exp(log_density);
        E[a * M2 + b] = e;
        Eh[a * M2 + b] = e * (t1 + r);
        El[a * M2 + b] = e * (3 * t1 + 2 * r);
      }
    for (int j = 0; j < Ms; ++j) {
      // Sums over the times at fixed s, then weighted by the parameter lattice.
      real z = 0, zh = 0, zl = 0, zll = 0;
      std::array<real, 3> zt{};
      for (int a = 0; a < M1; ++a) {
        const PointValues* row = &table[static_cast<std::size_t>(j + a) * Q2 + j];
        for (int b = 0; b < M2; ++b) {
          const PointValues& pv = row[b];
          const std::size_t e = static_cast<std::size_t>(a) * M2 + b;
          z += E[e] * pv.psi;
          zh += Eh[e] * pv.psi;
          zl += El[e] * pv.psi;
          zll += E[e] * pv.psi_loglik;
          for (int k = 0; k < 3; ++k) zt[k] += E[e] * pv.psi_topology[k];
        }
      }
      Z += pl.P[j] * z;
      bt += rate.beta * pl.P[j] * z;
      th += pl.Ptheta[j] * z;
      m_mu += pl.Pmu[j] * z;
      m_N += pl.PN[j] * z;
      ht += pl.P[j] * zh;
      len += pl.P[j] * zl;
      ll += pl.P[j] * zll;
      for (int k = 0; k < 3; ++k) topo[k] += pl.P[j] * zt[k];
    }
  }
  PosteriorMeans r;
  r.beta = bt / Z;
  r.theta = th / Z;
  r.mu = m_mu / Z;
  r.N = m_N / Z;
  r.height = ht / Z;
  r.length = len / Z;
  r.loglik = ll / Z;
  for (int k = 0; k < 3; ++k) r.topology[k] = topo[k] / Z;
  r.evidence = Z;
  return r;
}

}  // namespace

std::vector<real> scaled_bessel_table(real x, int dmax) {
  std::vector<real> f(dmax + 1, 0);
  if (x <= 0) {
    f[0] = 1;
    return f;
  }
  // Backward recurrence I_(d-1) = I_(d+1) + (2d / x) I_d from far beyond both dmax and the
  // bulk of the law (standard deviation sqrt(x)), normalised by f(0) + 2 sum_(d>0) f(d) = 1.
  const int start = dmax + 40 + static_cast<int>(std::ceil(10 * std::sqrt(x)));
  const real two_over_x = 2 / x;
  real above = 0, cur = 1e-30L, sum = 0;
  for (int d = start; d >= 1; --d) {
    if (d <= dmax) f[d] = cur;
    sum += cur;
    const real below = above + (d * two_over_x) * cur;
    above = cur;
    cur = below;
    if (cur > 1e1000L) {  // keep far from the exponent limit
      const real s = 1e-1000L;
      cur *= s, above *= s, sum *= s;
      for (int e = d; e <= dmax; ++e) f[e] *= s;
    }
  }
  f[0] = cur;
  const real inv_total = 1 / (cur + 2 * sum);
  for (auto& v : f) v *= inv_total;
  return f;
}

real scaled_bessel_series(int d, real x) {
  if (x == 0) return d == 0 ? 1 : 0;
  real term = std::exp(d * std::log(x / 2) - std::lgamma(static_cast<real>(d + 1)) - x);
  real sum = term;
  const real q = x * x / 4;
  for (int k = 0;; ++k) {
    term *= q / ((k + 1) * static_cast<real>(k + 1 + d));
    sum += term;
    if (k > x && term < sum * 1e-24L) break;
  }
  return sum;
}

real three_leaf_locus_likelihood(int li, int lj, int lk, real y, real x1) {
  return three_leaf_locus_moments(li, lj, lk, y, x1).likelihood;
}

LocusMoments three_leaf_locus_moments(int li, int lj, int lk, real y, real x1) {
  const int spread = allele_spread({{li}, {lj}, {lk}});
  const LocusSum s = three_leaf_locus(three_leaf_tables(spread, y, x1, 0), li, lj, lk);
  return {s.g, s.w / s.g};
}

// Lambda(t) = (e^(beta t) - 1) / beta up to T, then growing at e^(beta T); expm1 keeps a
// small beta t exact, and beta = 0 is the constant size.
real log_rate(const GrowthModel& g, real beta, real t) { return beta * (g.expansion ? std::min(t, g.start) : t); }

real cumulative_rate(const GrowthModel& g, real beta, real t) {
  if (beta == 0) return t;
  const real until = g.expansion ? std::min(t, g.start) : t;
  const real growing = std::expm1(beta * until) / beta;
  return g.expansion && t > g.start ? growing + (t - g.start) * std::exp(beta * g.start) : growing;
}

PosteriorMeans posterior_means(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                               GammaPrior N_prior, const Grid& grid, const GrowthModel& growth,
                               const std::vector<real>& rates, real multistep) {
  check_haps(haps);
  if (!rates.empty() && rates.size() != haps[0].size()) throw std::invalid_argument("a rate per locus");
  PosteriorMeans r = haps.size() == 2 ? two_haplotype_means(haps, mu_prior, N_prior, grid, growth, rates, multistep)
                                      : three_haplotype_means(haps, mu_prior, N_prior, grid, growth, rates, multistep);
  r.multistep = multistep;
  return r;
}

PosteriorMeans posterior_means_rates_estimated(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                                               GammaPrior N_prior, const RatePrior& rate_prior, const Grid& grid,
                                               const Grid& outer) {
  check_haps(haps);
  if (haps[0].size() != 2 || rate_prior.alpha.size() != 2) throw std::invalid_argument("two loci, two parameters");
  const real a1 = rate_prior.alpha[0], a2 = rate_prior.alpha[1];
  // The density of v = logit q_1: Beta(a1, a2) times the Jacobian q_1 (1 - q_1).
  const real log_beta = std::lgamma(a1) + std::lgamma(a2) - std::lgamma(a1 + a2);
  auto log_density = [&](real v) {
    const real log_q = -std::log1p(std::exp(-v)), log_rest = -std::log1p(std::exp(v));
    return a1 * log_q + a2 * log_rest - log_beta;
  };
  const Lattice V = cover(log_density, std::log(a1 / a2), outer.step, outer.tail);
  PosteriorMeans sum;
  real total = 0;
  for (int k = 0; k < V.count; ++k) {
    const real v = V.at(k, outer.step);
    const real q = 1 / (1 + std::exp(-v));
    const PosteriorMeans m = posterior_means(haps, mu_prior, N_prior, grid, {}, {2 * q, 2 * (1 - q)});
    const real w = outer.step * std::exp(log_density(v)) * m.evidence;
    total += w;
    sum.theta += w * m.theta, sum.mu += w * m.mu, sum.N += w * m.N;
    sum.height += w * m.height, sum.length += w * m.length, sum.loglik += w * m.loglik;
    for (int t = 0; t < 3; ++t) sum.topology[t] += w * m.topology[t];
    sum.rate1 += w * 2 * q;
  }
  sum.theta /= total, sum.mu /= total, sum.N /= total;
  sum.height /= total, sum.length /= total, sum.loglik /= total;
  for (int t = 0; t < 3; ++t) sum.topology[t] /= total;
  sum.rate1 /= total;
  sum.evidence = total;
  return sum;
}

namespace {

// Lambda^-1(u) by bisection on Lambda (increasing): a route of its own to the times.
real inverse_cumulative_rate(const GrowthModel& g, real beta, real u) {
  real lo = 0, hi = 1;
  while (cumulative_rate(g, beta, hi) < u) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-18L * hi; ++i) {
    const real mid = (lo + hi) / 2;
    (cumulative_rate(g, beta, mid) < u ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

}  // namespace

MonteCarloMeans prior_importance_means(const std::vector<std::vector<int>>& haps,
                                       GammaPrior mu_prior, GammaPrior N_prior, int draws,
                                       unsigned long long seed, const GrowthModel& growth,
                                       const std::vector<real>& fixed_rates, const RatePrior& rate_prior,
                                       real multistep) {
  check_haps(haps);
  std::mt19937_64 gen(seed);
  std::gamma_distribution<real> gmu(mu_prior.shape, 1 / mu_prior.rate);
  std::gamma_distribution<real> gN(N_prior.shape, 1 / N_prior.rate);
  std::exponential_distribution<real> e1(1), e3(3);
  const bool three = haps.size() == 3;
  const int spread = allele_spread(haps);
  constexpr int K = 11;  // theta, mu, N, height, length, loglik, topology 0..2, beta, rate1
  std::vector<real> wts;
  std::vector<std::array<real, K>> vals;
  wts.reserve(draws);
  vals.reserve(draws);
  std::gamma_distribution<real> gbeta(growth.beta_prior.shape, 1 / growth.beta_prior.rate);
  for (int i = 0; i < draws; ++i) {
    const real mu = gmu(gen), N = gN(gen), theta = 2 * mu * N;
    std::array<real, K> v{};
    // Estimated rates of two loci: q_1 ~ Beta(a1, a2) as G1 / (G1 + G2), G_i ~ gamma(a_i).
    std::vector<real> rates = fixed_rates;
    if (!rate_prior.alpha.empty()) {
      std::gamma_distribution<real> g1(rate_prior.alpha[0], 1), g2(rate_prior.alpha[1], 1);
      const real x1 = g1(gen), x2 = g2(gen), q = x1 / (x1 + x2);
      rates = {2 * q, 2 * (1 - q)};
      v[10] = 2 * q;
    }
    PointValues pv;
    // The times on the clock Lambda: each wait is exponential there (the constant size's
    // draws when beta is 0).
    const real beta = growth.beta_estimated ? gbeta(gen) : growth.beta;
    const auto time_at = [&](real u) { return beta == 0 ? u : inverse_cumulative_rate(growth, beta, u); };
    v[9] = beta;
    if (three) {
      const real u1 = e3(gen), u2 = e1(gen);
      const real t1 = time_at(u1), r = time_at(u1 + u2) - t1;
      pv = three_leaf_point(haps, spread, theta * t1 / 2, theta * r / 2, rates, multistep);
      v[3] = t1 + r;
      v[4] = 3 * t1 + 2 * r;
    } else {
      const real t = time_at(e1(gen));
      pv = two_leaf_point(haps, theta * t / 2, rates, multistep);
      v[3] = t;
      v[4] = 2 * t;
    }
    v[0] = theta, v[1] = mu, v[2] = N;
    // Conditional means given the draw (alleles and topology summed out exactly).
    v[5] = pv.psi > 0 ? pv.psi_loglik / pv.psi : 0;
    for (int k = 0; k < 3; ++k) v[6 + k] = pv.psi > 0 ? pv.psi_topology[k] / pv.psi : 0;
    wts.push_back(pv.psi);
    vals.push_back(v);
  }
  real sw = 0;
  std::array<real, K> mean{}, var{};
  for (int i = 0; i < draws; ++i) {
    sw += wts[i];
    for (int k = 0; k < K; ++k) mean[k] += wts[i] * vals[i][k];
  }
  for (int k = 0; k < K; ++k) mean[k] /= sw;
  // Delta-method variance of the self-normalised estimator.
  for (int i = 0; i < draws; ++i)
    for (int k = 0; k < K; ++k) {
      const real dev = wts[i] * (vals[i][k] - mean[k]);
      var[k] += dev * dev;
    }
  auto pack = [&](const std::array<real, K>& a) {
    PosteriorMeans p;
    p.theta = a[0], p.mu = a[1], p.N = a[2], p.height = a[3], p.length = a[4], p.loglik = a[5];
    for (int k = 0; k < 3; ++k) p.topology[k] = a[6 + k];
    p.beta = a[9];
    p.rate1 = a[10];
    return p;
  };
  std::array<real, K> se{};
  for (int k = 0; k < K; ++k) se[k] = std::sqrt(var[k]) / sw;
  return MonteCarloMeans{pack(mean), pack(se)};
}

}  // namespace stepco::testing::exact

namespace stepco::testing::exact {

// The characteristic function of one mutation's change, with steps s of probability
// (1 - p) p^(s-1) and either sign, is phi(w) = (1 - p)(cos w - p) / (1 - 2 p cos w + p^2);
// that of the change over x mutations on average is exp(x (phi(w) - 1)), and f(d, x) its
// Fourier coefficient. The trapezoid rule on M points gives the sum of f over d + k M,
// k any integer: with M beyond dmax plus the law's reach (reach() with p), the aliased
// terms are below e^(-40) of the largest. cos(d w) by the Chebyshev recurrence.
// Absolute errors of some 1e-18: far below every weight the quadrature uses, not a
// relative accuracy of tiny values (those are set to 0 where the sum comes out below
// 1e-25, so that their logarithms stay finite or -inf, never NaN).
std::vector<real> multistep_fourier_table(real x, real p, int dmax) {
  std::vector<real> f(dmax + 1, 0);
  if (x <= 0) {
    f[0] = 1;
    return f;
  }
  // The nearest alias of d <= dmax is f(M - d): M beyond dmax plus the law's reach. The
  // integrand is even in w, so the points k and M - k are taken together.
  const int M = 2 * ((dmax + reach(x, p) + 16) / 2 + 1);
  const double pi = std::acos(-1.0), xd = static_cast<double>(x), pd = static_cast<double>(p);
  std::vector<double> sum(dmax + 1, 0.0);
  for (int k = 0; k <= M / 2; ++k) {
    const double w = 2 * pi * k / M, c = std::cos(w);
    const double phi = (1 - pd) * (c - pd) / (1 - 2 * pd * c + pd * pd);
    const double value = std::exp(xd * (phi - 1)) * ((k == 0 || 2 * k == M) ? 1 : 2) / M;
    double before = c, now = 1;  // cos(-w), cos(0)
    for (int d = 0; d <= dmax; ++d) {
      sum[d] += value * now;
      const double next = 2 * c * now - before;
      before = now;
      now = next;
    }
  }
  for (int d = 0; d <= dmax; ++d) f[d] = sum[d];
  for (auto& v : f)
    if (v < 1e-14L) v = 0;
  return f;
}

namespace {

// Gauss-Legendre nodes and weights on (0, 1), by Newton's method on P_n.
void gauss_legendre(int n, std::vector<real>& nodes, std::vector<real>& weights) {
  const real pi = std::acos(static_cast<real>(-1));
  nodes.assign(n, 0);
  weights.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    real z = std::cos(pi * (i + 0.75L) / (n + 0.5L)), derivative = 0;
    for (int iteration = 0; iteration < 100; ++iteration) {
      real p0 = 1, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const real p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      derivative = n * (z * p1 - p0) / (z * z - 1);
      const real step = p1 / derivative;
      z -= step;
      if (std::fabs(step) < 1e-19L) break;
    }
    nodes[i] = (1 - z) / 2;
    weights[i] = 1 / ((1 - z * z) * derivative * derivative);
  }
}

}  // namespace

PosteriorMeans multistep_estimated_means(const std::vector<std::vector<int>>& haps, GammaPrior mu_prior,
                                         GammaPrior N_prior, const MultistepPrior& prior, int nodes,
                                         const Grid& grid) {
  std::vector<real> z, w;
  gauss_legendre(nodes, z, w);
  PosteriorMeans sum;
  real total = 0;
  for (int i = 0; i < nodes; ++i) {
    const real p = prior.upper * z[i];
    // The prior density up to its constant, which cancels.
    const real density = prior.beta ? std::pow(p, prior.a - 1) * std::pow(1 - p, prior.b - 1) : 1;
    const PosteriorMeans m = posterior_means(haps, mu_prior, N_prior, grid, {}, {}, p);
    const real weight = w[i] * density * m.evidence;
    total += weight;
    sum.multistep += weight * p;
    sum.theta += weight * m.theta;
    sum.mu += weight * m.mu;
    sum.N += weight * m.N;
    sum.height += weight * m.height;
    sum.length += weight * m.length;
    sum.loglik += weight * m.loglik;
    for (int k = 0; k < 3; ++k) sum.topology[k] += weight * m.topology[k];
  }
  PosteriorMeans r;
  r.multistep = sum.multistep / total;
  r.theta = sum.theta / total;
  r.mu = sum.mu / total;
  r.N = sum.N / total;
  r.height = sum.height / total;
  r.length = sum.length / total;
  r.loglik = sum.loglik / total;
  for (int k = 0; k < 3; ++k) r.topology[k] = sum.topology[k] / total;
  r.evidence = total;
  return r;
}

std::vector<real> multistep_series(real x, real p, int dmax) {
  // The change as a sum over n mutations: Poisson(n; x) times the n-fold convolution of
  // the step law, on a support cut where p^s falls below 1e-30.
  const int smax = p > 0 ? static_cast<int>(std::ceil(70 / -std::log(p))) : 1;
  const int nmax = static_cast<int>(x + 12 * std::sqrt(x) + 30);
  const int width = dmax + nmax * smax + 1;
  std::vector<real> step(2 * smax + 1, 0);
  for (int s = 1; s <= smax; ++s) step[smax + s] = step[smax - s] = (1 - p) * std::pow(p, s - 1) / 2;
  std::vector<real> law(2 * width + 1, 0), next(2 * width + 1, 0), f(dmax + 1, 0);
  law[width] = 1;
  real poisson = std::exp(-x);
  for (int n = 0; n <= nmax; ++n) {
    for (int d = 0; d <= dmax; ++d) f[d] += poisson * law[width + d];
    std::fill(next.begin(), next.end(), 0);
    for (int i = 0; i <= 2 * width; ++i)
      if (law[i] != 0)
        for (int s = -smax; s <= smax; ++s)
          if (i + s >= 0 && i + s <= 2 * width) next[i + s] += law[i] * step[smax + s];
    law.swap(next);
    poisson *= x / (n + 1);
  }
  return f;
}

}  // namespace stepco::testing::exact
