// SPDX-License-Identifier: GPL-2.0-or-later
// Stepwise-mutation likelihood of a branch and of the whole genealogy.
#include <algorithm>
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

double LocusTerms::locus_term_at(int locus, int d) const {
  const double x = rates_[locus] * x_;
  if (multistep_ != 0.0) return model_locus_term(d, x, multistep_);
  return rated_locus_term(d, x);
}

namespace {

// Fills row[1..nloci] from `fill`(d, x, count, out) on the loci's differences and x, a
// chunk at a time. A locus whose allele is summed out at either end gets 0 (a term of 0:
// its factor is 1), its place in the batch formed at d = 0 and then overwritten.
template <class Fill>
void fill_rated_row(const int* a, const int* b, double x, const double* rates, int nloci, double* row, Fill fill) {
  constexpr int kChunk = 32;
  int ds[kChunk];
  double xs[kChunk];
  for (int first = 1; first <= nloci; first += kChunk) {
    const int count = std::min(kChunk, nloci - first + 1);
    // Without branches, so that the loop runs in vector registers: a summed-out allele's
    // difference is set to 0 after.
    int gaps = 0;
    for (int k = 0; k < count; ++k) {
      const int ak = a[first + k], bk = b[first + k];
      gaps |= static_cast<int>(summed_out(ak)) | static_cast<int>(summed_out(bk));
      ds[k] = std::abs(ak - bk);
      xs[k] = rates[first + k] * x;
    }
    if (gaps != 0) {
      for (int k = 0; k < count; ++k)
        if (summed_out(a[first + k], b[first + k])) ds[k] = 0;
    }
    fill(ds, xs, count, row + first);
    if (gaps != 0) {
      for (int k = 0; k < count; ++k)
        if (summed_out(a[first + k], b[first + k])) row[first + k] = 0.0;
    }
  }
}

}  // namespace

double rated_branch_terms(const int* a, const int* b, double x, const double* rates, int nloci, double* terms) {
  fill_rated_row(a, b, x, rates, nloci, terms, bessel_log_terms);
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) sum = sum + terms[i];
  return sum;
}

double rated_branch_factors(const int* a, const int* b, double x, const double* rates, int nloci, double* row) {
  fill_rated_row(a, b, x, rates, nloci, row, bessel_terms_or_factors);
  return rated_factors_total(row, x, rates, nloci);
}

double rated_sibling_factors(const int* a, const int* b, const int* sibling, const double* sibling_row, double x,
                             const double* rates, int nloci, double* row) {
  for (int i = 1; i <= nloci; ++i) {
    if (summed_out(a[i], b[i])) {
      row[i] = 0.0;  // a term of 0, as fill_rated_row writes it
      continue;
    }
    const int d = std::abs(a[i] - b[i]);
    // The sibling's entry serves where its difference is the same and it is not summed out.
    row[i] = !summed_out(sibling[i]) && d == std::abs(a[i] - sibling[i]) ? sibling_row[i]
                                                                            : bessel_term_or_factor(d, rates[i] * x);
  }
  return rated_factors_total(row, x, rates, nloci);
}

double rated_factors_total(const double* row, double x, const double* rates, int nloci) {
  double terms = 0.0;   // the terms themselves, in locus order
  double shifts = 0.0;  // the x of the factors
  double logs = 0.0;    // logarithms of products of factors taken so far
  double product = 1.0;
  for (int i = 1; i <= nloci; ++i) {
    const double v = row[i];
    if (!(v > 0.0)) {
      terms += v;
      continue;
    }
    shifts += rates[i] * x;
    // The product stays within 1e-150..1e150 (a factor is at most e^8): a small factor
    // has its own logarithm, and the product one when it leaves that range.
    if (v < 1e-150) {
      logs += std::log(v);
      continue;
    }
    product *= v;
    if (product < 1e-150 || product > 1e150) {
      logs += std::log(product);
      product = 1.0;
    }
  }
  return ((logs + std::log(product)) - shifts) + terms;
}

double finish_branch_factors(double x, const double* rates, int nloci, double* row) {
  return bessel_finish_scaled_terms(x, rates, nloci, row);
}

double branch_terms(LocusTerms& at, const int* a, const int* b, int nloci, double* terms) {
  if (at.rates() != nullptr && at.multistep() == 0.0) return rated_branch_terms(a, b, at.x(), at.rates(), nloci, terms);
  double sum = 0.0;
  if (at.rates() != nullptr) {  // rates under the multi-step model: each locus at its own x
    for (int i = 1; i <= nloci; ++i) {
      const double term = summed_out(a[i], b[i]) ? 0.0 : at.locus_term_at(i, std::abs(a[i] - b[i]));
      terms[i] = term;
      sum = sum + term;
    }
    return sum;
  }
  for (int i = 1; i <= nloci; ++i) {
    if (summed_out(a[i], b[i])) {
      terms[i] = 0.0;
      continue;
    }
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
    for (int i = 1; i <= nloci; ++i) {
      if (summed_out(a[i], b[i])) continue;
      sum = sum + at.locus_term_at(i, std::abs(a[i] - b[i]));
    }
    return sum;
  }
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    if (summed_out(a[i], b[i])) continue;
    sum = sum + at.term(std::abs(a[i] - b[i]));
  }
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

double chain_locus_term(const ChainState& chain, int d, double x) {
  if (chain.multistep != 0.0) return model_locus_term(d, x, chain.multistep);
  return chain.rates() != nullptr ? rated_locus_term(d, x) : locus_term(d, x);
}

double branch_loglik_reference(const int* a, const int* b, double length, double theta, int nloci,
                               const double* rates, double multistep) {
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    // A missing allele's probabilities over the branch sum to 1: a factor 1.
    if (summed_out(a[i], b[i])) continue;
    const int d = std::abs(a[i] - b[i]);
    const double x = rates != nullptr ? rates[i] * (length * theta / 2.0) : length * theta / 2.0;
    if (multistep != 0.0) {
      sum += x <= kMultistepMaxX ? multistep_log_term(d, x, multistep) : -HUGE_VAL;
      continue;
    }
    if (rates != nullptr) {
      sum += bessel_log_term_reference(d, x);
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
