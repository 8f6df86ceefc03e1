// SPDX-License-Identifier: GPL-2.0-or-later
// The demography record OUTBASE.demography (runs with growth): a header line, then one
// line per sample with the growth rate, its start, the size there and the growth per
// generation.
#include <cmath>

#include "driver/outputs.hpp"

namespace stepco {

bool records_demography(const RunParams& params) { return params.given("growth") && params.growth != "constant"; }

void write_demography_header(OutFile& out) {
  out.print("# stepco demography: sample growth_rate growth_start start_size growth_per_generation; rate per "
            "coalescent unit, start in coalescent units back (the tree height under exponential growth), size in "
            "individuals, growth as rate / N per generation\n");
}

// Exponential growth has no start of its own: the line gives the size at the sample's
// most recent common ancestor, the oldest time the genealogy sees.
void write_demography_record(OutFile& out, int sample, const ChainState& chain) {
  const Demography& d = chain.demography;
  const double start = d.growth == Growth::kExpansion ? d.start : chain.root->time;
  const double start_size = chain.N * std::exp(-d.beta * start);
  out.print("%d %.17g %.17g %.17g %.17g\n", sample, d.beta, start, start_size, d.beta / chain.N);
}

}  // namespace stepco
