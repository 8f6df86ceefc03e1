// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary: posterior summaries and convergence diagnostics of stepco runs.
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/output_files.hpp"
#include "summary/common/summary_error.hpp"
#include "summary/diagnostics/verdicts.hpp"
#include "summary/page/html_page.hpp"
#include "summary/reports/report.hpp"
#include "summary/reports/tracer_log.hpp"
#include "summary/runs/analysis.hpp"
#include "summary/runs/generation_time.hpp"
#include "summary/runs/run_files.hpp"
#include "summary/trees/tree_summary.hpp"

namespace {

constexpr const char* kVersion = STEPCO_VERSION;

// --burnin: a whole number of samples, 0 or more, read in full (no sign, no wrap-around).
std::size_t parse_burnin(const std::string& text) {
  using stepco::summary::SummaryError;
  std::size_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || text[0] == '-' || text[0] == '+' || ec == std::errc::invalid_argument || end != last) {
    throw SummaryError("--burnin: expected a whole number of samples (0 or more), found '" + text + "'");
  }
  if (ec == std::errc::result_out_of_range) {
    throw SummaryError("--burnin: " + text + " is more samples than any chain can hold");
  }
  return value;
}

int run(int argc, char** argv) {
  using namespace stepco::summary;

  CLI::App app{
      "Summarises the sample files of stepco runs: posterior means, sd, quantiles and 95% HPD intervals of "
      "theta, mu, N, the TMRCA and the other sampled quantities, with bulk- and tail-ESS, Monte Carlo "
      "standard errors and rank-normalised split-R-hat, and plain-language verdicts. Several RUNs are "
      "several chains of one analysis.",
      "stepco-summary"};
  app.set_version_flag("--version", std::string("stepco-summary ") + kVersion);

  std::vector<std::string> names;
  std::string burnin_text, generation_time_text;
  std::string format = "text";
  std::string html;
  bool tracer = false;
  std::string trees_file, summary_tree_file, tree_units = "coalescent", ids_path, groups_file;
  std::size_t trees_every = 1, trees_count = 0;
  bool no_tree_haplotypes = false;
  double clade_posterior = kWellSupported;
  std::vector<std::string> group_texts;

  app.add_option("RUN", names,
                 "Output base name given to stepco: the sample file RUN is read, and RUN.par when present for the "
                 "priors, the schedule and the acceptance proportions, RUN.demography for the growth and RUN.rates "
                 "for the estimated rates of the loci and the multi-step probability")
      ->required();
  CLI::Option* burnin_option =
      app.add_option("--burnin", burnin_text, "Samples dropped from the start of each chain (default: a tenth of it)")
          ->type_name("K");
  CLI::Option* generation_time_option =
      app.add_option("--generation-time", generation_time_text,
                     "Years per generation: a number, A-B (uniform) or normal(M,S), drawn afresh for every "
                     "posterior draw; adds the TMRCA in years")
          ->type_name("Y");
  app.add_option("--format", format, "Report on standard output as text, tsv or json")
      ->check(CLI::IsMember({"text", "tsv", "json"}))
      ->default_val("text");
  app.add_option("--html", html, "Also write a self-contained page with the tables and plots to FILE")
      ->type_name("FILE");
  app.add_flag("--tracer", tracer,
               "Also write RUN.log beside each sample file: a tab-separated log for Tracer and R (every sample, "
               "burn-in included; state is the sample number)");

  app.add_option("--trees", trees_file,
                 "Write the sampled genealogies after the burn-in (of RUN.trees, or else the snapshots) as one "
                 "Nexus file, every node annotated with its haplotype and age in generations")
      ->type_name("FILE");
  app.add_option("--summary-tree", summary_tree_file,
                 "Write the maximum clade credibility tree with clade posteriors, ages and ancestral haplotypes "
                 "as Nexus")
      ->type_name("FILE");
  app.add_option("--tree-units", tree_units,
                 "Branch lengths of the Nexus trees: coalescent, generations or years (with --generation-time)")
      ->check(CLI::IsMember({"coalescent", "generations", "years"}))
      ->default_val("coalescent");
  CLI::Option* every_option =
      app.add_option("--trees-every", trees_every, "Write only every K-th genealogy of each chain to --trees")
          ->type_name("K")
          ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40));
  app.add_option("--trees-count", trees_count, "Write about N genealogies to --trees, evenly thinned")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40))
      ->excludes(every_option);
  app.add_flag("--no-tree-haplotypes", no_tree_haplotypes,
               "Leave the haplotype of every node out of --trees (a much smaller file)");
  app.add_option("--clades", clade_posterior,
                 "Show the clades of the summary tree with at least this posterior (default 0.5; 0 shows all)")
      ->type_name("P")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--ids", ids_path,
                 "Names of the data rows, one a line (default: the data file's name + .ids when it exists, "
                 "else h1, h2, ...)")
      ->type_name("FILE");
  app.add_option("--group", group_texts, "A named group of the sample, NAME=ID,ID,...: the posterior of its TMRCA "
                 "and of its being a clade (repeatable)")
      ->allow_extra_args(false);
  std::string loci_text;
  app.add_option("--loci", loci_text, "Names of the loci in data-file order, NAME,NAME,...: they name the alleles of "
                 "the ancestral haplotypes")->type_name("NAMES");
  app.add_option("--groups", groups_file, "A file of groups, one NAME=ID,ID,... a line")->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);  // prints help, the version or the error
    return status == 0 ? 0 : 1;
  }

  std::optional<std::size_t> burnin;
  if (burnin_option->count() > 0) burnin = parse_burnin(burnin_text);
  std::optional<GenerationTime> generation_time;
  if (generation_time_option->count() > 0) generation_time = read_generation_time(generation_time_text);

  std::vector<std::string> notes;
  std::vector<Run> runs = read_runs(names, notes);
  TreeOptions tree_options;
  const std::optional<std::string> data_file = find_data_file(runs);
  tree_options.ids_path = ids_file(ids_path.empty() ? std::nullopt : std::optional(ids_path), data_file);
  if (!groups_file.empty()) tree_options.groups = read_group_file(groups_file);
  if (!loci_text.empty()) tree_options.loci = read_locus_names(loci_text);
  for (const auto& g : group_texts) tree_options.groups.push_back(parse_group(g, "--group"));

  // No file written may be one the summary reads, a file of the runs, or another of its
  // outputs: a page over a sample file would destroy the run it summarises, and two
  // outputs of one name would leave only the last.
  const TreeUnits units = tree_units == "generations" ? TreeUnits::kGenerations
                          : tree_units == "years"     ? TreeUnits::kYears
                                                      : TreeUnits::kCoalescent;
  if (units == TreeUnits::kYears && !generation_time)
    throw SummaryError("--tree-units years needs --generation-time (the years per generation)");
  std::vector<stepco::NamedFile> inputs;
  for (const std::string& name : names) {
    inputs.push_back({"the sample file", name});
    for (stepco::NamedFile& f : run_files(name)) inputs.push_back(std::move(f));
  }
  if (data_file) inputs.push_back({"the data file", *data_file});
  if (tree_options.ids_path) inputs.push_back({"the ids file", *tree_options.ids_path});
  if (!groups_file.empty()) inputs.push_back({"the groups file", groups_file});
  const stepco::NamedFile page{"the page", html}, tree_file{"the trees", trees_file},
      summary_tree{"the summary tree", summary_tree_file};
  const auto tracer_log = [](const std::string& run) { return stepco::NamedFile{"the Tracer log", run + ".log"}; };
  std::vector<stepco::NamedFile> outputs;
  for (const stepco::NamedFile* f : {&page, &tree_file, &summary_tree})
    if (!f->path.empty()) outputs.push_back(*f);
  if (tracer)
    for (const std::string& name : names) outputs.push_back(tracer_log(name));
  stepco::refuse_clashing_files(inputs, outputs);

  AnalysisOptions options;
  options.burnin = burnin ? *burnin : default_burnin(runs);
  options.default_burnin = !burnin;
  options.generation_time = generation_time;

  const Analysis analysis = analyse(std::move(runs), options, std::move(notes));
  const Verdicts verdicts = judge(analysis);

  // The genealogies are read when asked for, or when every run recorded them.
  bool every_run_recorded = true;
  for (const Run& r : analysis.runs) every_run_recorded = every_run_recorded && std::filesystem::exists(r.name + ".trees");
  std::optional<TreeAnalysis> trees;
  if (!trees_file.empty() || !summary_tree_file.empty() || !tree_options.groups.empty() || every_run_recorded)
    trees = analyse_trees(analysis, tree_options);
  if (trees) trees->clade_posterior = clade_posterior;
  const std::string comment = std::string("stepco-summary ") + kVersion + ", burn-in " +
                              std::to_string(analysis.options.burnin) + ", branch lengths in " + units_text(units) +
                              ", age in generations";
  // Files first, all of them or none: when one cannot be written, the error is all that
  // is printed and every file is left as it was.
  stepco::StagedFiles files;
  if (tracer) {
    for (const Run& r : analysis.runs)
      files.write(tracer_log(r.name), [&](std::ostream& out) { write_tracer_log(out, r); });
  }
  if (!trees_file.empty()) {
    std::vector<std::string> run_names;
    for (const Run& r : analysis.runs) run_names.push_back(r.name);
    files.write(tree_file, [&](std::ostream& out) {
      NexusOptions nexus;
      nexus.units = units;
      nexus.haplotypes = !no_tree_haplotypes;
      nexus.every = trees_count > 0 ? thinning_for_count(trees->per_chain * analysis.runs.size(), trees_count) : trees_every;
      write_nexus_trees(out, trees->trees, trees->tree_names, run_names, nexus, comment);
    });
  }
  if (!summary_tree_file.empty())
    files.write(summary_tree, [&](std::ostream& out) { write_summary_tree(out, *trees, units, comment); });
  if (!html.empty())
    files.write(page, [&](std::ostream& out) { write_html_page(out, analysis, verdicts, trees ? &*trees : nullptr); });
  files.commit();
  if (format == "tsv") {
    write_tsv_report(std::cout, analysis);
    if (trees) write_tree_tsv(std::cout, *trees);
    write_messages(std::cerr, analysis, verdicts);
    if (trees)
      for (const auto& n : trees->notes) std::cerr << "note: " << n << '\n';
  } else if (format == "json") {
    nlohmann::json report = json_report(analysis, verdicts, kVersion);
    report["genealogies"] = trees ? tree_json(*trees, units) : nlohmann::json(nullptr);
    if (trees)
      for (const auto& n : trees->notes) report["notes"].push_back(n);
    // Run names are file names, which need not be UTF-8: such bytes become U+FFFD.
    std::cout << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else {
    write_text_report(std::cout, analysis, verdicts);
    if (trees) write_tree_text(std::cout, *trees);
  }

  std::cout.flush();
  if (!std::cout) {
    std::cerr << "stepco-summary: cannot write to standard output\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const stepco::summary::SummaryError& e) {
    std::cout.flush();
    std::cerr << "stepco-summary: " << e.what() << '\n';
  } catch (const std::bad_alloc&) {
    std::cerr << "stepco-summary: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "stepco-summary: " << e.what() << '\n';
  }
  return 1;
}
