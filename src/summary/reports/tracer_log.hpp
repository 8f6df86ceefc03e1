// SPDX-License-Identifier: GPL-2.0-or-later
// A tab-separated log that Tracer and R (coda, read.delim) read: a header line, then one
// line per sample with its state and every quantity.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "summary/runs/analysis.hpp"

namespace stepco::summary {

// Writes every sample of the file, burn-in included: those tools drop their own burn-in
// by state. The state of sample i (1-based) is i, the number of the sampling iteration
// that wrote it. The TMRCA in years is there when the run has generation times, the
// growth with RUN.demography, and the columns of RUN.rates (rate_LOCUS, multistep) with it.
void write_tracer_log(std::ostream& out, const Run& run);

}  // namespace stepco::summary
