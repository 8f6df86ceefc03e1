// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.hpp"
#include "support/support.hpp"

namespace stepco {
namespace {

// What f writes to a fresh file through an OutFile.
template <class F>
std::string written(F&& f) {
  testing::TempDir dir;
  {
    OutFile out(dir.file("echo"), "w", "cannot open");
    f(out);
    out.close();
  }
  return testing::read_file(dir.file("echo"));
}

RunParams default_params() {
  RunParams p;
  p.nloci = 5;
  p.nhap = 20;
  return p;
}

TEST(PrintSettings, DefaultSettings) {
  const RunParams p = default_params();
  EXPECT_EQ(written([&](OutFile& out) { print_settings(p, out); }),
            "\nTree Details\n============\n"
            "5 microsatellite loci sampled from 20 haplotypes,\n"
            "read from datafile: indat\n"
            "\nAnalysis Details\n================\n"
            "badness: 0.01\nseed: 1\nsamples: 1000\n"
            "warmup: 1000 \nNbetsamp: 10 \ntreebetN: 10 \ntunemu: 0.001 \ntuneN: 2000 \n"
            "picgap: 500\n"
            "\nPriors\n------\nmuprior: uniform\nNprior: uniform\n\n");
}

TEST(PrintSettings, ShowsEveryFieldInItsPlace) {
  RunParams p = default_params();
  p.datafile = "some/long/folder/name/for/the/data/file/holding/haplotypes.txt";
  p.badness = 0.5;
  p.seed = -3;
  p.samples = 7;
  p.warmup = 0;
  p.Nbetsamp = 2;
  p.treebetN = 3;
  p.tunemu = static_cast<double>(0.001f);  // single precision from the file still shows as 0.001
  p.tuneN = 1500;
  p.picgap = 1;
  p.muprior = {kGamma, 2, 1000};
  p.Nprior = {kLognormal, -1, static_cast<double>(0.0004f)};
  EXPECT_EQ(written([&](OutFile& out) { print_settings(p, out); }),
            "\nTree Details\n============\n"
            "5 microsatellite loci sampled from 20 haplotypes,\n"
            "read from datafile: some/long/folder/name/for/the/data/file/holding/haplotypes.txt\n"
            "\nAnalysis Details\n================\n"
            "badness: 0.5\nseed: -3\nsamples: 7\n"
            "warmup: 0 \nNbetsamp: 2 \ntreebetN: 3 \ntunemu: 0.001 \ntuneN: 1500 \n"
            "picgap: 1\n"
            "\nPriors\n------\nmuprior: gamma(2,1000)\nNprior: lognormal(-1,0.0004)\n\n");
}

TEST(PrintSettings, MixingKeysAreEchoedOnlyWhenGiven) {
  RunParams p = default_params();
  p.rescale = 1;
  p.adapt = 1;
  p.tunescale = 0.5;
  p.tuneridge = 2;
  const std::string absent = written([&](OutFile& out) { print_settings(p, out); });
  EXPECT_EQ(absent.find("rescale"), std::string::npos) << absent;
  p.mixing_keys = true;
  EXPECT_NE(written([&](OutFile& out) { print_settings(p, out); })
                .find("picgap: 500\nrescale: 1\nadapt: 1\ntunescale: 0.5\ntuneridge: 2\n\nPriors"),
            std::string::npos);
  p.jointnode = 1;
  EXPECT_NE(written([&](OutFile& out) { print_settings(p, out); }).find("adapt: 1\njointnode: 1\ntunescale: 0.5\n"),
            std::string::npos);
}

// Every line a run can echo, in its place: the newer settings after picgap, the mixing
// keys only when one was given, jointnode, treegap and checkpoint only when not 0, the
// tree-scale step's default from the number of haplotypes.
TEST(PrintSettings, EveryOptionalLineInItsPlace) {
  RunParams p = default_params();
  p.treegap = 7;
  p.checkpoint = 50;
  p.mixing_keys = true;
  p.adapt = 1;
  p.jointnode = 1;
  p.nhap = 36;
  EXPECT_EQ(written([&](OutFile& out) { print_settings(p, out); }),
            "\nTree Details\n============\n"
            "5 microsatellite loci sampled from 36 haplotypes,\n"
            "read from datafile: indat\n"
            "\nAnalysis Details\n================\n"
            "badness: 0.01\nseed: 1\nsamples: 1000\n"
            "warmup: 1000 \nNbetsamp: 10 \ntreebetN: 10 \ntunemu: 0.001 \ntuneN: 2000 \n"
            "picgap: 500\ntreegap: 7\nrescale: 0\nadapt: 1\njointnode: 1\ntunescale: 0.5\ntuneridge: 1\n"
            "checkpoint: 50\n"
            "\nPriors\n------\nmuprior: uniform\nNprior: uniform\n\n");
  p.jointnode = 0;
  p.mixing_keys = false;
  EXPECT_NE(written([&](OutFile& out) { print_settings(p, out); }).find("picgap: 500\ntreegap: 7\ncheckpoint: 50\n\n"),
            std::string::npos);
}

TEST(PrintSettings, MissingIsEchoedOnlyWhenGiven) {
  RunParams p = default_params();
  const std::string plain = written([&](OutFile& out) { print_settings(p, out); });
  EXPECT_EQ(plain.find("missing"), std::string::npos);
  p.missing = 1;
  p.given_keys = {"missing"};
  const std::string echoed = written([&](OutFile& out) { print_settings(p, out); });
  EXPECT_NE(echoed.find("picgap: 500\nmissing: 1\n\nPriors"), std::string::npos) << echoed;
}

TEST(PrintPrior, TextFormOfEachType) {
  const std::vector<std::pair<Prior, std::string>> cases = {
      {{kUniform, 0, 10}, "uniform\n"},
      {{kGamma, 2, 0.5}, "gamma(2,0.5)\n"},
      {{kLognormal, 1e-7, 123456789}, "lognormal(1e-07,1.23457e+08)\n"},
      {{kNormal, -1.5, 2}, "normal(-1.5,2)\n"},
      {{kDirichlet, 3, 0.5}, "dirichlet (0.5,0.5,0.5)\n"},
      {{kDirichlet, 2.9, 0.25}, "dirichlet (0.25,0.25)\n"},
      {{kDirichlet, 1, 4}, "dirichlet (4)\n"},
      {{kDirichlet, 0, 4}, "dirichlet (4)\n"},
      {{kDirichlet, -5, 4}, "dirichlet (4)\n"},
  };
  for (const auto& [prior, text] : cases) {
    const Prior shown = prior;  // clang before 16 cannot capture a structured binding
    EXPECT_EQ(written([&](OutFile& out) { print_prior(shown, out); }), text);
  }
}

TEST(PrintPrior, AnUndefinedTypeEndsTheRunAfterItsMessage) {
  RunParams p = default_params();
  p.muprior.type = 7;
  int status = 0;
  const std::string text = written([&](OutFile& out) {
    try {
      print_settings(p, out);
    } catch (const ExitRequest& e) {
      status = e.status;
    }
  });
  EXPECT_EQ(status, 1);
  const std::string tail = "\nPriors\n------\nmuprior: prior 7 not defined yet";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);  // the Nprior line never comes
}

}  // namespace
}  // namespace stepco
