// Reading a run's settings file (RUN.par): the settings echo written at start-up and the
// acceptance proportions appended at the end of the run.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace stepco::summary {

// The five moves in the order of the acceptance summary.
inline constexpr std::array<const char*, 5> kMoveNames = {"tree", "times", "haplotype", "mu", "N"};

struct RunSettings {
  std::string path;
  std::optional<std::string> datafile;
  std::optional<long> samples, warmup, Nbetsamp, treebetN, seed, picgap;
  std::optional<double> badness, tunemu, tuneN;
  std::optional<std::string> muprior, Nprior;  // as echoed, e.g. "gamma(2,1000)"
  std::array<std::optional<double>, 5> acceptance;  // by kMoveNames; absent until the run ends
  bool has_acceptance() const;
};

// The name of an echoed prior: "gamma" for "gamma(2,1000)", "dirichlet" for "dirichlet (1,1)".
std::string prior_name(const std::string& echoed);

struct ParReadResult {
  std::optional<RunSettings> settings;  // absent when the file cannot be read at all
  std::vector<std::string> notes;       // what was missing, for the reader of the summary
};

// Parses the text of a settings file; `path` names it in the notes.
ParReadResult parse_par_text(const std::string& path, const std::string& text);

// Reads PATH; a missing or unreadable file gives a note, never an error.
ParReadResult read_par_file(const std::string& path);

}  // namespace stepco::summary
