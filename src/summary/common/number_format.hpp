// SPDX-License-Identifier: GPL-2.0-or-later
// Numbers as text for the reports: "NA" for an undefined figure, as R writes it.
#pragma once

#include <string>

namespace stepco::summary {

// printf-style with the given conversion, e.g. "%.4g"; "NA" for nan.
std::string format_number(const char* conversion, double value);

// `significant` digits as "%g" gives them, but whole numbers from 10^significant up to
// 1e9 in plain digits ("22631", not "2.263e+04"); "NA" for nan.
std::string readable(double value, int significant);

// Shortest text that reads back as the same double; "NA" for nan, "inf"/"-inf".
std::string round_trip(double value);

}  // namespace stepco::summary
