// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

using testing::messages_of;
using testing::fatal_message;

// Every setting but the data file and the priors.
const std::string kSettings =
    "samples: 1\nwarmup: 2\nNbetsamp: 3\ntreebetN: 4\nseed: 5\ntuneN: 6\ntunemu: 7\n"
    "badness: 8\npicgap: 9\n";

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_file(data_, "1 2\n3 4\n5 6\n"); }

  // The parameter text with a datafile line naming the test's data file in front.
  std::string with_data(const std::string& body) const { return "datafile: " + data_ + "\n" + body; }

  RunParams parse(const std::string& text, std::string* out = nullptr) const {
    RunParams params;
    const std::string printed = messages_of([&](MessageSink& messages) { params = parse_params(text, "param", messages); });
    if (out != nullptr) *out = printed;
    return params;
  }

  testing::TempDir dir_;
  std::string data_ = dir_.file("indat");
};

// Runs in a folder for the length of a test (the default data file is looked up there).
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::filesystem::path& to) : from_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~ScopedChdir() { std::filesystem::current_path(from_); }

 private:
  std::filesystem::path from_;
};

TEST_F(ParamsTest, AFileWithoutKeysGivesEveryDefaultWithItsMessage) {
  ScopedChdir here(dir_.path());
  std::string out;
  const RunParams p = parse("nothing to see here\n", &out);
  EXPECT_EQ(out,
            "unable to find filename: using default indat"
            "reps not found in parameter file param, using 1000\n"
            "warmup not found in parameter file param, using 1000\n"
            "Nbetsamp not found in parameter file param, using 10\n"
            "treebetN not found in parameter file param, using 10\n"
            "seed not found in parameter file param, using 1\n"
            "tuneN not found in parameter file param, using 2000\n"
            "tunemu not found in parameter file param, using 0.001\n"
            "badness not found in parameter file param, using 0.01\n"
            "no picgap in file, using default of 500"
            "using default (non-informative) prior for mu"
            "using default (non-informative) prior for N");
  EXPECT_EQ(p.datafile, "indat");
  EXPECT_EQ(p.nhap, 3);
  EXPECT_EQ(p.nloci, 2);
  EXPECT_EQ(p.data[3][2], 6);
  EXPECT_EQ(p.samples, 1000);
  EXPECT_EQ(p.warmup, 1000);
  EXPECT_EQ(p.Nbetsamp, 10);
  EXPECT_EQ(p.treebetN, 10);
  EXPECT_EQ(p.seed, 1);
  EXPECT_EQ(p.picgap, 500);
  EXPECT_EQ(p.tuneN, 2000.0);
  EXPECT_EQ(p.tunemu, 0.001);  // the double constant, not the single-precision value
  EXPECT_EQ(p.badness, 0.01);
  EXPECT_EQ(p.muprior.type, kUniform);
  EXPECT_EQ(p.Nprior.type, kUniform);
}

TEST_F(ParamsTest, ReadsEverySettingWithoutMessages) {
  std::string out;
  const RunParams p = parse(with_data(kSettings + "muprior: uniform\nNprior: uniform\n"), &out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.datafile, data_);
  EXPECT_EQ(p.samples, 1);
  EXPECT_EQ(p.warmup, 2);
  EXPECT_EQ(p.Nbetsamp, 3);
  EXPECT_EQ(p.treebetN, 4);
  EXPECT_EQ(p.seed, 5);
  EXPECT_EQ(p.tuneN, 6.0);
  EXPECT_EQ(p.tunemu, 7.0);
  EXPECT_EQ(p.badness, 8.0);
  EXPECT_EQ(p.picgap, 9);
}

