// SPDX-License-Identifier: GPL-2.0-or-later
// Writing and reading the lines of the settings file.
#include "input/par_format.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace stepco {

namespace {

constexpr std::string_view kBlanks = " \t\r\v\f\n";
constexpr std::string_view kDataLineMiddle = " microsatellite loci sampled from ";
constexpr std::string_view kDataLineEnd = " haplotypes,";

std::string_view trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string g_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The whole text as a long or a double, or nothing.
std::optional<long> to_long(std::string_view s) {
  const std::string text(s);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// strtod rather than from_chars: a proportion of an older run may be "-nan", which "%g"
// writes for an x86 0/0 and strtod reads.
std::optional<double> to_double(std::string_view s) {
  const std::string text(s);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return v;
}

enum class EchoBlock { kTree, kAnalysis, kPriors };

// The data file is echoed with the data, the priors in a block of their own.
EchoBlock block_of(const Setting& row) {
  if (row.kind == SettingKind::kFileName) return EchoBlock::kTree;
  if (row.kind == SettingKind::kPrior || row.kind == SettingKind::kProbabilityPrior) return EchoBlock::kPriors;
  return EchoBlock::kAnalysis;
}

// Appends the lines of the settings of `block`; false when a prior ended the echo.
bool append_block(EchoText& echo, EchoBlock block, const RunParams& params) {
  for (const Setting* row : settings_in_echo_order()) {
    if (block_of(*row) != block || !echoes(*row, params)) continue;
    const EchoText line = setting_line(*row, params);
    echo.text += line.text;
    if (!line.complete) {
      echo.complete = false;
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_heading_line(std::string_view line, std::string_view heading) { return trim(line) == trim(heading); }

EchoText prior_echo(Prior prior) {
  char text[160];
  switch (prior.type) {
    case kUniform: return {"uniform\n"};
    case kGamma: std::snprintf(text, sizeof text, "gamma(%g,%g)\n", prior.p1, prior.p2); return {text};
    case kLognormal: std::snprintf(text, sizeof text, "lognormal(%g,%g)\n", prior.p1, prior.p2); return {text};
    case kNormal: std::snprintf(text, sizeof text, "normal(%g,%g)\n", prior.p1, prior.p2); return {text};
    case kBeta: std::snprintf(text, sizeof text, "beta(%g,%g)\n", prior.p1, prior.p2); return {text};
    case kUniformRange: std::snprintf(text, sizeof text, "uniform(%g,%g)\n", prior.p1, prior.p2); return {text};
    case kDirichlet: {
      // p2 once per category; the count is p1 truncated toward zero (kept in the int
      // range so the conversion is defined).
      const int categories = prior.p1 >= static_cast<double>(INT_MAX) ? INT_MAX
                             : prior.p1 > 1.0                          ? static_cast<int>(prior.p1)
                                                                       : 1;
      const std::string value = g_text(prior.p2);
      std::string out = "dirichlet (";
      for (int i = 1; i < categories; ++i) out += value + ",";
      return {out + value + ")\n"};
    }
    default:
      std::snprintf(text, sizeof text, "prior %d not defined yet", prior.type);
      return {text, false};
  }
}

bool echoes(const Setting& row, const RunParams& params) {
  if (row.mixing_key && !params.mixing_keys) return false;
  if (row.echo == EchoWhen::kIfGiven) return params.given(row.key);
  if (row.echo == EchoWhen::kIfNonZero) {
    return std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(params.*member)>;
          if constexpr (std::is_arithmetic_v<T>) {
            return params.*member != 0;
          } else {
            return true;
          }
        },
        row.field);
  }
  return true;
}

EchoText setting_line(const Setting& row, const RunParams& params) {
  const std::string head = std::string(echo_label(row)) + ": ";
  const std::string_view tail = row.echo_trailing_blank ? " \n" : "\n";
  struct Value {
    const Setting& row;
    const RunParams& params;
    EchoText operator()(std::string RunParams::*member) const { return {params.*member}; }
    EchoText operator()(int RunParams::*member) const { return {std::to_string(params.*member)}; }
    EchoText operator()(double RunParams::*member) const {
      return {g_text(row.echoed_value != nullptr ? row.echoed_value(params) : params.*member)};
    }
    EchoText operator()(Prior RunParams::*member) const { return prior_echo(params.*member); }
  };
  EchoText value = std::visit(Value{row, params}, row.field);
  // A prior's text ends its own line.
  if (row.kind == SettingKind::kPrior || row.kind == SettingKind::kProbabilityPrior) {
    return {head + value.text, value.complete};
  }
  return {head + value.text + std::string(tail)};
}

EchoText priors_echo(const RunParams& params) {
  EchoText echo{std::string(kPriorsHeading)};
  if (append_block(echo, EchoBlock::kPriors, params)) echo.text += "\n";
  return echo;
}

EchoText settings_echo(const RunParams& params) {
  EchoText echo{std::string(kTreeDetailsHeading) + data_line(params.nloci, params.nhap)};
  append_block(echo, EchoBlock::kTree, params);
  echo.text += kAnalysisDetailsHeading;
  append_block(echo, EchoBlock::kAnalysis, params);
  const EchoText priors = priors_echo(params);
  return {echo.text + priors.text, priors.complete};
}

std::string data_line(int loci, int haplotypes) {
  return std::to_string(loci) + std::string(kDataLineMiddle) + std::to_string(haplotypes) + std::string(kDataLineEnd) +
         "\n";
}

std::optional<std::pair<long, long>> read_data_line(std::string_view line) {
  line = trim(line);
  const std::size_t middle = line.find(kDataLineMiddle);
  if (middle == std::string_view::npos || !line.ends_with(kDataLineEnd)) return std::nullopt;
  const std::size_t second = middle + kDataLineMiddle.size();
  if (second > line.size() - kDataLineEnd.size()) return std::nullopt;
  const auto loci = to_long(line.substr(0, middle));
  const auto haplotypes = to_long(line.substr(second, line.size() - kDataLineEnd.size() - second));
  if (!loci || !haplotypes) return std::nullopt;
  return std::pair{*loci, *haplotypes};
}

std::optional<EchoedSetting> read_setting_line(std::string_view line) {
  line = trim(line);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view label = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  for (const Setting& row : settings_table()) {
    if (echo_label(row) != label) continue;
    switch (row.kind) {
      case SettingKind::kInt:
      case SettingKind::kSwitch:
        if (const auto v = to_long(value)) return EchoedSetting{&row, *v};
        return std::nullopt;
      case SettingKind::kReal:
      case SettingKind::kStep:
        if (const auto v = to_double(value)) return EchoedSetting{&row, *v};
        return std::nullopt;
      case SettingKind::kFileName:
      case SettingKind::kPrior:
      case SettingKind::kProbabilityPrior:
      case SettingKind::kWord:
      case SettingKind::kText:
        if (value.empty()) return std::nullopt;
        return EchoedSetting{&row, std::string(value)};
    }
  }
  return std::nullopt;
}

std::string named_value_line(std::string_view label, double value) {
  return std::string(label) + " " + g_text(value) + "\n";
}

std::optional<std::pair<std::string, double>> read_named_value_line(std::string_view line) {
  line = trim(line);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto value = to_double(trim(line.substr(space + 1)));
  if (!value) return std::nullopt;
  return std::pair{std::string(line.substr(0, space)), *value};
}

std::string interruption_note(std::string_view signal, int done, int samples) {
  return "the run was interrupted by " + std::string(signal) + " after " + std::to_string(done) + " of " +
         std::to_string(samples) + " samples; the proportions are over those " + std::to_string(done) + "\n";
}

}  // namespace stepco
