// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs through the real executable: schedule, snapshot files, progress dots, the
// acceptance summary and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "input/settings_table.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

const char* kData =
    "10 22 10 19 14\n9 25 12 20 14\n7 27 10 19 11\n9 25 11 22 14\n10 24 11 18 14\n"
    "8 25 11 19 14\n";

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string settings(const std::string& extra) {
  return "datafile: data\nNbetsamp: 2\ntreebetN: 2\nseed: 3\nbadness: 0.01\n"
         "muprior: uniform\nNprior: uniform\ntuneN: 2000\ntunemu: 0.001\n" + extra;
}

TEST(Run, SnapshotsAreNumberedByCountAndFilesAreExactlyThese) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 250\nwarmup: 3\npicgap: 100\n"));
  const auto r = run_stepco_binary({"param", "res"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::set<std::string>{"data", "param", "res", "res.par", "res.iit", "res.1", "res.2", "res.end"}),
            files_in(dir.path()));
  // 250 lines of six numbers each, every number followed by one blank.
  std::istringstream lines(read_file(dir.file("res")));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::istringstream fields(line);
    int n = 0;
    for (double v; fields >> v;) ++n;
    EXPECT_EQ(6, n) << line;
    EXPECT_EQ(' ', line.back());
  }
  EXPECT_EQ(250, count);
  // The snapshot of sample 200 carries the same statistics as sample line 200.
  std::istringstream again(read_file(dir.file("res")));
  std::string line;
  for (int i = 1; i <= 200; ++i) std::getline(again, line);
  const std::string stats = line.substr(line.find(' ', line.find(' ') + 1) + 1);
  const std::string snap = read_file(dir.file("res.2"));
  EXPECT_NE(std::string::npos, snap.find(";\nline statistics\n\n" + stats + "\n"));
  // The .par file begins with what standard output began with.
  const std::string par = read_file(dir.file("res.par"));
  EXPECT_NE(std::string::npos, r.out.find(par.substr(0, par.find("\nproportion accepted"))));
}

TEST(Run, ZeroCountsGiveNanProportionsAndNoSnapshots) {
  struct Case {
    std::string extra;
    std::string expect_out;  // a fragment of standard output
  };
  const Case cases[] = {
      {"samples: 0\nwarmup: 2\npicgap: 1\n", "tree nan\ntimes nan\nhaplotype nan\nmu nan\nN nan\n"},
      {"samples: 3\nwarmup: 0\npicgap: 0\ntreebetN: 0\n", "tree nan\ntimes nan\nhaplotype nan\nmu "},
      {"samples: 3\nwarmup: 0\npicgap: -2\n", "Warmup\nGetting Samples"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.file("data"), kData);
    // The case's keys come first; the first occurrence of a key with its colon is the one used.
    std::string text = c.extra + settings("");
    write_file(dir.file("param"), text);
    const auto r = run_stepco_binary({"param", "out"}, dir.path());
    ASSERT_EQ(0, r.status) << c.extra << r.err;
    EXPECT_NE(std::string::npos, r.out.find(c.expect_out)) << c.extra << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("-nan"));
    EXPECT_EQ((std::set<std::string>{"data", "param", "out", "out.par", "out.iit", "out.end"}), files_in(dir.path()))
        << c.extra;
  }
}

TEST(Run, ProgressDotsAndEmptySampleFileWithoutSamples) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 0\nwarmup: 45\npicgap: 5\n"));
  const auto r = run_stepco_binary({"param", "out"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Warmup\n...\nGetting Samples\n\nproportion accepted:\n"));
  EXPECT_EQ("", read_file(dir.file("out")));
  EXPECT_EQ(std::string::npos, read_file(dir.file("out.par")).find("-nan"));
}

TEST(Run, LongOutputNamesAndFolderParts) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 2\nwarmup: 1\npicgap: 1\n"));
  fs::create_directory(dir.path() / "results");
  const std::string base = "results/" + std::string(80, 'x') + ".txt";
  const auto r = run_stepco_binary({"param", base}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  for (const char* suffix : {"", ".par", ".iit", ".1", ".2", ".end"}) {
    EXPECT_TRUE(fs::exists(dir.path() / (base + suffix))) << suffix;
  }
}

TEST(Run, FailuresEndWithStatusOne) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 2\nwarmup: 1\n"));
  const struct {
    std::vector<std::string> args;
    std::string fragment;  // on stdout for the usage text, on stderr otherwise
  } cases[] = {
      {{}, "use:\nstepco infile outfile\n"},
      {{"param"}, "use:\nstepco infile outfile\n"},
      {{"param", "out", "extra"}, "use:\nstepco infile outfile\n"},
      // The option out of place is no file name: no run into "--resume*", no search for it.
      {{"param", "--resume"}, "use:\nstepco infile outfile\n"},
      {{"--resume", "param"}, "use:\nstepco infile outfile\n"},
      {{"--resume", "param", "--resume"}, "use:\nstepco infile outfile\n"},
      {{"missing", "out"}, "unable to open input file"},
      {{"param", "no/such/folder/out"}, "error opening parfile"},
  };
  for (const auto& c : cases) {
    const auto r = run_stepco_binary(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, (r.out + r.err).find(c.fragment)) << r.out << r.err;
  }
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("--")) << entry.path();
}

