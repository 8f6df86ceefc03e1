// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/par_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "input/settings_table.hpp"

namespace stepco::summary {
namespace {

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\v\f";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// The whole-number settings the summary uses.
constexpr std::pair<std::string_view, std::optional<long> RunSettings::*> kWholeSettings[] = {
    {"samples", &RunSettings::samples}, {"warmup", &RunSettings::warmup}, {"Nbetsamp", &RunSettings::Nbetsamp},
    {"treebetN", &RunSettings::treebetN}, {"seed", &RunSettings::seed},         {"picgap", &RunSettings::picgap},
    {"rescale", &RunSettings::rescale},   {"adapt", &RunSettings::adapt},       {"jointnode", &RunSettings::jointnode}};

// The text settings the summary uses (priors as echoed, "gamma(2,1000)").
constexpr std::pair<std::string_view, std::optional<std::string> RunSettings::*> kTextSettings[] = {
    {"datafile", &RunSettings::datafile}, {"muprior", &RunSettings::muprior}, {"Nprior", &RunSettings::Nprior}};

template <class T>
std::optional<T> echoed_as(const RunSettings& s, std::string_view key) {
  const auto it = s.echoed.find(key);
  if (it == s.echoed.end() || !std::holds_alternative<T>(it->second)) return std::nullopt;
  return std::get<T>(it->second);
}

void take_used_settings(RunSettings& s) {
  for (const auto& [key, field] : kWholeSettings) s.*field = echoed_as<long>(s, key);
  for (const auto& [key, field] : kTextSettings) s.*field = echoed_as<std::string>(s, key);
  s.badness = echoed_as<double>(s, "badness");
  for (std::size_t m = 0; m < kMoveCount; ++m) {
    if (!has_step(kMoveTable[m])) continue;
    const std::string_view key = kMoveTable[m].step_setting;
    s.steps[m] = echoed_as<double>(s, key);
    // A step the echo writes only when given ran at its default when left out.
    const Setting* row = find_setting(key);
    if (!s.steps[m] && row != nullptr && row->echo == EchoWhen::kIfGiven && s.move_runs(m))
      if (const double* value = std::get_if<double>(&row->default_value)) s.steps[m] = *value;
  }
}

}  // namespace

std::optional<double> Steps::of(std::string_view setting) const {
  const std::size_t m = move_of_step(setting);
  return m < kMoveCount ? by_move[m] : std::nullopt;
}

bool Steps::any() const {
  for (const auto& step : by_move)
    if (step) return true;
  return false;
}

std::size_t move_of_step(std::string_view setting) {
  for (std::size_t m = 0; m < kMoveCount; ++m)
    if (has_step(kMoveTable[m]) && setting == kMoveTable[m].step_setting) return m;
  return kMoveCount;
}

bool RunSettings::has_acceptance() const {
  for (const auto& a : acceptance)
    if (a) return true;
  return false;
}

bool RunSettings::move_runs(std::size_t m) const {
  // The move table says which settings add a move; it is asked with the keys the echo
  // holds and its whole-number settings (a setting the echo leaves out keeps its default).
  RunParams params;
  for (const Setting& setting : settings_table()) {
    if (echoed.find(setting.key) != echoed.end()) params.given_keys.push_back(setting.key);
    const auto* field = std::get_if<int RunParams::*>(&setting.field);
    if (field == nullptr) continue;
    if (const std::optional<long> value = echoed_as<long>(*this, setting.key)) params.*(*field) = static_cast<int>(*value);
  }
  return stepco::move_runs(kMoveTable[m], params);
}

Steps RunSettings::sampling_steps() const {
  Steps s = steps;
  for (std::size_t m = 0; m < kMoveCount; ++m)
    if (tuned[m]) s[m] = tuned[m];
  return s;
}

std::string prior_name(const std::string& echoed) {
  std::size_t end = echoed.find_first_of("( \t");
  return trim(echoed.substr(0, end));
}

ParReadResult parse_par_text(const std::string& path, const std::string& text) {
  RunSettings settings;
  settings.path = path;
  bool any_setting = false;
  enum class Section { kEcho, kTuned, kAcceptance } section = Section::kEcho;

  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (is_heading_line(line, kAcceptanceHeading)) {
      section = Section::kAcceptance;
      continue;
    }
    if (is_heading_line(line, kTunedHeading)) {
      section = Section::kTuned;
      continue;
    }
    if (section == Section::kTuned) {
      if (const auto named = read_named_value_line(line)) {
        if (const std::size_t m = move_of_step(named->first); m < kMoveCount) settings.tuned[m] = named->second;
      }
      continue;
    }
    if (section == Section::kAcceptance) {
      if (const auto named = read_named_value_line(line)) {
        for (std::size_t m = 0; m < kMoveNames.size(); ++m)
          if (named->first == kMoveNames[m]) settings.acceptance[m] = named->second;
      }
      continue;
    }
    if (const auto data = read_data_line(line)) {
      settings.loci = data->first;
      settings.haplotypes = data->second;
      continue;
    }
    if (const auto setting = read_setting_line(line)) {
      settings.echoed[std::string(setting->row->key)] = setting->value;
      any_setting = true;
    }
  }
  take_used_settings(settings);

  ParReadResult result;
  if (!any_setting && !settings.has_acceptance()) {
    result.notes.push_back(path + " does not look like a stepco settings file: its priors, schedule "
                           "and acceptance proportions are not used");
    return result;
  }
  if (!settings.muprior || !settings.Nprior)
    result.notes.push_back(path + " names no prior for " +
                           std::string(!settings.muprior ? "mu" : "N") + ": the prior check is skipped");
  if (!settings.has_acceptance())
    result.notes.push_back(path + " has no acceptance proportions (the run may not have finished)");
  result.settings = std::move(settings);
  return result;
}

ParReadResult read_par_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ParReadResult result;
    result.notes.push_back("cannot read " + path + " (" + std::strerror(errno) +
                           "): the summary goes on without its priors, schedule and acceptance "
                           "proportions");
    return result;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return parse_par_text(path, buffer.str());
}

}  // namespace stepco::summary
