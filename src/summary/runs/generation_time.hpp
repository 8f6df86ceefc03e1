// SPDX-License-Identifier: GPL-2.0-or-later
// The generation time (years per generation) of --generation-time: a number, or a
// distribution (uniform on a range, normal) drawn afresh for every posterior draw, so
// that ages in years carry its uncertainty.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace stepco::summary {

// More years per generation than any organism has: a value above it is a slip (a rate or
// an age given instead), and would turn the TMRCA in years into an overflow.
inline constexpr double kMostYearsPerGeneration = 1000;

struct GenerationTime {
  enum class Kind { kFixed, kUniform, kNormal };
  Kind kind = Kind::kFixed;
  double a = 0, b = 0;  // kFixed: a; kUniform: from a to b; kNormal: mean a, sd b
  bool uncertain() const { return kind != Kind::kFixed; }
  // For people: "25", "25–35" (uniform), "normal(30, 3)".
  std::string text() const;
};

// Reads the option's text: "Y", "A-B" (uniform from A to B) or "normal(M,S)". Throws
// SummaryError "--generation-time: ..." for anything else, for values that are not
// positive finite numbers up to kMostYearsPerGeneration, a range whose ends are not in
// increasing order, and a normal law that puts more than a trace of its mass at 0 or
// below (its mean must be at least 3 sd).
GenerationTime read_generation_time(const std::string& text);

// Years per generation for each of `samples` samples of chain `chain`, one independent
// draw each (all equal for a fixed time). The generator is seeded from the chain's
// index alone, so a summary is the same every time it is made. A normal draw of 0 or
// less is drawn again (the law is truncated at 0).
std::vector<double> generation_time_draws(const GenerationTime& g, std::size_t chain, std::size_t samples);

}  // namespace stepco::summary
