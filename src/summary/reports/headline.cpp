// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/reports/headline.hpp"

#include <cmath>
#include <cstdio>

#include "summary/common/number_format.hpp"

namespace stepco::summary {
namespace {

const Summary* summary_of(const Analysis& a, Quantity q) {
  for (std::size_t k = 0; k < a.quantities.size(); ++k)
    if (a.quantities[k] == q) return &a.summaries[k];
  return nullptr;
}

std::string range(double lo, double hi, int significant) {
  return rounded(lo, significant) + "\u2013" + rounded(hi, significant);
}

}  // namespace

std::string rounded(double value, int significant) {
  if (!std::isfinite(value)) return readable(value, significant);
  if (value == 0) return "0";
  int exponent = static_cast<int>(std::floor(std::log10(std::abs(value))));
  const double unit = std::pow(10.0, exponent - significant + 1);
  const double r = std::round(value / unit) * unit;
  if (std::abs(r) >= std::pow(10.0, exponent + 1)) ++exponent;  // 9.96 to 2 digits is 10
  const int decimals = std::max(0, significant - 1 - exponent);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, r);
  std::string text = buf;
  if (decimals > 0 || std::abs(r) < 10000) return text;
  // Groups of three digits from the right, after any sign.
  const std::size_t first = text[0] == '-' ? 1 : 0;
  for (std::size_t at = text.size(); at > first + 3; at -= 3) text.insert(at - 3, " ");
  return text;
}

std::string headline(const Analysis& a) {
  std::string out;
  if (const Summary* g = summary_of(a, Quantity::kTmrcaGenerations); g && g->nonfinite == 0) {
    out += "TMRCA: " + rounded(g->median, 3) + " generations (95% HPD " + range(g->hpd_low, g->hpd_high, 2) + ")";
    if (const Summary* y = summary_of(a, Quantity::kTmrcaYears); y && y->nonfinite == 0 && a.options.generation_time)
      out += ", about " + rounded(y->median, 2) + " years with a generation time of " +
             a.options.generation_time->text() + " years";
  }
  if (const Summary* t = summary_of(a, Quantity::kTheta); t && t->nonfinite == 0)
    out += (out.empty() ? "theta: " : "; theta: ") + rounded(t->median, 3) + " (95% HPD " +
           range(t->hpd_low, t->hpd_high, 3) + ")";
  return out.empty() ? out : out + ".";
}

std::string generation_time_note(const Analysis& a) {
  if (!a.options.generation_time) return "";
  const GenerationTime& g = *a.options.generation_time;
  if (!g.uncertain()) return "Years: every draw's TMRCA in generations times " + g.text() + " years a generation.";
  const std::string law = g.kind == GenerationTime::Kind::kUniform ? "uniform from " + g.text() + " years"
                                                                    : g.text() + " years, truncated at 0";
  return "Years: the generation time is drawn afresh for every posterior draw (" + law +
         ", with a fixed seed), so the intervals in years include its uncertainty as well as the TMRCA's.";
}

}  // namespace stepco::summary
