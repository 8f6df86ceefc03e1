// Stepwise-mutation likelihood of a branch and of the whole genealogy.
#include <cmath>
#include <cstdlib>

#include "genealogy/genealogy.hpp"

namespace stepco {

// Differences of 0 and 1 repeats dominate, and their terms depend only on x, so each is
// computed at most once per call. A computed term is negative whenever x > 0, which is
// what marks the caches as filled; at x = 0 the d = 0 term is 0 and simply recomputed.
double branch_loglik(const int* a, const int* b, double length, double theta, int nloci) {
  const double x = (length * theta) * 0.5;
  double sum = 0.0;
  double c0 = 0.0;
  double c1 = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    const int d = std::abs(a[i] - b[i]);
    double term;
    if (d == 0) {
      if (!(c0 < 0.0)) c0 = std::log(bessel_i0_scaled(x));
      term = c0;
    } else if (d == 1) {
      if (!(c1 < 0.0)) c1 = std::log(bessel_i1_scaled(x));
      term = c1;
    } else {
      term = std::log(bessel_in(d, x));
    }
    sum = sum + term;
  }
  return sum;
}

double branch_terms(const int* a, const int* b, double length, double theta, int nloci,
                    double* terms) {
  const double x = (length * theta) * 0.5;
  double sum = 0.0;
  double c0 = 0.0;
  double c1 = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    const int d = std::abs(a[i] - b[i]);
    double term;
    if (d == 0) {
      if (!(c0 < 0.0)) c0 = std::log(bessel_i0_scaled(x));
      term = c0;
    } else if (d == 1) {
      if (!(c1 < 0.0)) c1 = std::log(bessel_i1_scaled(x));
      term = c1;
    } else {
      term = std::log(bessel_in(d, x));
    }
    terms[i] = term;
    sum = sum + term;
  }
  return sum;
}

double locus_term(int d, double x) {
  if (d == 0) return std::log(bessel_i0_scaled(x));
  if (d == 1) return std::log(bessel_i1_scaled(x));
  return std::log(bessel_in(d, x));
}

double branch_loglik_reference(const int* a, const int* b, double length, double theta, int nloci) {
  const double x = length * theta / 2.0;
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    const int d = std::abs(a[i] - b[i]);
    const double p = d == 0 ? bessel_i0_scaled(x) : d == 1 ? bessel_i1_scaled(x) : bessel_in(d, x);
    sum += std::log(p);
  }
  return sum;
}

// Each branch is scored once, from its upper end, walking the event list.
double tree_loglik(ChainState& chain, double theta) {
  size_caches(chain);
  double total = 0.0;
  for (Node* c = chain.first; c != nullptr; c = c->next) {
    c->term_left = branch_terms(c->hap, c->left->hap, c->time - c->left->time, theta, chain.nloci,
                                chain.locus_terms(chain.index(c->left)));
    c->term_right = branch_terms(c->hap, c->right->hap, c->time - c->right->time, theta, chain.nloci,
                                 chain.locus_terms(chain.index(c->right)));
    total = (c->term_right + c->term_left) + total;
  }
  return total;
}

}  // namespace stepco
