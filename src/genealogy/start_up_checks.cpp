// SPDX-License-Identifier: GPL-2.0-or-later
// Checks around the starting genealogy: sizes that cannot be held, a start the likelihood
// rules out, and a progress line while a large sample is joined.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

#include "genealogy/genealogy.hpp"

namespace stepco {

unsigned long long genealogy_bytes(int n, int nloci) {
  const auto nn = static_cast<unsigned long long>(n);
  const auto loci = static_cast<unsigned long long>(std::max(nloci, 0));
  // The node block (2n records), the ancestral alleles ((n - 1) nloci ints) and the two
  // slot tables of the construction.
  return 2 * nn * sizeof(Node) + (nn - 1) * loci * sizeof(int) + 2 * (nn + 1) * sizeof(void*);
}

void refuse_oversized_genealogy(int n, int nloci, unsigned long long available_bytes) {
  // Node records are numbered up to 2n - 1 in an int.
  if (n > (INT_MAX - 1) / 2) {
    fatal_error("the data hold " + std::to_string(n) + " haplotypes; at most " + std::to_string((INT_MAX - 1) / 2) +
                " fit in a genealogy");
  }
  const unsigned long long needed = genealogy_bytes(n, nloci);
  if (needed > available_bytes) {
    fatal_error("the genealogy of " + std::to_string(n) + " haplotypes at " + std::to_string(nloci) +
                " loci needs " + std::to_string(needed / (1024 * 1024) + 1) + " MiB, more than the " +
                std::to_string(available_bytes / (1024 * 1024)) + " MiB of memory available");
  }
}

void refuse_zero_start_likelihood(const ChainState& chain) {
  if (std::isfinite(chain.loglik)) return;
  // The widest spread of repeat counts at one locus among the sampled haplotypes.
  long long widest = -1;
  int widest_locus = 0;
  for (int l = 1; l <= chain.nloci; ++l) {
    long long lo = std::numeric_limits<long long>::max();
    long long hi = -1;
    for (int i = 1; i <= chain.n; ++i) {
      const int a = chain.node(i)->hap[l];
      if (a < 0) continue;
      lo = std::min<long long>(lo, a);
      hi = std::max<long long>(hi, a);
    }
    if (hi >= 0 && hi - lo > widest) {
      widest = hi - lo;
      widest_locus = l;
    }
  }
  char value[32];
  std::snprintf(value, sizeof value, "%g", chain.loglik);
  fatal_error("the starting genealogy has log-likelihood " + std::string(value) +
              ": the likelihood of the data is zero in double precision. The largest repeat difference between "
              "two haplotypes is " +
              std::to_string(widest) + " (locus " + std::to_string(widest_locus) +
              "); differences this large cannot arise by single-repeat steps on a genealogy of this size");
}

StartUpProgress::StartUpProgress(int n, MessageSink* console)
    : n_(n), console_(console), shown_(console != nullptr && isatty(STDERR_FILENO) == 1),
      last_(std::chrono::steady_clock::now()) {}

void StartUpProgress::joined(int joins) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(500)) return;
  last_ = now;
  printed_ = true;
  console_->err(line(joins));
  console_->flush();
}

void StartUpProgress::finish() {
  if (printed_) console_->err(line(n_ - 1) + "\n");
}

std::string StartUpProgress::line(int joins) const {
  return "\rbuilding the starting genealogy: " + std::to_string(joins) + " of " + std::to_string(n_ - 1) + " joins";
}

}  // namespace stepco
