// SPDX-License-Identifier: GPL-2.0-or-later
// Sample lines: each is formatted in full, checked, then written and flushed at once, so a
// full disk is reported at the sample where it happens and a killed run leaves whole lines.
#include <cmath>
#include <cstdio>

#include "driver/outputs.hpp"

namespace stepco {

std::string sample_stats_text(const ChainState& chain) {
  const double length = total_branch_length(chain.root);
  char text[160];
  std::snprintf(text, sizeof text, "%g %g %g %g \n", chain.mu, chain.N, chain.root->time, length);
  return text;
}

std::string sample_line_text(const ChainState& chain, long long sample) {
  const std::string stats = sample_stats_text(chain);
  const struct {
    const char* what;
    double value;
  } numbers[] = {{"log coalescent density", chain.logprior_tree}, {"log-likelihood", chain.loglik},
                 {"mu", chain.mu},
                 {"N", chain.N},
                 {"tree height", chain.root->time},
                 {"total branch length", total_branch_length(chain.root)}};
  // A number that is not finite means the chain's state is broken; recording it would pass
  // the damage on to every summary of the run.
  for (const auto& n : numbers) {
    if (!std::isfinite(n.value)) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", n.value);
      fatal_error("sample " + std::to_string(sample) + ": the " + n.what + " is " + value +
                  "; the run stops rather than record a number that is not finite");
    }
  }
  char head[64];
  std::snprintf(head, sizeof head, "%g %g ", chain.logprior_tree, chain.loglik);
  return head + stats;
}

void write_sample_line(OutFile& out, const ChainState& chain, long long sample) {
  out.write_whole(sample_line_text(chain, sample));
}

}  // namespace stepco
