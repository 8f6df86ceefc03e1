// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/reports/run_tables.hpp"

#include <optional>

#include "summary/common/number_format.hpp"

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
    if (s.rescale || s.adapt || s.jointnode || s.tuned.any()) return true;
    for (std::size_t m = kClassicMoves; m < kMoveNames.size(); ++m)
      if (s.acceptance[m]) return true;
  }
  return false;
}

std::vector<std::size_t> shown_moves(const Analysis& a) {
  std::vector<std::size_t> moves;
  for (std::size_t m = 0; m < kMoveNames.size(); ++m) {
    bool shown = m < kClassicMoves;
    for (const Run& run : a.runs)
      shown = shown || (run.settings && (run.settings->move_runs(m) || run.settings->acceptance[m]));
    if (shown) moves.push_back(m);
  }
  return moves;
}

std::string moves_note(const std::vector<std::size_t>& moves) {
  std::string note = "proportions of accepted proposals of the moves";
  bool ridges = false, joint = false;
  for (std::size_t m : moves) {
    ridges = ridges || std::string(kMoveNames[m]) == "scale";
    joint = joint || std::string(kMoveNames[m]) == "joint";
  }
  if (ridges) note += "; scale and ridge run with rescale: 1 only";
  if (joint) note += "; joint and exchange with jointnode: 1 only";
  return note;
}

std::string acceptance_text(const Run& run, std::size_t m, int significant) {
  if (!run.settings) return "?";
  const auto& p = run.settings->acceptance[m];
  if (p) return readable(*p, significant);
  return run.settings->move_runs(m) ? "?" : "-";
}

StepsTable steps_table(const Analysis& a) {
  const bool mixing = any_mixing_settings(a);
  // The steps of the moves of every run (tunemu, tuneN), and of each other move that some
  // run runs (tunescale and tuneridge with rescale: 1, tunegrowth with growthprior, ...).
  std::vector<std::size_t> stepped;
  for (std::size_t m = 0; m < kMoveCount; ++m) {
    if (!has_step(kMoveTable[m])) continue;
    bool shown = m < kClassicMoves;
    for (const Run& run : a.runs) shown = shown || (run.settings && run.settings->move_runs(m));
    if (shown) stepped.push_back(m);
  }
  StepsTable t;
  t.header = {"run"};
  bool joint = false;
  for (const Run& run : a.runs) joint = joint || (run.settings && run.settings->jointnode);
  if (mixing) t.header.insert(t.header.end(), {"rescale", "adapt"});
  if (joint) t.header.push_back("jointnode");
  for (std::size_t m : stepped) t.header.push_back(kMoveTable[m].step_setting);
  for (const Run& run : a.runs) {
    std::vector<std::string> row = {run.name};
    if (!run.settings) {
      row.resize(t.header.size(), "?");
      t.rows.push_back(std::move(row));
      continue;
    }
    const RunSettings& s = *run.settings;
    if (mixing) row.insert(row.end(), {on_off(s.rescale), on_off(s.adapt)});
    if (joint) row.push_back(on_off(s.jointnode));
    // A move that did not run has a step that means nothing.
    for (std::size_t m : stepped) row.push_back(s.move_runs(m) ? step_text(s.steps[m], s.tuned[m]) : "-");
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace stepco::summary
