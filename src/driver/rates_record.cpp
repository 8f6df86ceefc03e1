// SPDX-License-Identifier: GPL-2.0-or-later
// The rates record OUTBASE.rates (runs that estimate the multi-step probability P): a
// header, a line naming the columns, then one line per sample in step with the sample
// file.
#include "driver/outputs.hpp"

namespace stepco {

bool records_rates(const RunParams& params) { return params.given("multistepprior"); }

void write_rates_header(OutFile& out, const RunParams& params) {
  out.print("# stepco rates: sample, then each estimated locus's relative rate (mean 1 over the loci) and the "
            "multi-step probability P where estimated\n");
  out.print("sample%s\n", params.given("multistepprior") ? " multistep" : "");
}

void write_rates_record(OutFile& out, int sample, const ChainState& chain) {
  out.print("%d", sample);
  if (chain.multistep_estimated) out.print(" %.17g", chain.multistep);
  out.print("\n");
}

}  // namespace stepco
