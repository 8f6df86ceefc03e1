// stepco-summary: posterior summaries and convergence diagnostics of stepco runs.
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "summary/analysis.hpp"
#include "summary/html_page.hpp"
#include "summary/report.hpp"
#include "summary/summary_error.hpp"
#include "summary/tracer_log.hpp"
#include "summary/verdicts.hpp"

namespace {

constexpr const char* kVersion = STEPCO_VERSION;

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
  std::size_t burnin = 0;
  std::optional<double> generation_time;
  std::string format = "text";
  std::string html;
  bool tracer = false;

  app.add_option("RUN", names,
                 "Output base name given to stepco: the sample file RUN is read, and RUN.par when present for the "
                 "priors, the schedule and the acceptance proportions")
      ->required();
  app.add_option("--burnin", burnin, "Samples dropped from the start of each chain")
      ->check(CLI::NonNegativeNumber)
      ->default_val(0);
  app.add_option("--generation-time", generation_time, "Years per generation: adds the TMRCA in years")
      ->check(CLI::PositiveNumber);
  app.add_option("--format", format, "Report on standard output as text, tsv or json")
      ->check(CLI::IsMember({"text", "tsv", "json"}))
      ->default_val("text");
  app.add_option("--html", html, "Also write a self-contained page with the tables and plots to FILE")
      ->type_name("FILE");
  app.add_flag("--tracer", tracer,
               "Also write RUN.log beside each sample file: a tab-separated log for Tracer and R (every sample, "
               "burn-in included; state is the sample number)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);  // prints help, the version or the error
    return status == 0 ? 0 : 1;
  }

  std::vector<std::string> notes;
  std::vector<Run> runs = read_runs(names, notes);
  AnalysisOptions options;
  options.burnin = burnin;
  options.years_per_generation = generation_time;

  const Analysis analysis = analyse(std::move(runs), options, std::move(notes));
  const Verdicts verdicts = judge(analysis);
  // Files first: when one cannot be written, the error is all that is printed.
  if (tracer) {
    for (const Run& r : analysis.runs) write_tracer_file(r.name + ".log", r.samples, generation_time);
  }
  if (!html.empty()) write_html_file(html, analysis, verdicts);
  if (format == "tsv") {
    write_tsv_report(std::cout, analysis);
    write_messages(std::cerr, analysis, verdicts);
  } else if (format == "json") {
    std::cout << json_report(analysis, verdicts, kVersion).dump(2) << '\n';
  } else {
    write_text_report(std::cout, analysis, verdicts);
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
