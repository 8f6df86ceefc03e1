// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of a run's settings file (OUTBASE.par), written by stepco and read back by
// stepco-summary: the settings echo (also on standard output), the steps tuned in the
// warm-up, the acceptance proportions and the note of an interrupted run. Each line has
// one definition here, for its writer and its reader alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "input/settings_table.hpp"

namespace stepco {

inline constexpr std::string_view kTreeDetailsHeading = "\nTree Details\n============\n";
inline constexpr std::string_view kAnalysisDetailsHeading = "\nAnalysis Details\n================\n";
inline constexpr std::string_view kPriorsHeading = "\nPriors\n------\n";
inline constexpr std::string_view kTunedHeading = "\ntuned after warm-up:\n";
inline constexpr std::string_view kAcceptanceHeading = "\nproportion accepted:\n";

// Whether `line` (as read, blanks around it allowed) is the text line of `heading`.
bool is_heading_line(std::string_view line, std::string_view heading);

// ---------------------------------------------------------------------------
// The settings echo
// ---------------------------------------------------------------------------

// Echo text; not complete when a prior of an undefined type ended it, its message last
// (the run then ends).
struct EchoText {
  std::string text;
  bool complete = true;
};

// The whole echo: the data, every setting the echo writes, the priors.
EchoText settings_echo(const RunParams& params);
// The priors block.
EchoText priors_echo(const RunParams& params);
// One prior's text form with its newline ("gamma(2,1000)\n"); for a type code the echo
// does not know, "prior 7 not defined yet" and not complete.
EchoText prior_echo(Prior prior);
// Whether the echo writes the setting of `row` for these settings.
bool echoes(const Setting& row, const RunParams& params);
// The echo line of one setting ("warmup: 1000 \n").
EchoText setting_line(const Setting& row, const RunParams& params);

// "5 microsatellite loci sampled from 20 haplotypes,\n"
std::string data_line(int loci, int haplotypes);
// The loci and haplotypes of a data line, or nothing for another line.
std::optional<std::pair<long, long>> read_data_line(std::string_view line);

// A setting as the echo holds it: whole numbers as long, reals as double, priors and
// file names as their text ("gamma(2,1000)").
using EchoedValue = std::variant<long, double, std::string>;
struct EchoedSetting {
  const Setting* row = nullptr;
  EchoedValue value;
};
// The setting of an echo line; nothing for a line that is no setting's or whose value
// does not read as its kind.
std::optional<EchoedSetting> read_setting_line(std::string_view line);

// ---------------------------------------------------------------------------
// After the echo: the tuned steps and the acceptance proportions
// ---------------------------------------------------------------------------

// One "label value" line, the value as "%g" ("tunemu 0.0004\n", "tree 0.0675\n").
std::string named_value_line(std::string_view label, double value);
// The label and value of such a line ("-nan" and "inf" read too); nothing for another.
std::optional<std::pair<std::string, double>> read_named_value_line(std::string_view line);

// The note after the proportions of a run a signal stopped.
std::string interruption_note(std::string_view signal, int done, int samples);

}  // namespace stepco
