// SPDX-License-Identifier: GPL-2.0-or-later
// Sample-file texts that the fuzz harness fuzz/fuzz_sample.cpp found misread, with what
// must come of them: a SummaryError holding the fragment (stepco-summary then ends with
// status 1).
#include <gtest/gtest.h>

#include <string>

#include "summary/runs/sample_file.hpp"
#include "summary/common/summary_error.hpp"

namespace stepco::summary {
namespace {

TEST(SampleFuzzRegressions, FoundInputsAreRefused) {
  struct Case {
    const char* about;
    std::string text;
    std::string fragment;
  };
  const Case cases[] = {
      // The '+' that from_chars does not take was stripped, leaving "-6" to be read.
      {"plus then minus", "1 2 3 4 5 +-6\n", "run:1: '+-6' is not a number"},
      {"plus then minus before a point", "1 2 3 4 5 6\n+-.0230592 2 3 4 5 6\n", "run:2: '+-.0230592' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.about);
    try {
      parse_sample_text("run", c.text);
      ADD_FAILURE() << "accepted";
    } catch (const SummaryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace stepco::summary
