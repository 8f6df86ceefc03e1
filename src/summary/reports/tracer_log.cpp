// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/reports/tracer_log.hpp"

#include "summary/common/number_format.hpp"
#include "summary/runs/quantities.hpp"

namespace stepco::summary {

void write_tracer_log(std::ostream& out, const Run& run) {
  const SampleFile& samples = run.samples;
  const std::vector<Quantity> quantities =
      reported_quantities(!run.generation_times.empty(), samples.has_demography(), samples.rates);
  out << "state";
  for (Quantity q : quantities) out << '\t' << info(q, samples.rates).key;
  out << '\n';
  std::string line;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    line = std::to_string(i + 1);
    for (Quantity q : quantities) {
      line += '\t';
      line += round_trip(quantity_value(samples, i, q, run.years_per_generation(i)));
    }
    line += '\n';
    out << line;
  }
}

}  // namespace stepco::summary
