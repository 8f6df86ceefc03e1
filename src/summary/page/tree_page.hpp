// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogies on the page: the summary tree drawn in SVG, its clades, and the ages
// of the named groups with their densities.
#pragma once

#include <optional>
#include <string>

#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {

// The summary tree: tips labelled, each internal node's posterior beside it and its 95%
// HPD age as a bar, a time axis in generations (years with a generation time).
std::string summary_tree_svg(const TreeAnalysis& t, std::optional<double> years_per_generation);

// The page's section on the genealogies (XHTML).
std::string tree_section(const TreeAnalysis& t, std::optional<double> years_per_generation);

}  // namespace stepco::summary