// The mixing keys print nothing when absent (so older files run as before) and are read
// silently when given; the tree-scale step defaults to 3 / sqrt(haplotypes).
TEST_F(ParamsTest, MixingKeys) {
  const std::string quiet = kSettings + "muprior: uniform\nNprior: uniform\n";
  std::string out;
  RunParams p = parse(with_data(quiet), &out);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(p.mixing_keys);
  EXPECT_EQ(p.rescale, 0);
  EXPECT_EQ(p.adapt, 0);
  EXPECT_DOUBLE_EQ(tree_scale_step(p), 3.0 / std::sqrt(3.0));
  EXPECT_EQ(p.tuneridge, 1.0);

  EXPECT_EQ(p.jointnode, 0);

  p = parse(with_data(quiet + "rescale: 1\nadapt: 1\njointnode: 1\ntunescale: 0.25\ntuneridge: 2\n"), &out);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(p.mixing_keys);
  EXPECT_EQ(p.rescale, 1);
  EXPECT_EQ(p.adapt, 1);
  EXPECT_EQ(p.jointnode, 1);
  EXPECT_EQ(p.tunescale, 0.25);
  EXPECT_EQ(p.tuneridge, 2.0);

  p = parse(with_data(quiet + "adapt: 0\n"), &out);
  EXPECT_TRUE(p.mixing_keys);  // given, though off: echoed
  EXPECT_EQ(p.adapt, 0);
}

TEST_F(ParamsTest, DataMessagesComeBeforeThoseOfLaterKeys) {
  testing::write_file(data_, "1 2 3\n4 5\n");
  std::string out;
  parse(with_data("samples: 1\nwarmup: 2\nNbetsamp: 3\ntreebetN: 4\nseed: 5\ntuneN: 6\ntunemu: 7\n"), &out);
  EXPECT_EQ(out,
            "WARNING the file does not *fill* out the matrix\n"
            "badness not found in parameter file param, using 0.01\n"
            "no picgap in file, using default of 500"
            "using default (non-informative) prior for mu"
            "using default (non-informative) prior for N");
}

// The text alone: the data file is neither opened nor needed, the settings and their
// messages are those of a whole read without the data's.
TEST_F(ParamsTest, SettingsAloneLeaveTheDataFileUnread) {
  const std::string text = "datafile: " + dir_.file("absent") + "\nsamples: 1\nwarmup: 2\nNprior: gamma(2,3)\n";
  CollectedMessages messages;
  const RunParams p = parse_settings(text, "param", messages);
  EXPECT_EQ(p.datafile, dir_.file("absent"));
  EXPECT_EQ(p.nhap, 0);
  EXPECT_EQ(p.samples, 1);
  EXPECT_EQ(p.Nprior.type, kGamma);
  EXPECT_EQ(messages.out_text.substr(0, 45), "Nbetsamp not found in parameter file param, u");

  // Loading the data afterwards gives what the whole read gives.
  RunParams loaded = parse_settings(with_data("samples: 1\n"), "param", messages);
  load_data(loaded, messages);
  const RunParams whole = parse(with_data("samples: 1\n"));
  EXPECT_EQ(loaded.nhap, whole.nhap);
  EXPECT_EQ(loaded.nloci, whole.nloci);
  EXPECT_EQ(loaded.data[3][2], whole.data[3][2]);

  // In a whole read the data file's error wins over a later setting's; the text alone
  // reports the setting's.
  const std::string both_bad = "datafile: " + dir_.file("absent") + "\nseed: x\n";
  EXPECT_EQ(fatal_message([&](MessageSink& m) { parse_params(both_bad, "param", m); }).substr(0, 24),
            "error opening input file");
  EXPECT_EQ(fatal_message([&](MessageSink& m) { parse_settings(both_bad, "param", m); }).substr(0, 5), "seed:");
}

