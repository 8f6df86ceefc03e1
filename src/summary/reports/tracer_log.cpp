// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/reports/tracer_log.hpp"

#include "summary/common/number_format.hpp"
#include "summary/runs/quantities.hpp"

namespace stepco::summary {

void write_tracer_log(std::ostream& out, const SampleFile& samples, std::optional<double> years_per_generation) {
  const std::vector<Quantity> quantities = reported_quantities(years_per_generation.has_value());
  out << "state";
  for (Quantity q : quantities) out << '\t' << info(q).key;
  out << '\n';
  const double years = years_per_generation.value_or(1.0);
  std::string line;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    line = std::to_string(i + 1);
    for (Quantity q : quantities) {
      line += '\t';
      line += round_trip(quantity_value(samples, i, q, years));
    }
    line += '\n';
    out << line;
  }
}

}  // namespace stepco::summary
