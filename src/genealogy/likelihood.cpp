// SPDX-License-Identifier: GPL-2.0-or-later
// Stepwise-mutation likelihood of a branch and of the whole genealogy.
#include <cmath>
#include <cstdlib>

#include "genealogy/genealogy.hpp"

namespace stepco {

LocusTerms::LocusTerms(double x) : x_(x) {}

const BesselScaled01& LocusTerms::low_orders() {
  if (!have_low_) {
    low_ = bessel_i01_scaled(x_);
    have_low_ = true;
  }
  return low_;
}

double LocusTerms::compute(int d) {
  if (multistep_ != 0.0) return model_locus_term(d, x_, multistep_);
  if (d == 0) return std::log(low_orders().i0);
  if (d == 1) return std::log(low_orders().i1);
  return std::log(bessel_in_given_i0(d, x_, low_orders().i0));
}

double rated_locus_term(int d, double x, const BesselScaled01& low) {
  if (d == 0) return std::log(low.i0);
  if (d == 1) return std::log(low.i1);
  return std::log(bessel_in_given_i0(d, x, low.i0));
}

double LocusTerms::locus_term_at(int locus, int d) const {
  const double x = rates_[locus] * x_;
  if (multistep_ != 0.0) return model_locus_term(d, x, multistep_);
  return rated_locus_term(d, x, bessel_i01_scaled(x));
}

double branch_terms(LocusTerms& at, const int* a, const int* b, int nloci, double* terms) {
  double sum = 0.0;
  if (at.rates() != nullptr) {
    for (int i = 1; i <= nloci; ++i) {
      const double term = at.locus_term_at(i, std::abs(a[i] - b[i]));
      terms[i] = term;
      sum = sum + term;
    }
    return sum;
  }
  for (int i = 1; i <= nloci; ++i) {
    const double term = at.term(std::abs(a[i] - b[i]));
    terms[i] = term;
    sum = sum + term;
  }
  return sum;
}

void score_children(Node* c, LocusTerms& left, LocusTerms* right, int nloci, double* left_terms,
                    double* right_terms) {
  c->term_left = branch_terms(left, c->hap, c->left->hap, nloci, left_terms);
  c->term_right = branch_terms(right != nullptr ? *right : left, c->hap, c->right->hap, nloci, right_terms);
}

void score_children(Node* c, double theta, int nloci, double* left_terms, double* right_terms,
                    const double* rates, double multistep) {
  LocusTerms left(branch_x(c->time - c->left->time, theta), rates, multistep);
  if (c->right->time == c->left->time) {
    score_children(c, left, nullptr, nloci, left_terms, right_terms);
  } else {
    LocusTerms right(branch_x(c->time - c->right->time, theta), rates, multistep);
    score_children(c, left, &right, nloci, left_terms, right_terms);
  }
}

double branch_loglik(const int* a, const int* b, double length, double theta, int nloci,
                     const double* rates, double multistep) {
  LocusTerms at(branch_x(length, theta), rates, multistep);
  if (rates != nullptr) {
    double sum = 0.0;
    for (int i = 1; i <= nloci; ++i) sum = sum + at.locus_term_at(i, std::abs(a[i] - b[i]));
    return sum;
  }
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) sum = sum + at.term(std::abs(a[i] - b[i]));
  return sum;
}

double branch_terms(const int* a, const int* b, double length, double theta, int nloci,
                    double* terms, const double* rates, double multistep) {
  LocusTerms at(branch_x(length, theta), rates, multistep);
  return branch_terms(at, a, b, nloci, terms);
}

double locus_term(int d, double x) {
  if (d == 0) return std::log(bessel_i0_scaled(x));
  if (d == 1) return std::log(bessel_i1_scaled(x));
  return std::log(bessel_in(d, x));
}

double model_locus_term(int d, double x, double multistep) {
  if (multistep == 0.0) return locus_term(d, x);
  if (!(x <= kMultistepMaxX)) return -HUGE_VAL;
  return multistep_log_term(d, x, multistep);
}

double branch_loglik_reference(const int* a, const int* b, double length, double theta, int nloci,
                               const double* rates, double multistep) {
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    const double x = rates != nullptr ? rates[i] * (length * theta / 2.0) : length * theta / 2.0;
    const int d = std::abs(a[i] - b[i]);
    if (multistep != 0.0) {
      sum += x <= kMultistepMaxX ? multistep_log_term(d, x, multistep) : -HUGE_VAL;
      continue;
    }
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
    score_children(c, theta, chain.nloci, chain.locus_terms(chain.index(c->left)),
                   chain.locus_terms(chain.index(c->right)), chain.rates(), chain.multistep);
    total = (c->term_right + c->term_left) + total;
  }
  return total;
}

}  // namespace stepco