// Near misses of keys and keys set twice are warnings for standard error, sent before
// any other message; a near miss whose key the file does not set stops the run, which
// would otherwise go on with the default (an improper prior for a misspelt muprior).
TEST_F(ParamsTest, WarningsGoToTheErrorStream) {
  const struct {
    std::string body;
    std::string err;
    std::string out_start;
    int samples, seed;  // the first settings are used
  } cases[] = {
      {"samples: 3\nsampels: 4\n",
       "warning: line 3 of the parameter file param: \"sampels\" is not a key and is ignored; did you mean "
       "\"samples\"?\n",
       "warmup not found", 3, 1},
      {"samples: 20\nwarmup: 5\nsamples: 40\nsamples:50",
       "warning: line 4 of the parameter file param: \"samples\" was already set on line 2; this setting is ignored\n"
       "warning: line 5 of the parameter file param: \"samples\" was already set on line 2; this setting is ignored\n",
       "Nbetsamp not found", 20, 1},
      // The near miss first, then the repeated key; a key without its colon sets nothing.
      {"muprior: uniform\nmuPrior: gamma(4,1600)\nseed: 7\nseed: 2\nseed 3\n",
       "warning: line 3 of the parameter file param: \"muPrior\" is not a key and is ignored; did you mean "
       "\"muprior\"?\n"
       "warning: line 5 of the parameter file param: \"seed\" was already set on line 4; this setting is ignored\n",
       "reps not found", 1000, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CollectedMessages messages;
    ::testing::internal::CaptureStderr();
    const RunParams p = parse_params(with_data(c.body), "param", messages);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(messages.err_text, c.err);
    EXPECT_EQ(messages.out_text.substr(0, c.out_start.size()), c.out_start);
    EXPECT_EQ(p.samples, c.samples);
    EXPECT_EQ(p.seed, c.seed);
    EXPECT_EQ(p.muprior.type, kUniform);
  }
}

TEST_F(ParamsTest, ANearMissOfAKeyTheFileLeavesUnsetStopsTheRun) {
  const struct {
    std::string body;
    std::string message;
  } cases[] = {
      {"samples: 3\nmuPrior: gamma(4,1600)\n",
       "line 3 of the parameter file param: \"muPrior\" is not a key; did you mean \"muprior\"? The file does not "
       "set muprior, so the run would go on with its default"},
      // The first such near miss is reported; one whose key is set still only warns.
      {"sampels: 3\nsample: 4\nwarmup: 1\nwramup: 2\n", "line 2 of the parameter file param: \"sampels\""},
      {"rescal: 1\n", "line 2 of the parameter file param: \"rescal\" is not a key; did you mean \"rescale\"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    CollectedMessages messages;
    std::string got;
    try {
      parse_settings(with_data(c.body), "param", messages);
    } catch (const FatalError& e) {
      got = e.what();
    }
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << got;
    EXPECT_EQ(messages.out_text, "");  // before every other message
  }
}

// A table of haplotypes given as the parameter file is named as such, with the way to a
// parameter file; text that sets a key is a parameter file, commas or not.
TEST_F(ParamsTest, ATableInPlaceOfTheParameterFileIsRecognised) {
  for (const std::string table : {"id,DYS19,DYS389I\nA1,14,13\nA2,15,13\n", "DYS19\tDYS390\n14\t23\n",
                                  "\nDYS19;DYS390;DYS391\r\n14;23;10\r\n"}) {
    SCOPED_TRACE(table);
    const std::string got = fatal_message([&](MessageSink& m) { parse_settings(table, "TABLE.csv", m); });
    EXPECT_EQ(got,
              "the parameter file TABLE.csv looks like a table of haplotypes, not a parameter file ('datafile: "
              "haps.txt', 'samples: 2000', ...).\nMake a data file and a parameter file from the table with\n  "
              "stepco-convert TABLE.csv haps.txt --params run.param\nand run stepco run.param OUTFILE");
  }
  EXPECT_FALSE(looks_like_table("a,b,c\n"));
  EXPECT_FALSE(looks_like_table("a,b,c\n1,2\n"));
  EXPECT_FALSE(looks_like_table("nothing to see here\nat all\n"));
  // A comma on each line, but the text sets keys.
  std::string out;
  parse(with_data("muprior: gamma(4, 1600)\nNprior: gamma(2, 3)\n"), &out);
  EXPECT_EQ(out.substr(0, 4), "reps");
}

TEST_F(ParamsTest, IntegerValueForms) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"samples:10", 10},
      {"samples : 10", 10},
      {"samples\n:\n10\n", 10},
      {"samples: +10\r\n", 10},
      {"samples: 2147483647", 2147483647},
      {"samples: 0007", 7},
      // Only whole tokens count as keys; the first one followed by a colon wins.
      {"ssamples: 3\nsamples: 4", 4},
      {"mysamples: 3\nsamples: 4", 4},
      {"samples_total: 3\nsamples: 4", 4},
      {"the samples below\nsamples: 4", 4},
      {"samples: 4\nsamples: 5", 4},
      {"x:samples: 3 samples: 4", 4},
  };
  for (const auto& [body, value] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(parse(with_data(body)).samples, value);
  }
  // Signs, on a key where a negative value means something.
  EXPECT_EQ(parse(with_data("seed:\t-5")).seed, -5);
  EXPECT_EQ(parse(with_data("seed: -2147483648")).seed, -2147483647 - 1);
  EXPECT_EQ(parse(with_data("samples: 0\nwarmup: 0\ntreebetN: 0")).treebetN, 0);
}

