// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/run_tables.hpp"

#include <optional>

#include "summary/number_format.hpp"

namespace stepco::summary {
namespace {

std::string on_off(const std::optional<long>& v) {
  if (!v) return "0";  // absent from the echo: the run predates the setting or left it off
  return *v != 0 ? "1" : "0";
}

std::string step_text(const std::optional<double>& set, const std::optional<double>& tuned) {
  if (!tuned) return set ? readable(*set, 4) : "?";
  return readable(*tuned, 4) + (set ? " (from " + readable(*set, 4) + ")" : "");
}

}  // namespace

bool any_mixing_settings(const Analysis& a) {
  for (const Run& run : a.runs) {
    if (!run.settings) continue;
    const RunSettings& s = *run.settings;
    if (s.rescale || s.adapt || s.tuned.any() || s.acceptance[kClassicMoves]) return true;
  }
  return false;
}

std::size_t shown_moves(const Analysis& a) {
  for (const Run& run : a.runs) {
    if (!run.settings) continue;
    const RunSettings& s = *run.settings;
    if (s.rescale_on()) return kMoveNames.size();
    for (std::size_t m = kClassicMoves; m < kMoveNames.size(); ++m)
      if (s.acceptance[m]) return kMoveNames.size();
  }
  return kClassicMoves;
}

StepsTable steps_table(const Analysis& a) {
  const bool mixing = any_mixing_settings(a);
  const bool ridges = shown_moves(a) > kClassicMoves;
  StepsTable t;
  t.header = {"run"};
  if (mixing) t.header.insert(t.header.end(), {"rescale", "adapt"});
  t.header.insert(t.header.end(), {"tunemu", "tuneN"});
  if (ridges) t.header.insert(t.header.end(), {"tunescale", "tuneridge"});
  for (const Run& run : a.runs) {
    std::vector<std::string> row = {run.name};
    if (!run.settings) {
      row.resize(t.header.size(), "?");
      t.rows.push_back(std::move(row));
      continue;
    }
    const RunSettings& s = *run.settings;
    if (mixing) row.insert(row.end(), {on_off(s.rescale), on_off(s.adapt)});
    row.push_back(step_text(s.steps.tunemu, s.tuned.tunemu));
    row.push_back(step_text(s.steps.tuneN, s.tuned.tuneN));
    if (ridges) {
      // Without rescale these moves did not run: their steps mean nothing.
      row.push_back(s.rescale_on() ? step_text(s.steps.tunescale, s.tuned.tunescale) : "-");
      row.push_back(s.rescale_on() ? step_text(s.steps.tuneridge, s.tuned.tuneridge) : "-");
    }
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace stepco::summary