TEST(Run, HelpAndVersionPrintAndSucceed) {
  TempDir dir;
  const auto help = run_stepco_binary({"--help"}, dir.path());
  EXPECT_EQ(0, help.status);
  EXPECT_TRUE(help.out.starts_with("use:\nstepco infile outfile\n")) << help.out;
  EXPECT_NE(std::string::npos, help.out.find("--version"));
  EXPECT_EQ("", help.err);
  // Every key of the settings table on a line of its own with its default, then the
  // prior syntax and the outputs.
  for (const stepco::Setting& row : stepco::settings_table()) {
    const std::size_t at = help.out.find("\n  " + std::string(row.key) + " ");
    ASSERT_NE(std::string::npos, at) << row.key;
    const std::string line = help.out.substr(at + 1, help.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(std::string::npos, line.find(" " + stepco::default_text(row) + " ")) << line;
    EXPECT_NE(std::string::npos, line.find(row.meaning)) << line;
  }
  for (const char* part : {"gamma(shape,rate)", "lognormal(mean,sd)", "outfile.par", "outfile.trees", "outfile.ckpt"}) {
    EXPECT_NE(std::string::npos, help.out.find(part)) << part;
  }
  const auto version = run_stepco_binary({"--version"}, dir.path());
  EXPECT_EQ(0, version.status);
  EXPECT_EQ("stepco " STEPCO_VERSION "\n", version.out);
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Run, AMisspeltKeyIsWarnedAboutAndChangesNothingElse) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("plain"), settings("samples: 30\nwarmup: 5\n"));
  write_file(dir.file("typo"), settings("samples: 30\nwarmup: 5\nsample: 200\nmuPrior: gamma(4,1600)\n"));
  const auto plain = run_stepco_binary({"plain", "a"}, dir.path());
  const auto typo = run_stepco_binary({"typo", "b"}, dir.path());
  ASSERT_EQ(0, plain.status) << plain.err;
  ASSERT_EQ(0, typo.status) << typo.err;
  EXPECT_EQ(plain.out, typo.out);
  EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
  EXPECT_EQ("", plain.err);
  EXPECT_EQ(typo.err,
            "warning: line 12 of the parameter file typo: \"sample\" is not a key and is ignored; did you mean "
            "\"samples\"?\n"
            "warning: line 13 of the parameter file typo: \"muPrior\" is not a key and is ignored; did you mean "
            "\"muprior\"?\n");
}

// A near miss whose key the file leaves unset would run with the default: the run stops
// before it writes anything. A key set twice keeps its first value and says so.
TEST(Run, AMisspeltKeyLeftUnsetStopsTheRunAndARepeatedKeyIsWarnedAbout) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("typo"), "datafile: data\nsamples: 30\nwarmup: 5\nmuPrior: gamma(4,1600)\n");
  const auto typo = run_stepco_binary({"typo", "out"}, dir.path());
  EXPECT_EQ(1, typo.status);
  EXPECT_EQ("", typo.out);
  EXPECT_EQ(typo.err,
            "error in stepco\nline 4 of the parameter file typo: \"muPrior\" is not a key; did you mean "
            "\"muprior\"? The file does not set muprior, so the run would go on with its default\nreturning\n");
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"data", "typo"}));

  write_file(dir.file("plain"), settings("samples: 30\nwarmup: 5\n"));
  write_file(dir.file("twice"), settings("samples: 30\nwarmup: 5\nsamples: 60\n"));
  const auto plain = run_stepco_binary({"plain", "a"}, dir.path());
  const auto twice = run_stepco_binary({"twice", "b"}, dir.path());
  ASSERT_EQ(0, twice.status) << twice.err;
  EXPECT_EQ(plain.out, twice.out);
  EXPECT_EQ(read_file(dir.file("a")), read_file(dir.file("b")));
  EXPECT_EQ(twice.err,
            "warning: line 12 of the parameter file twice: \"samples\" was already set on line 10; this setting is "
            "ignored\n");
}