TEST_F(ParamsTest, AKeyInsideADataFileNameIsNotTaken) {
  testing::write_file(dir_.file("seedlings.txt"), "1 2\n3 4\n");
  const RunParams p = parse("datafile: " + dir_.file("seedlings.txt") + "\nseed: 3\n");
  EXPECT_EQ(p.seed, 3);
  EXPECT_EQ(p.nhap, 2);
}

TEST_F(ParamsTest, RealsPassThroughSinglePrecision) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"tunemu: 0.001", 0.0010000000474974513},
      {"tunemu: 1e3", 1000.0},
      {"tunemu: .5", 0.5},
      {"tunemu: 5.", 5.0},
      {"tunemu: -2.5E-1", -0.25},
      {"tunemu: 16777217", 16777216.0},
      // Just above the midpoint of 1 and the next float: rounding through double first
      // would land on the midpoint and round to even (1).
      {"tunemu: 1.00000005960464477539062500000001", 1.0000001192092896},
      {"tunemu:\n2", 2.0},
  };
  for (const auto& [body, value] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(parse(with_data(body)).tunemu, value);
  }
}

TEST_F(ParamsTest, DataFileNames) {
  const std::string name = dir_.file(std::string(60, 'n'));  // no length limit
  testing::write_file(name, "1\n2\n");
  testing::write_file(dir_.file("d"), "1\n2\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"datafile: " + name + "\n", name},
      {"datafile:" + name, name},  // runs to the end of the file
      {"datafile\n:\n\t" + dir_.file("d") + "(1).txt\n", dir_.file("d")},
      {"a datafile here\ndatafile: " + dir_.file("d"), dir_.file("d")},
  };
  for (const auto& [text, file] : cases) {
    SCOPED_TRACE(text);
    const RunParams p = parse(text);
    EXPECT_EQ(p.datafile, file);
    EXPECT_EQ(p.nhap, 2);
  }
}

struct PriorCase {
  std::string body;
  int type;
  double p1;
  double p2;
  std::string out;
};

