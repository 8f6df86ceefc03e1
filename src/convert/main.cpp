// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-convert: a Y-STR table to a stepco data file, its sample ids and a report.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "convert/convert.hpp"
#include "core/output_files.hpp"

namespace {

using namespace stepco::convert;

std::string read_whole(const stepco::NamedFile& file) {
  std::ifstream in(file.path, std::ios::binary);
  if (!in) throw ConvertError(file.path + ": cannot open " + file.what);
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw ConvertError(file.path + ": cannot read " + file.what);
  return s.str();
}

int run(int argc, char** argv) {
  CLI::App app{
      "Turns a table of Y-STR haplotypes (CSV, TSV or blank-separated, a header row of locus names, an optional "
      "id column) into a stepco data file OUT, the sample ids in OUT.ids (one per line, in the order of OUT), "
      "the names of the loci in OUT.loci (one per line, in the column order of OUT), and prints a report.",
      "stepco-convert"};
  app.set_version_flag("--version", std::string("stepco-convert ") + STEPCO_VERSION);

  std::string table_file, out_file, delimiter = "auto", id_column, loci, multi = "split", micro = "refuse",
                                    missing = "drop-haplotype", dys389 = "subtract", params_file, rates_file;
  app.add_option("TABLE", table_file, "The table to read")->required();
  app.add_option("OUT", out_file, "The data file to write (and OUT.ids)")->required();
  app.add_option("--delimiter", delimiter, "What separates the cells: auto, comma, tab, semicolon or blank")
      ->check(CLI::IsMember({"auto", "comma", "tab", "semicolon", "blank"}))
      ->default_val("auto");
  app.add_option("--id-column", id_column,
                 "Header of the column of sample ids, or none; by default the first column whose header names "
                 "an id (ID, Sample, Name, Kit Number, ...), else the first column when it holds text that is no "
                 "allele");
  app.add_option("--loci", loci, "Loci to keep, in this order, separated by commas (default: all)");
  app.add_option("--multi-copy", multi,
                 "Multi-copy loci (DYS385 holding \"11-14\", or DYS385a and DYS385b): split into one column per "
                 "copy, the copies in increasing order, or drop")
      ->check(CLI::IsMember({"split", "drop"}))
      ->default_val("split");
  app.add_option("--microvariant", micro,
                 "Microvariants such as 17.2: refuse (stop, naming sample and locus), drop-locus or drop-haplotype")
      ->check(CLI::IsMember({"refuse", "drop-locus", "drop-haplotype"}))
      ->default_val("refuse");
  app.add_option("--missing", missing,
                 "Missing cells (empty, ?, NA, -): drop-haplotype (with a note), refuse, or keep (written as ?, "
                 "which stepco sums out with missing: 1; --params then sets it)")
      ->check(CLI::IsMember({"drop-haplotype", "refuse", "keep"}))
      ->default_val("drop-haplotype");
  app.add_option("--dys389", dys389,
                 "With both DYS389I and DYS389II: subtract writes DYS389II - DYS389I, since DYS389II's count "
                 "includes DYS389I's; keep writes both as they are")
      ->check(CLI::IsMember({"subtract", "keep"}))
      ->default_val("subtract");
  app.add_option("--params", params_file, "Also write a stepco parameter file reading OUT, to start from")
      ->type_name("FILE");
  app.add_option("--rates", rates_file,
                 "A table of mutation rates (NAME RATE lines, # comments): write the rates of the loci kept to "
                 "OUT.rates, in the column order of OUT, and with --params read them (locusrates: OUT.rates)")
      ->type_name("TABLE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 1;
  }

  static const std::map<std::string, Delimiter> delimiters = {{"auto", Delimiter::kAuto},
                                                              {"comma", Delimiter::kComma},
                                                              {"tab", Delimiter::kTab},
                                                              {"semicolon", Delimiter::kSemicolon},
                                                              {"blank", Delimiter::kBlank}};
  Options options;
  options.id_column = id_column;
  for (std::size_t p = 0; !loci.empty() && p <= loci.size();) {
    const std::size_t comma = std::min(loci.find(',', p), loci.size());
    std::string name = loci.substr(p, comma - p);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) options.loci.push_back(name);
    p = comma + 1;
  }
  options.multi_copy = multi == "drop" ? MultiCopy::kDrop : MultiCopy::kSplit;
  options.microvariant = micro == "drop-locus"       ? Microvariant::kDropLocus
                         : micro == "drop-haplotype" ? Microvariant::kDropHaplotype
                                                     : Microvariant::kRefuse;
  options.missing = missing == "refuse" ? Missing::kRefuse
                    : missing == "keep" ? Missing::kKeep
                                        : Missing::kDropHaplotype;
  options.dys389 = dys389 == "keep" ? Dys389::kKeep : Dys389::kSubtract;
  if (!params_file.empty() && out_file.find_first_of(" \t\n(") != std::string::npos) {
    throw ConvertError(out_file + ": a data file named in a parameter file may hold no blank and no '('");
  }

  const stepco::NamedFile table_named{"the table", table_file}, data_named{"the data file", out_file},
      ids_named{"the ids file", out_file + ".ids"}, loci_named{"the locus names file", out_file + ".loci"},
      params_named{"the parameter file", params_file}, rates_table_named{"the rates table", rates_file},
      rates_named{"the rates file", out_file + ".rates"};
  std::vector<stepco::NamedFile> inputs = {table_named}, outputs = {data_named, ids_named, loci_named};
  if (!rates_file.empty()) {
    inputs.push_back(rates_table_named);
    outputs.push_back(rates_named);
  }
  if (!params_file.empty()) outputs.push_back(params_named);
  stepco::refuse_clashing_files(inputs, outputs);

  const Table table = read_table(read_whole(table_named), delimiters.at(delimiter), table_file);
  const Conversion conversion = convert_table(table, options, table_file);
  const std::string rates_text =
      rates_file.empty() ? std::string()
                         : rates_file_text(conversion, read_rates_table(read_whole(rates_table_named), rates_file),
                                           rates_file);
  // All the files or none: a failure on the way leaves none of them half-written.
  stepco::StagedFiles files;
  files.write(data_named, data_file_text(conversion));
  files.write(ids_named, ids_file_text(conversion));
  files.write(loci_named, loci_file_text(conversion));
  if (!rates_file.empty()) files.write(rates_named, rates_text);
  if (!params_file.empty()) {
    // Named as the data file is, so that stepco finds both from the same folder.
    files.write(params_named, params_template(out_file, conversion, rates_file.empty() ? "" : rates_named.path));
  }
  files.commit();
  std::cout << format_report(conversion, table_file, out_file);
  std::cout << "wrote " << loci_named.path << " (the names of the loci)";
  if (!rates_file.empty()) std::cout << " and " << rates_named.path << " (their rates from " << rates_file << ")";
  std::cout << '\n';
  if (!params_file.empty()) {
    const Schedule s = recommended_schedule(conversion.haplotypes.size(), conversion.loci.size());
    std::cout << "wrote " << params_file << " (" << s.samples << " samples after a warm-up of " << s.warmup
              << "): run four chains of it, each with its own seed, and summarise them together\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::runtime_error& e) {  // a ConvertError, or an output refused or failed
    std::cout.flush();
    std::fprintf(stderr, "stepco-convert: %s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "stepco-convert: out of memory\n");
  }
  return 1;
}