TEST(Run, FullDiskIsAnErrorNamingTheFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 20\nwarmup: 1\npicgap: 0\n"));
  // The sample file is the base name itself; /dev/full accepts the open and fails writes.
  fs::create_symlink("/dev/full", dir.path() / "out");
  const auto r = run_stepco_binary({"param", "out"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("error writing file out")) << r.err;
}

}  // namespace

namespace {

// With rescale and adapt the tuned steps follow the warm-up and the new moves' shares
// close the acceptance summary, on standard output and in .par alike; rescale without
// adapt prints no tuned steps.
TEST(Run, MixingKeysPrintTunedStepsAndTheNewMovesShares) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  const std::string base = settings("samples: 20\nwarmup: 20\npicgap: 0\nrescale: 1\njointnode: 1\n");
  for (const bool adapt : {true, false}) {
    SCOPED_TRACE(adapt ? "adapt" : "no adapt");
    write_file(dir.file("param"), base + (adapt ? "adapt: 1\n" : ""));
    const auto r = run_stepco_binary({"param", "res"}, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
    const std::string par = read_file(dir.file("res.par"));
    for (const std::string& text : {r.out, par}) {
      const auto tuned = text.find("\ntuned after warm-up:\ntunemu ");
      EXPECT_EQ(tuned != std::string::npos, adapt) << text;
      if (adapt) {
        EXPECT_NE(text.find("\ntunescale ", tuned), std::string::npos);
      }
      const auto accepted = text.find("proportion accepted:");
      ASSERT_NE(accepted, std::string::npos);
      EXPECT_NE(text.find("\nN ", accepted), std::string::npos);
      EXPECT_NE(text.find("\nscale ", accepted), std::string::npos);
      EXPECT_NE(text.find("\nridge ", accepted), std::string::npos);
      EXPECT_NE(text.find("\njoint ", accepted), std::string::npos);
      EXPECT_NE(text.find("\nexchange ", accepted), std::string::npos);
    }
  }
}

// A run of `data` with the settings `text` added stops with status 1, its message
// holding `message`, before any output is opened.
void expect_refused_before_output(const std::string& data, const std::string& text, const std::string& message) {
  SCOPED_TRACE(text);
  TempDir bad;
  write_file(bad.file("data"), data);
  write_file(bad.file("param"), settings(text));
  const auto failed = run_stepco_binary({"param", "res"}, bad.path());
  EXPECT_EQ(1, failed.status);
  EXPECT_NE(failed.err.find(message), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(bad.file("res.par")));
}

// The growth keys: echoed only when given, the growth moves' steps tuned and their shares
// printed, one demography line per sample; an unknown growth or a prior the history has no
// use for stops the run before any output.
TEST(Run, GrowthKeysTheirMovesAndTheDemographyRecord) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), settings("samples: 20\nwarmup: 20\npicgap: 0\nrescale: 1\nadapt: 1\n"
                                         "growth: exponential\ngrowthprior: gamma(2,1)\n"));
  const auto r = run_stepco_binary({"param", "res"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  const std::string par = read_file(dir.file("res.par"));
  for (const std::string& text : {r.out, par}) {
    EXPECT_NE(text.find("\ngrowth: exponential\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ngrowthprior: gamma(2,1)\n"), std::string::npos);
    EXPECT_EQ(text.find("growthrate"), std::string::npos);
    EXPECT_EQ(text.find("startprior"), std::string::npos);
    EXPECT_NE(text.find("\ntunegrowth "), std::string::npos);
    EXPECT_EQ(text.find("\ntunestart "), std::string::npos);
    EXPECT_NE(text.find("\ngrowth ", text.find("proportion accepted:")), std::string::npos);
  }
  const std::string record = read_file(dir.file("res.demography"));
  EXPECT_TRUE(record.starts_with("# stepco demography: sample growth_rate"));
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 21);

  struct Refused {
    const char* settings;
    const char* message;
  };
  for (const Refused& refused : {Refused{"growth: logistic\n", "growth: unknown kind \"logistic\""},
                                 Refused{"growthprior: gamma(2,1)\n", "growthprior: a prior of the growth rate"},
                                 Refused{"growth: exponential\nstartprior: gamma(2,1)\n", "startprior: a prior"},
                                 Refused{"growth: exponential\ngrowthrate: -1\n", "growthrate: the growth rate"}}) {
    expect_refused_before_output(kData, refused.settings, refused.message);
  }
}

