// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/generation_time.hpp"

#include "cli/validators.hpp"
#include "summary/common/number_format.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {

double read_generation_time(const std::string& text) {
  std::string checked = text;
  if (const std::string why = cli::PositiveFiniteNumber(checked); !why.empty())
    throw SummaryError("--generation-time: " + why);
  double years = 0;
  CLI::detail::lexical_cast(checked, years);  // the check above has read it already
  if (years > kMostYearsPerGeneration) {
    throw SummaryError("--generation-time: " + text + " years per generation is more than any organism has (at most " +
                       readable(kMostYearsPerGeneration, 4) + ")");
  }
  return years;
}

}  // namespace stepco::summary
