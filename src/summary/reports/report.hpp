// SPDX-License-Identifier: GPL-2.0-or-later
// The summary as text for people, as tab-separated values and as JSON.
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

#include "summary/runs/analysis.hpp"
#include "summary/diagnostics/verdicts.hpp"

namespace stepco::summary {

void write_text_report(std::ostream& out, const Analysis& analysis, const Verdicts& verdicts);

// One header line, then one line per quantity; numbers read back exactly, "NA" when
// undefined.
void write_tsv_report(std::ostream& out, const Analysis& analysis);

// Notes and verdicts as "note: ..." and "warning: ..." lines, for the formats whose
// standard output holds data only.
void write_messages(std::ostream& out, const Analysis& analysis, const Verdicts& verdicts);

nlohmann::json json_report(const Analysis& analysis, const Verdicts& verdicts, const std::string& version);

}  // namespace stepco::summary
