// The summary as one self-contained page: tables, verdicts and plots in inline SVG, with
// no script and nothing fetched, well-formed XML throughout.
#pragma once

#include <ostream>
#include <string>

#include "summary/analysis.hpp"
#include "summary/verdicts.hpp"

namespace stepco::summary {

// Colour of chain c (cycling through a palette that colour-blind readers can tell apart).
const char* chain_colour(std::size_t c);

void write_html_page(std::ostream& out, const Analysis& analysis, const Verdicts& verdicts);

// Writes `path`; throws SummaryError when it cannot be written.
void write_html_file(const std::string& path, const Analysis& analysis, const Verdicts& verdicts);

}  // namespace stepco::summary
