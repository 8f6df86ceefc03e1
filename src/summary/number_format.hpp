// Numbers as text for the reports: "NA" for an undefined figure, as R writes it.
#pragma once

#include <string>

namespace stepco::summary {

// printf-style with the given conversion, e.g. "%.4g"; "NA" for nan.
std::string format_number(const char* conversion, double value);

// Shortest text that reads back as the same double; "NA" for nan, "inf"/"-inf".
std::string round_trip(double value);

}  // namespace stepco::summary
