// SPDX-License-Identifier: GPL-2.0-or-later
// Plots of the page beyond the traces and histograms: autocorrelation per quantity, mu
// against N on log-log axes with lines of constant theta, and the prior density curve.
#pragma once

#include <optional>
#include <string>

#include "core/core.hpp"
#include "summary/runs/analysis.hpp"
#include "summary/runs/size_history.hpp"

namespace stepco::summary {

// Autocorrelation of each chain at lags 0 to a tenth of its length (at most 200).
std::string autocorrelation_svg(const Chains& draws, const std::string& label);

// mu against N, both on log10 axes, with dashed lines of constant theta = 2 mu N at the
// posterior 2.5%, 50% and 97.5% quantiles of theta, each labelled with its value.
std::string log_scatter_svg(const Analysis& a);

// The relative rates of the loci (RUN.rates), one row each: the 95% HPD interval as a
// bar, the posterior mean as a dot and the given rate (the prior mean) as a mark, with a
// dashed line at 1, the mean rate. A locus whose given rate lies outside its interval has
// its bar in the warning colour. Empty when no locus rate is summarised.
std::string rates_svg(const Analysis& a);

// The size through time: the 95% HPD band and the median of N(t) against the time back
// from the present, on a log scale of sizes.
std::string size_band_svg(const SizeBand& band);

// The prior of the first chain with one, read from its echo ("gamma(4,1600)"); none for
// an echo that does not read back or a flat (uniform) prior, which has no curve to draw.
std::optional<Prior> drawable_prior(const Analysis& a, Quantity q);

// The sample indices 0 .. burn-in + length - 1 of chain `c`: the draws of the traces.
std::vector<double> whole_chain(const Analysis& a, std::size_t c, Quantity q);

}  // namespace stepco::summary