// Estimated rates: the keys echoed only when given, the trade move's step tuned and its
// share printed, OUTBASE.rates line for line (the loci named from DATA.loci, else from
// the locusrates file, else locus1..locusL; every rate as "%.17g", mean 1); a malformed
// prior or a single locus stops the run before any output.
TEST(Run, EstimatedRatesTheirMoveAndTheRatesRecord) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("rates"), "1\n2\n3\n4\n5\n");
  write_file(dir.file("param"), settings("samples: 20\nwarmup: 20\npicgap: 0\nadapt: 1\nlocusrates: rates\n"
                                         "locusrateprior: dirichlet(2.5)\n"));
  const auto r = run_stepco_binary({"param", "res"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  const std::string par = read_file(dir.file("res.par"));
  for (const std::string& text : {r.out, par}) {
    EXPECT_NE(text.find("\nlocusrateprior: dirichlet(2.5)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("tunerates:"), std::string::npos);
    EXPECT_NE(text.find("\ntunerates "), std::string::npos);
    EXPECT_NE(text.find("\nrates ", text.find("proportion accepted:")), std::string::npos);
  }
  std::istringstream record(read_file(dir.file("res.rates")));
  std::string line;
  std::getline(record, line);
  EXPECT_EQ(line, "# stepco rates: sample, then each estimated locus's relative rate (mean 1 over the loci) and the "
                  "multi-step probability P where estimated");
  std::getline(record, line);
  EXPECT_EQ(line, "# given: 0.33333333333333331 0.66666666666666663 1 1.3333333333333333 1.6666666666666667");
  std::getline(record, line);
  EXPECT_EQ(line, "sample locus1 locus2 locus3 locus4 locus5");
  int samples = 0;
  while (std::getline(record, line)) {
    std::istringstream words(line);
    int sample = 0;
    words >> sample;
    EXPECT_EQ(sample, ++samples);
    std::string word;
    double sum = 0.0;
    int count = 0;
    while (words >> word) {
      const double rate = std::stod(word);
      char back[40];
      std::snprintf(back, sizeof back, "%.17g", rate);
      EXPECT_EQ(word, back);
      EXPECT_GT(rate, 0.0);
      sum += rate;
      ++count;
    }
    EXPECT_EQ(count, 5) << line;
    EXPECT_NEAR(sum, 5.0, 1e-12) << line;
  }
  EXPECT_EQ(samples, 20);

  // Without DATA.loci, the names of a rates file that names every locus head the columns.
  write_file(dir.file("rates"), "A 1\nB 2\nC 3\nD 4\nE 5\n");
  ASSERT_EQ(0, run_stepco_binary({"param", "lettered"}, dir.path()).status);
  EXPECT_NE(read_file(dir.file("lettered.rates")).find("\nsample A B C D E\n"), std::string::npos);
  write_file(dir.file("rates"), "1\n2\n3\n4\n5\n");
  // The names beside the data file head the columns.
  write_file(dir.file("data.loci"), "DYS19\nDYS389I\nDYS390\nDYS391\nDYS392\n");
  ASSERT_EQ(0, run_stepco_binary({"param", "named"}, dir.path()).status);
  EXPECT_NE(read_file(dir.file("named.rates")).find("\nsample DYS19 DYS389I DYS390 DYS391 DYS392\n"), std::string::npos);

  struct Refused {
    const char* data;
    const char* settings;
    const char* message;
  };
  const char* form = "locusrateprior: expected dirichlet(A) with a number A > 0, found ";
  const std::string one_locus = "10\n9\n7\n";
  for (const Refused& refused :
       {Refused{kData, "locusrateprior: dirichlet(0)\n", "the concentration A of dirichlet(A) must be a finite number above 0, found 0"},
        Refused{kData, "locusrateprior: dirichlet(-2)\n", "must be a finite number above 0, found -2"},
        Refused{kData, "locusrateprior: dirichlet(inf)\n", "must be a finite number above 0, found inf"},
        Refused{kData, "locusrateprior: dirichlet(2,3)\n", form},
        Refused{kData, "locusrateprior: dirichlet(2\n", form},
        Refused{kData, "locusrateprior: dirichlet()\n", form},
        Refused{kData, "locusrateprior: gamma(2,1)\n", form},
        Refused{kData, "locusrateprior:\n", "locusrateprior: a value should follow the colon"},
        Refused{one_locus.c_str(), "locusrateprior: dirichlet(1)\n", "estimated rates need at least two loci"}}) {
    expect_refused_before_output(refused.data, refused.settings, refused.message);
  }
}

// The multi-step keys: multistep: 0 runs as a file without it, but for its echo; P
// estimated has its move, tuned step and OUTBASE.rates; a P outside the term's range or
// a prior other than uniform(0,B) and beta(a,b) stops the run before any output.
TEST(Run, MultistepKeysTheirMoveAndTheRatesRecord) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  const std::string base = settings("samples: 20\nwarmup: 20\npicgap: 10\nrescale: 1\nadapt: 1\njointnode: 1\n");
  write_file(dir.file("plain"), base);
  write_file(dir.file("zero"), base + "multistep: 0\n");
  write_file(dir.file("fixed"), base + "multistep: 0.2\n");
  for (const char* name : {"plain", "zero", "fixed"}) {
    const auto r = run_stepco_binary({name, std::string("res_") + name}, dir.path());
    ASSERT_EQ(0, r.status) << r.err;
  }
  for (const char* suffix : {"", ".iit", ".end", ".1", ".2"}) {
    EXPECT_EQ(read_file(dir.file(std::string("res_zero") + suffix)), read_file(dir.file(std::string("res_plain") + suffix)))
        << suffix;
  }
  std::string zero_par = read_file(dir.file("res_zero.par"));
  const std::size_t echo = zero_par.find("multistep: 0\n");
  ASSERT_NE(echo, std::string::npos);
  EXPECT_EQ(zero_par.erase(echo, std::string("multistep: 0\n").size()), read_file(dir.file("res_plain.par")));
  EXPECT_NE(read_file(dir.file("res_fixed")), read_file(dir.file("res_plain")));
  EXPECT_FALSE(fs::exists(dir.file("res_fixed.rates")));

  write_file(dir.file("estimated"), base + "multistepprior: beta(2,8)\n");
  const auto r = run_stepco_binary({"estimated", "res_estimated"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  const std::string par = read_file(dir.file("res_estimated.par"));
  for (const std::string& text : {r.out, par}) {
    EXPECT_NE(text.find("\nmultistepprior: beta(2,8)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nmultistep: "), std::string::npos);
    EXPECT_NE(text.find("\ntunemultistep "), std::string::npos);
    EXPECT_NE(text.find("\nmultistep ", text.find("proportion accepted:")), std::string::npos);
  }
  const std::string record = read_file(dir.file("res_estimated.rates"));
  EXPECT_TRUE(record.starts_with("# stepco rates: sample, then each estimated locus's relative rate"));
  EXPECT_NE(record.find("\nsample multistep\n1 0."), std::string::npos) << record;
  EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 22);

  struct Refused {
    const char* settings;
    const char* message;
  };
  for (const Refused& refused : {Refused{"multistep: 0.97\n", "multistep: P = 0.97 is outside"},
                                 Refused{"multistep: -0.1\n", "multistep: P = -0.1 is outside"},
                                 Refused{"multistepprior: uniform(0,0.99)\n", "multistepprior: uniform(0,0.99) reaches"},
                                 Refused{"multistepprior: uniform(0,1.5)\n", "not of the form uniform(0,B)"},
                                 Refused{"multistepprior: uniform(0.1,0.5)\n", "not of the form uniform(0,B)"},
                                 Refused{"multistepprior: beta(0,2)\n", "needs a, b > 0"},
                                 Refused{"multistepprior: gamma(2,3)\n", "multistepprior: unknown prior"},
                                 Refused{"multistepprior: beta(2)\n", "beta needs two numbers"}}) {
    expect_refused_before_output(kData, refused.settings, refused.message);
  }
}

}  // namespace
