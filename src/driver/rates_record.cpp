// SPDX-License-Identifier: GPL-2.0-or-later
// The rates record OUTBASE.rates (runs that estimate the relative rates of the loci, P of
// the multi-step model, or both): comment lines and a header naming the columns, then one
// line per sample in step with the sample file, each locus's relative rate and then P.
#include <cstdio>

#include "driver/outputs.hpp"

namespace stepco {

namespace {

std::string g17(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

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
  std::string text =
      "# stepco rates: sample, then each estimated locus's relative rate (mean 1 over the loci) and the multi-step "
      "probability P where estimated\n";
  if (chain.rates_estimated) {
    text += "# given:";
    for (int i = 1; i <= chain.nloci; ++i) text += " " + g17(params.locus_rates.hi() >= 1 ? params.locus_rates[i] : 1.0);
    text += "\n";
  }
  text += "sample";
  if (chain.rates_estimated) {
    for (const std::string& name : rates_record_names(params)) text += " " + name;
  }
  if (chain.multistep_estimated) text += " multistep";
  out.print("%s\n", text.c_str());
}

void write_rates_record(OutFile& out, int sample, const ChainState& chain) {
  std::string text = std::to_string(sample);
  if (chain.rates_estimated) {
    for (int i = 1; i <= chain.nloci; ++i) text += " " + g17(chain.locus_rates[i]);
  }
  if (chain.multistep_estimated) text += " " + g17(chain.multistep);
  out.print("%s\n", text.c_str());
}

}  // namespace stepco
