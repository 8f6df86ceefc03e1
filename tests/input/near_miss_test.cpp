// SPDX-License-Identifier: GPL-2.0-or-later
// Warnings for misspelt keys of the parameter file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input.hpp"

namespace stepco {
namespace {

// The warnings for the near misses of `text`, for a file named p.
std::vector<std::string> warnings(std::string_view text) {
  std::vector<std::string> out;
  for (const NearMiss& miss : near_misses(text, known_keys())) out.push_back(near_miss_warning(miss, "p"));
  return out;
}

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
  const struct {
    const char* a;
    const char* b;
    int distance;
  } cases[] = {
      {"samples", "samples", 0}, {"sample", "samples", 1}, {"smaples", "samples", 1},
      {"sampels", "samples", 1}, {"tuneM", "tuneN", 1},    {"treebtN", "treebetN", 1},
      {"mupiror", "muprior", 1}, {"sead", "seed", 1},      {"Nbetsmp", "Nbetsamp", 1},
      {"badnes", "badness", 1},  {"", "seed", 4},          {"warmups", "warm", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(NearMissWarnings, NameTheLineAndTheLikelyKey) {
  const std::string text =
      "datafile: indat\n"
      "sample: 200\n"         // one letter short
      "muPrior: gamma(4,1600)\n"  // case
      "seed: 3\n"
      "warm up: 10\n"          // "up" is no near miss of anything
      "tunemu : 0.002\n"
      "TREEBETN:4 Nbetsmp: 2\n"  // two on one line
      "note: a remark\n"       // far from every key
      "samples 100\n";         // no colon: not written as a key
  const std::vector<std::string> expected = {
      "warning: line 2 of the parameter file p: \"sample\" is not a key and is ignored; did you mean \"samples\"?",
      "warning: line 3 of the parameter file p: \"muPrior\" is not a key and is ignored; did you mean \"muprior\"?",
      "warning: line 7 of the parameter file p: \"TREEBETN\" is not a key and is ignored; did you mean \"treebetN\"?",
      "warning: line 7 of the parameter file p: \"Nbetsmp\" is not a key and is ignored; did you mean \"Nbetsamp\"?",
  };
  EXPECT_EQ(warnings(text), expected);
}

TEST(NearMissWarnings, ShortWordsAndFarWordsAreLeftAlone) {
  // Short words get one edit at most: "see" is near "seed", "mu" and "N" near nothing.
  EXPECT_EQ(warnings("mu: 1\nN: 2\nsee: 3\nburnin: 4\ndata: x\n"),
            (std::vector<std::string>{
                "warning: line 3 of the parameter file p: \"see\" is not a key and is ignored; did you mean \"seed\"?"}));
  // Words inside others (a file name, a path with a colon) do not start a key.
  EXPECT_TRUE(warnings("datafile: x/sampels:\n").empty());
  EXPECT_TRUE(warnings("").empty());
}

}  // namespace
}  // namespace stepco
