// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/runs/generation_time.hpp"

#include <regex>

#include "cli/validators.hpp"
#include "numerics/numerics.hpp"
#include "summary/common/number_format.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {
namespace {

constexpr const char* kForms = " (a number of years, A-B for a uniform range, or normal(M,S))";

// One number of the option: positive, finite and at most kMostYearsPerGeneration.
double years_value(const std::string& text, const std::string& what) {
  std::string checked = text;
  if (const std::string why = cli::PositiveFiniteNumber(checked); !why.empty())
    throw SummaryError("--generation-time: " + what + why.substr(why.find("must")));
  double years = 0;
  CLI::detail::lexical_cast(checked, years);  // the check above has read it already
  if (years > kMostYearsPerGeneration) {
    throw SummaryError("--generation-time: " + text + " years per generation is more than any organism has (at most " +
                       readable(kMostYearsPerGeneration, 4) + ")");
  }
  return years;
}

}  // namespace

std::string GenerationTime::text() const {
  switch (kind) {
    case Kind::kFixed: return readable(a, 4);
    case Kind::kUniform: return readable(a, 4) + "\u2013" + readable(b, 4);
    case Kind::kNormal: return "normal(" + readable(a, 4) + ", " + readable(b, 4) + ")";
  }
  return "";
}

GenerationTime read_generation_time(const std::string& text) {
  static const std::regex range(R"(\s*([^-\s][^-]*?)\s*-\s*([^-\s][^-]*?)\s*)");
  static const std::regex normal(R"(\s*normal\s*\(\s*([^,()]*?)\s*,\s*([^,()]*?)\s*\)\s*)");
  GenerationTime g;
  double number = 0;
  if (CLI::detail::lexical_cast(text, number)) {  // a number, if not one of the sign the check names
    g.a = years_value(text, "");
    return g;
  }
  std::smatch m;
  if (std::regex_match(text, m, normal)) {
    g.kind = GenerationTime::Kind::kNormal;
    g.a = years_value(m[1], "the mean of normal(M,S) ");
    g.b = years_value(m[2], "the sd of normal(M,S) ");
    if (g.a < 3 * g.b)
      throw SummaryError("--generation-time: " + text + " puts generation times of 0 or less within 3 sd of its "
                         "mean; give a mean of at least 3 sd");
    return g;
  }
  if (text.find_first_of("()") == std::string::npos && std::regex_match(text, m, range)) {
    g.kind = GenerationTime::Kind::kUniform;
    g.a = years_value(m[1], "the start of the range A-B ");
    g.b = years_value(m[2], "the end of the range A-B ");
    if (!(g.a < g.b))
      throw SummaryError("--generation-time: the range " + text + " must run from the smaller to the larger value");
    return g;
  }
  throw SummaryError("--generation-time: cannot read '" + text + "'" + kForms);
}

std::vector<double> generation_time_draws(const GenerationTime& g, std::size_t chain, std::size_t samples) {
  std::vector<double> out(samples, g.a);
  if (!g.uncertain()) return out;
  Rng rng;
  rng_seed(rng, 1 + static_cast<int>(chain));
  for (double& v : out) {
    if (g.kind == GenerationTime::Kind::kUniform) {
      v = g.a + (g.b - g.a) * uniform01(rng);
    } else {
      do v = g.a + g.b * normal01(rng);
      while (!(v > 0));
    }
  }
  return out;
}

}  // namespace stepco::summary
