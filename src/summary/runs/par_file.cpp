// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/par_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace stepco::summary {
namespace {

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\v\f";
  std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

std::optional<long> to_long(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// strtod rather than from_chars: the acceptance lines may hold "-nan", which "%g" writes
// for 0/0 and which strtod reads.
std::optional<double> to_double(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

// The step named `key` of `steps`, or null for another key.
std::optional<double>* step_named(Steps& steps, const std::string& key) {
  if (key == "tunemu") return &steps.tunemu;
  if (key == "tuneN") return &steps.tuneN;
  if (key == "tunescale") return &steps.tunescale;
  if (key == "tuneridge") return &steps.tuneridge;
  return nullptr;
}

// "name value" lines of the tuned steps and of the acceptance proportions.
std::pair<std::string, std::optional<double>> named_value(const std::string& line) {
  std::size_t space = line.find(' ');
  if (space == std::string::npos) return {"", std::nullopt};
  return {line.substr(0, space), to_double(trim(line.substr(space + 1)))};
}

}  // namespace

bool RunSettings::has_acceptance() const {
  for (const auto& a : acceptance)
    if (a) return true;
  return false;
}

bool RunSettings::move_runs(std::size_t m) const {
  if (m < kClassicMoves) return true;
  const std::string move = kMoveNames[m];
  return move == "scale" || move == "ridge" ? rescale_on() : jointnode_on();
}

Steps RunSettings::sampling_steps() const {
  Steps s = steps;
  if (tuned.tunemu) s.tunemu = tuned.tunemu;
  if (tuned.tuneN) s.tuneN = tuned.tuneN;
  if (tuned.tunescale) s.tunescale = tuned.tunescale;
  if (tuned.tuneridge) s.tuneridge = tuned.tuneridge;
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
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    if (line == "proportion accepted:") {
      section = Section::kAcceptance;
      continue;
    }
    if (line == "tuned after warm-up:") {
      section = Section::kTuned;
      continue;
    }
    if (section == Section::kTuned) {
      const auto [name, value] = named_value(line);
      if (std::optional<double>* step = step_named(settings.tuned, name); step && value) *step = value;
      continue;
    }
    if (section == Section::kAcceptance) {
      const auto [move, value] = named_value(line);
      for (std::size_t m = 0; m < kMoveNames.size(); ++m)
        if (move == kMoveNames[m] && value) settings.acceptance[m] = value;
      continue;
    }
    long loci = 0, haplotypes = 0;
    char comma = 0;
    if (std::sscanf(line.c_str(), "%ld microsatellite loci sampled from %ld haplotypes%c", &loci, &haplotypes,
                    &comma) == 3 &&
        comma == ',') {
      settings.loci = loci;
      settings.haplotypes = haplotypes;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = trim(line.substr(colon + 1));
    bool known = true;
    if (key == "samples") settings.samples = to_long(value);
    else if (key == "warmup") settings.warmup = to_long(value);
    else if (key == "Nbetsamp") settings.Nbetsamp = to_long(value);
    else if (key == "treebetN") settings.treebetN = to_long(value);
    else if (key == "seed") settings.seed = to_long(value);
    else if (key == "picgap") settings.picgap = to_long(value);
    else if (key == "rescale") settings.rescale = to_long(value);
    else if (key == "adapt") settings.adapt = to_long(value);
    else if (key == "jointnode") settings.jointnode = to_long(value);
    else if (key == "badness") settings.badness = to_double(value);
    else if (std::optional<double>* step = step_named(settings.steps, key)) *step = to_double(value);
    else if (key == "read from datafile") settings.datafile = value;
    else if (key == "muprior" && !value.empty()) settings.muprior = value;
    else if (key == "Nprior" && !value.empty()) settings.Nprior = value;
    else known = false;
    any_setting = any_setting || known;
  }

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
