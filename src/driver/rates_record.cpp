// SPDX-License-Identifier: GPL-2.0-or-later
// The rates record OUTBASE.rates (runs that estimate the relative rates of the loci, P of
// the multi-step model, or both): comment lines and a header naming the columns, then one
// line per sample in step with the sample file, each locus's relative rate and then P.
#include "driver/outputs.hpp"

namespace stepco {

bool records_rates(const RunParams& params) { return params.given("locusrateprior") || params.given("multistepprior"); }

std::vector<std::string> rates_record_names(const RunParams& params) {
  // The data's names (DATA.loci), else those of the locusrates file, else numbers.
  std::vector<std::string> names = data_locus_names(params);
  if (names.empty()) names = params.locus_rate_names;
  if (names.empty()) {
    for (int i = 1; i <= params.nloci; ++i) names.push_back("locus" + std::to_string(i));
  }
  return names;
}

// The prior mean of rate i, nloci E[q_i] = nloci a_i / sum a: the locusrates as scaled to
// mean 1, or 1.
void write_rates_header(OutFile& out, const RunParams& params, const ChainState& chain) {
  out.print("# stepco rates: sample, then each estimated locus's relative rate (mean 1 over the loci) and the "
            "multi-step probability P where estimated\n");
  if (chain.rates_estimated) {
    out.print("# given:");
    for (int i = 1; i <= chain.nloci; ++i) out.print(" %.17g", params.locus_rates.hi() >= 1 ? params.locus_rates[i] : 1.0);
    out.print("\n");
  }
  out.print("sample");
  if (chain.rates_estimated) {
    for (const std::string& name : rates_record_names(params)) out.print(" %s", name.c_str());
  }
  out.print("%s\n", chain.multistep_estimated ? " multistep" : "");
}

void write_rates_record(OutFile& out, int sample, const ChainState& chain) {
  out.print("%d", sample);
  if (chain.rates_estimated) {
    for (int i = 1; i <= chain.nloci; ++i) out.print(" %.17g", chain.locus_rates[i]);
  }
  if (chain.multistep_estimated) out.print(" %.17g", chain.multistep);
  out.print("\n");
}

}  // namespace stepco
