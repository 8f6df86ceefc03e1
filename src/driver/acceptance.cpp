// SPDX-License-Identifier: GPL-2.0-or-later
// The acceptance block that ends standard output and the settings file.
#include <cmath>

#include "driver/outputs.hpp"
#include "driver/schedule.hpp"
#include "input/par_format.hpp"

namespace stepco {

namespace {

// A proportion whose divisor is not positive has no value; it prints as "nan" (never
// "-nan", the sign an x86 0/0 carries).
double proportion(double sum, double divisor) {
  if (!(divisor > 0)) return std::fabs(std::nan(""));
  return sum / divisor;
}

}  // namespace

std::string acceptance_text(const AcceptanceSums& sums, int done, const RunParams& params) {
  const double sweeps = static_cast<double>(done) * static_cast<double>(params.Nbetsamp) *
                        static_cast<double>(params.treebetN);
  const double cycles = static_cast<double>(done) * static_cast<double>(params.Nbetsamp);
  std::string text(kAcceptanceHeading);
  for (const MoveRow& row : kMoveTable) {
    if (!move_runs(row, params)) continue;
    const double turns = row.phase == MovePhase::sweep ? sweeps : cycles * static_cast<double>(move_turns(row, params));
    text += named_value_line(row.label, proportion(sums[row.kind], turns));
  }
  return text;
}

}  // namespace stepco