TEST_F(ParamsTest, Priors) {
  const std::vector<PriorCase> cases = {
      {"muprior: gamma (1.5, 0.002)", kGamma, 1.5, static_cast<double>(0.002f), ""},
      {"muprior: gamma\n(2,\n0.5\n)", kGamma, 2.0, 0.5, ""},
      {"muprior: lognormal(-1,0.25)", kLognormal, -1.0, 0.25, ""},
      {"muprior: uniform", kUniform, 0.0, 0.0, ""},
      {"muprior: uniform(0,10)", kUniform, 0.0, 10.0, ""},
      {"muprior: uniform(1)", kUniform, 1.0, 0.0, ""},
      {"muprior:uniform", kUniform, 0.0, 0.0, ""},
      {"muprior: gamma(1,2,3)", kGamma, 1.0, 2.0, "only two parameters so far"},
      {"muprior: gamma(1,2", kGamma, 1.0, 2.0, "only two parameters so far"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string out;
    const RunParams p = parse(with_data(kSettings + "Nprior: uniform\n" + c.body), &out);
    EXPECT_EQ(p.muprior.type, c.type);
    EXPECT_EQ(p.muprior.p1, c.p1);
    EXPECT_EQ(p.muprior.p2, c.p2);
    EXPECT_EQ(out, c.out);
  }
  const RunParams p = parse(with_data("muprior: uniform Nprior: gamma(3,4)"));
  EXPECT_EQ(p.Nprior.type, kGamma);
  EXPECT_EQ(p.Nprior.p1, 3.0);
  EXPECT_EQ(p.Nprior.p2, 4.0);
}

// missing: 1 is read with the data file's name wherever it stands, so the data's "?"
// are read as missing alleles; it is silent when not given.
TEST_F(ParamsTest, MissingKeyIsReadBeforeTheData) {
  testing::write_file(data_, "1 ?\n? 4\n5 6\n");
  std::string out;
  const RunParams p = parse(with_data(kSettings + "missing: 1\n"), &out);
  EXPECT_EQ(p.missing, 1);
  EXPECT_EQ(p.data[1][2], kSummedOutAllele);
  EXPECT_EQ(p.data[2][1], kSummedOutAllele);
  EXPECT_EQ(p.data[3][2], 6);
  ASSERT_GE(p.given_keys.size(), 2u);
  EXPECT_EQ(p.given_keys[1], "missing");  // in the order of the settings table
  EXPECT_EQ(out.find("missing"), std::string::npos);
  EXPECT_EQ(fatal_message([&](MessageSink& m) { parse_params(with_data("missing: 2\n"), "param", m); }),
            "missing: expected 0 (off) or 1 (on), found 2");
  const std::string without = fatal_message([&](MessageSink& m) { parse_params(with_data(kSettings), "param", m); });
  EXPECT_NE(without.find("line 1, column 3: the character '?'"), std::string::npos) << without;
  EXPECT_NE(without.find("needs 'missing: 1' in the parameter file"), std::string::npos) << without;
}

TEST_F(ParamsTest, BadSettingsEndTheRunWithAClearMessage) {
  testing::write_file(dir_.file("one"), "1 2 3\n");
  testing::write_file(dir_.file("empty"), "");
  const std::string known = "; known priors are uniform, gamma(shape,rate) and lognormal(mean,sd)";
  // Whole parameter texts; "@" stands for a datafile line naming the test's data file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@samples = 10", "error integer should be preceded by a colon"},
      {"@samples 10\n", "error integer should be preceded by a colon"},
      {"@samples", "error integer should be preceded by a colon"},
      {"@picgap 5", "error integer should be preceded by a colon"},
      {"@tuneN 5", "should be a colon before value "},
      {"datafile mydata", "error reading datafile name"},
      {"datafile:", "error reading datafile name"},
      {"datafile: \n", "error reading datafile name"},
      {"datafile: (1)", "error reading datafile name"},
      {std::string("datafile: ") + data_ + std::string("\0x", 2), "error reading datafile name"},
      {"@muprior gamma(1,2)", "we need a prior type"},
      {"@Nprior", "we need a prior type"},
      {"@samples: many", "samples: expected a whole number after the colon, found \"many\""},
      {"@seed: 1.5", "seed: expected a whole number after the colon, found \"1.5\""},
      {"@samples: 1e5", "samples: expected a whole number after the colon, found \"1e5\""},
      {"@warmup: -", "warmup: expected a whole number after the colon, found \"-\""},
      {"@treebetN:", "treebetN: expected a whole number after the colon, found the end of the file"},
      {"@picgap: 10;", "picgap: expected a whole number after the colon, found \"10;\""},
      {"@samples: 99999999999", "samples: the value \"99999999999\" does not fit in an int"},
      {"@seed: 2147483648", "seed: the value \"2147483648\" does not fit in an int"},
      {"@seed: -2147483649", "seed: the value \"-2147483649\" does not fit in an int"},
      {"@tunemu: abc", "tunemu: expected a number, found \"abc\""},
      {"@tuneN: inf", "tuneN: expected a number, found \"inf\""},
      {"@tuneN: nan", "tuneN: expected a number, found \"nan\""},
      {"@badness: 0.5x", "badness: expected a number, found \"0.5x\""},
      {"@badness: .", "badness: expected a number, found \".\""},
      {"@tuneN: 1e39", "tuneN: the value \"1e39\" is not finite in single precision"},
      {"@muprior: exponential(3)", "muprior: unknown prior \"exponential\"" + known},
      {"@Nprior: Gamma(1,2)", "Nprior: unknown prior \"Gamma\"" + known},
      {"@muprior: (1,2)", "muprior: unknown prior \"\"" + known},
      {"@muprior: gamma", "muprior: gamma needs two numbers, as in gamma(shape,rate)"},
      {"@muprior: gamma(2)", "muprior: gamma needs two numbers, as in gamma(shape,rate)"},
      {"@Nprior: gamma(0,1)", "Nprior: gamma(0,1) needs a shape and a rate greater than 0"},
      {"@Nprior: gamma(1,-1)", "Nprior: gamma(1,-1) needs a shape and a rate greater than 0"},
      {"@muprior: lognormal(1)", "muprior: lognormal needs two numbers, as in lognormal(mean,sd)"},
      {"@muprior: lognormal(1,0)", "muprior: lognormal(1,0) needs an sd greater than 0"},
      {"@muprior: gamma(a,1)", "muprior: expected a number, found \"a,1)\""},
      {"@muprior: uniform(1e39)", "muprior: the value \"1e39\" is not finite in single precision"},
      {"@rescale: 2", "rescale: expected 0 (off) or 1 (on), found 2"},
      {"@adapt: -1", "adapt: expected 0 (off) or 1 (on), found -1"},
      {"@jointnode: 3", "jointnode: expected 0 (off) or 1 (on), found 3"},
      {"@tunescale: 0", "tunescale: the step must be greater than 0"},
      {"@tuneridge: -0.5", "tuneridge: the step must be greater than 0"},
      {"datafile: " + dir_.file("missing"), "error opening input file\n" + dir_.file("missing") +
                                                ": No such file or directory"},
      // Counts that make no run.
      {"@samples: -1", "samples: the value -1 is not allowed; it must be at least 0"},
      {"@warmup: -2147483648", "warmup: the value -2147483648 is not allowed; it must be at least 0"},
      {"@Nbetsamp: 0", "Nbetsamp: the value 0 is not allowed; it must be at least 1"},
      {"@Nbetsamp: -4", "Nbetsamp: the value -4 is not allowed; it must be at least 1"},
      {"@treebetN: -1", "treebetN: the value -1 is not allowed; it must be at least 0"},
      {"datafile: " + dir_.file("one"), "the data file " + dir_.file("one") +
                                            " holds only 1 haplotype; at least two are needed"},
      {"datafile: " + dir_.file("empty"), "the first line of the data file " + dir_.file("empty") +
                                              " holds no integer"},
  };
  for (const auto& [body, message] : cases) {
    const std::string text = body.starts_with("@") ? with_data(body.substr(1)) : body;
    SCOPED_TRACE(text);
    const std::string got = fatal_message([&](MessageSink& messages) { parse_params(text, "param", messages); });
    EXPECT_EQ(got.substr(0, message.size()), message) << got;
  }
}

TEST(ReadParams, AParameterFileThatCannotBeReadIsFatal) {
  testing::TempDir dir;
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { read_params(dir.file("nope"), messages); }),
            "unable to open input file\n" + dir.file("nope") + ": No such file or directory");
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { read_params("/dev/zero", messages); }),
            "the parameter file /dev/zero is not a regular file");
  EXPECT_EQ(fatal_message([&](MessageSink& messages) { read_params(dir.path().string(), messages); }),
            "the parameter file " + dir.path().string() + " is not a regular file");
}

}  // namespace
}  // namespace stepco
