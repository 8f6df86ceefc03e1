// SPDX-License-Identifier: GPL-2.0-or-later
#include "summary/common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace stepco::summary {

std::string format_number(const char* conversion, double value) {
  if (std::isnan(value)) return "NA";
  char buf[64];
  std::snprintf(buf, sizeof buf, conversion, value);
  return buf;
}

std::string readable(double value, int significant) {
  if (std::isnan(value)) return "NA";
  char buf[64];
  const double magnitude = std::abs(value);
  if (magnitude >= std::pow(10.0, significant) && magnitude < 1e9)
    std::snprintf(buf, sizeof buf, "%.0f", value);
  else
    std::snprintf(buf, sizeof buf, "%.*g", significant, value);
  return buf;
}

std::string round_trip(double value) {
  if (std::isnan(value)) return "NA";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;  // 64 characters hold any double
  return std::string(buf, end);
}

}  // namespace stepco::summary
