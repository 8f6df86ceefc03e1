// Stepwise-mutation likelihood of a branch and of the whole genealogy.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "genealogy/genealogy.hpp"

namespace stepco {

namespace {

// The terms of one branch by repeat difference. Every difference below kKept is
// computed at most once per branch, and exp(-x) I0(x) (which normalises every order above
// 1) with exp(-x) I1(x) at most once: pure functions of (d, x), so the bits are those of
// locus_term.
class BranchTermsAtX {
 public:
  explicit BranchTermsAtX(double x) : x_(x) {}

  double term(int d) {
    if (d >= kKept) return compute(d);
    const std::uint64_t bit = std::uint64_t{1} << d;
    if ((filled_ & bit) == 0) {
      kept_[static_cast<std::size_t>(d)] = compute(d);
      filled_ |= bit;
    }
    return kept_[static_cast<std::size_t>(d)];
  }

 private:
  static constexpr int kKept = 64;

  // exp(-x) I0(x) and exp(-x) I1(x), formed together on first use.
  const BesselScaled01& low_orders() {
    if (!have_low_) {
      low_ = bessel_i01_scaled(x_);
      have_low_ = true;
    }
    return low_;
  }
  double compute(int d) {
    if (d == 0) return std::log(low_orders().i0);
    if (d == 1) return std::log(low_orders().i1);
    return std::log(bessel_in_given_i0(d, x_, low_orders().i0));
  }

  double x_;
  BesselScaled01 low_{};
  bool have_low_ = false;
  std::uint64_t filled_ = 0;
  std::array<double, kKept> kept_;
};

}  // namespace

double branch_loglik(const int* a, const int* b, double length, double theta, int nloci) {
  BranchTermsAtX at((length * theta) * 0.5);
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) sum = sum + at.term(std::abs(a[i] - b[i]));
  return sum;
}

double branch_terms(const int* a, const int* b, double length, double theta, int nloci,
                    double* terms) {
  BranchTermsAtX at((length * theta) * 0.5);
  double sum = 0.0;
  for (int i = 1; i <= nloci; ++i) {
    const double term = at.term(std::abs(a[i] - b[i]));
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
