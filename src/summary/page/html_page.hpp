// SPDX-License-Identifier: GPL-2.0-or-later
// The summary as one self-contained page: tables, verdicts and plots in inline SVG, with
// no script and nothing fetched, well-formed XML throughout.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "core/core.hpp"
#include "summary/runs/analysis.hpp"
#include "summary/trees/tree_summary.hpp"
#include "summary/diagnostics/verdicts.hpp"

namespace stepco::summary {

// Colour of chain c (cycling through a palette that colour-blind readers can tell apart).
const char* chain_colour(std::size_t c);

// The posterior density of `draws` as a histogram with its 95% HPD band and mean.
// With a prior, its density is drawn over the histogram.
std::string density_svg(const Chains& draws, const Summary& s, const std::string& label, const std::string& title,
                        std::optional<Prior> prior = std::nullopt);

// With `trees`, the page also shows the summary tree, its clades and the named groups.
void write_html_page(std::ostream& out, const Analysis& analysis, const Verdicts& verdicts,
                     const TreeAnalysis* trees = nullptr);

}  // namespace stepco::summary
