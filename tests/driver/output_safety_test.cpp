// SPDX-License-Identifier: GPL-2.0-or-later
// Runs that must not lose or damage files: outputs that would replace inputs, two runs on
// one output base, open failures, a full disk.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::run_stepco_binary;
using stepco::testing::TempDir;
using stepco::testing::write_file;

namespace {

const char* kData = "10 22 10\n9 25 12\n7 27 10\n9 25 11\n";
const std::string kParam = "datafile: data\nsamples: 4\nwarmup: 1\nNbetsamp: 1\ntreebetN: 1\npicgap: 2\n";

TEST(OutputSafety, OutputsThatWouldReplaceAnInputAreRefused) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    void (*prepare)(const TempDir&);
    std::string message;
  };
  const Case cases[] = {
      {"base is the parameter file", {"param", "param"}, nullptr,
       "the output file param would replace the parameter file param"},
      {"base is the data file", {"param", "data"}, nullptr, "the output file data would replace the data file data"},
      {"base is the parameter file by another path", {"param", "./param"}, nullptr,
       "the output file ./param would replace the parameter file param"},
      {"settings file is a symbolic link to the data",
       {"param", "out"},
       [](const TempDir& d) { fs::create_symlink("data", d.path() / "out.par"); },
       "the output file out.par would replace the data file data"},
      {"final genealogy is a hard link to the parameter file",
       {"param", "out"},
       [](const TempDir& d) { fs::create_hard_link(d.path() / "param", d.path() / "out.end"); },
       "the output file out.end would replace the parameter file param"},
      {"a snapshot is a hard link to the data",
       {"param", "out"},
       [](const TempDir& d) { fs::create_hard_link(d.path() / "data", d.path() / "out.2"); },
       "the output file out.2 would replace the data file data"},
      {"the sample file is a link to the data in another folder",
       {"param", "sub/run"},
       [](const TempDir& d) {
         fs::create_directory(d.path() / "sub");
         fs::create_symlink("../data", d.path() / "sub/run");
       },
       "the output file sub/run would replace the data file data"},
      // The run's own files are kept apart too: a link would make the samples and the
      // settings echo one file.
      {"the settings file is a link to the sample file",
       {"param", "out"},
       [](const TempDir& d) {
         write_file(d.file("out"), "");
         fs::create_symlink("out", d.path() / "out.par");
       },
       "the output file out.par is the same file as the output file out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("data"), kData);
    write_file(dir.file("param"), kParam);
    if (c.prepare != nullptr) c.prepare(dir);
    const auto r = run_stepco_binary(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ(kData, read_file(dir.file("data")));
    EXPECT_EQ(kParam, read_file(dir.file("param")));
  }
}

TEST(OutputSafety, FilesThatOnlyLookLikeOutputsAreLeftToTheRun) {
  // out.3 is a link to the data, but 4 samples with picgap 2 write only out.1 and out.2.
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), kParam);
  fs::create_hard_link(dir.path() / "data", dir.path() / "out.3");
  const auto r = run_stepco_binary({"param", "out"}, dir.path());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kData, read_file(dir.file("data")));
}

TEST(OutputSafety, ASecondRunOnTheSameBaseIsRefusedWhileTheFirstHoldsIt) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), kParam);
  write_file(dir.file("out.par"), "the first run's settings\n");
  // The lock of a run in progress, held here as a run would hold it.
  const int fd = open(dir.file("out.par").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  const auto refused = run_stepco_binary({"param", "out"}, dir.path());
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("another run is writing to the output base out")) << refused.err;
  EXPECT_EQ("the first run's settings\n", read_file(dir.file("out.par")));
  EXPECT_FALSE(fs::exists(dir.file("out")));
  close(fd);  // the first run ends: the lock goes with it
  const auto after = run_stepco_binary({"param", "out"}, dir.path());
  EXPECT_EQ(0, after.status) << after.err;
}

TEST(OutputSafety, OpenFailuresNameTheFileAndTheReason) {
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), kParam);
  fs::create_directory(dir.path() / "folder");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"nothere", "out"}, "unable to open input file\nnothere: No such file or directory\n"},
      {{"param", "no/such/out"}, "error opening parfile\nno/such/out.par: No such file or directory\n"},
      {{"param", "folder"}, "error opening outfile\nfolder: Is a directory\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_stepco_binary(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("error in stepco\n" + c.message + "returning\n", r.err);
  }
  write_file(dir.file("param2"), "datafile: nodata\n" + kParam.substr(kParam.find('\n') + 1));
  const auto r = run_stepco_binary({"param2", "out"}, dir.path());
  EXPECT_EQ("error in stepco\nerror opening input file\nnodata: No such file or directory\nreturning\n", r.err);
}

TEST(OutputSafety, AFullDiskStopsTheRunAtTheSampleWhereItHappens) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  write_file(dir.file("data"), kData);
  write_file(dir.file("param"), "datafile: data\nsamples: 3000\nwarmup: 0\nNbetsamp: 1\ntreebetN: 1\npicgap: 0\n");
  fs::create_symlink("/dev/full", dir.path() / "out");
  const auto r = run_stepco_binary({"param", "out"}, dir.path());
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("error writing file out: No space left on device")) << r.err;
  // The first sample's write fails: not one progress dot follows.
  EXPECT_TRUE(r.out.ends_with("Getting Samples")) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
}

TEST(OutputSafety, StartsThatCannotRunEndBeforeAnySampleLine) {
  const struct {
    std::string data;
    std::string extra;
    std::string message;
  } cases[] = {
      {"0\n100000\n", "", "largest repeat difference between two haplotypes is 100000 (locus 1)"},
      {kData, "badness: 1e6\n", "badness (1e+06) is too large for this data"},
      {kData, "badness: 1e9\n", "badness (1e+09) is too large for this data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + c.extra);
    TempDir dir;
    write_file(dir.file("data"), c.data);
    write_file(dir.file("param"), c.extra + kParam);
    const auto r = run_stepco_binary({"param", "out"}, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")));
  }
}

}  // namespace
