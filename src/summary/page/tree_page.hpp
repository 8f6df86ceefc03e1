// SPDX-License-Identifier: GPL-2.0-or-later
// The genealogies on the page: the summary tree drawn in SVG, its clades, and the ages
// of the named groups with their densities.
#pragma once

#include <optional>
#include <string>

#include "summary/trees/tree_summary.hpp"

namespace stepco::summary {

// The summary tree: tips labelled, the posterior of each well-supported clade beside its
// node where it overlaps no other label, each clade's 95% HPD age as a bar, a time axis
// in generations (years with a generation time).
std::string summary_tree_svg(const TreeAnalysis& t);

// The page's section on the genealogies (XHTML).
std::string tree_section(const TreeAnalysis& t);

}  // namespace stepco::summary
