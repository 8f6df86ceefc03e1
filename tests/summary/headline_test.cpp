// SPDX-License-Identifier: GPL-2.0-or-later
// The one-sentence answer at the top of the reports: its rounding and its wording, and
// its place in every report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/reports/headline.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

TEST(Headline, RoundsToSignificantDigitsInPlainDigits) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {1183.4, 3, "1180"},   {262.9, 2, "260"},      {3312, 2, "3300"},     {35412, 2, "35 000"},
      {13.43, 3, "13.4"},    {0.000523, 2, "0.00052"}, {999.7, 3, "1000"},  {-12345, 3, "-12 300"},
      {1234567, 3, "1 230 000"}, {0, 3, "0"},        {9.96, 2, "10"},       {0.0999, 1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(rounded(c.value, c.digits), c.text) << c.value;
}

Summary summary(double median, double low, double high) {
  Summary s;
  s.median = median;
  s.hpd_low = low;
  s.hpd_high = high;
  return s;
}

TEST(Headline, SaysTheTmrcaWithItsIntervalInGenerationsAndYearsAndTheta) {
  Analysis a;
  a.quantities = {Quantity::kTheta, Quantity::kTmrcaGenerations, Quantity::kTmrcaYears};
  a.summaries = {summary(13.43, 10.24, 16.38), summary(1183.2, 262.9, 3312), summary(35412, 7000, 99000)};
  a.options.generation_time = GenerationTime{GenerationTime::Kind::kUniform, 25, 35};
  EXPECT_EQ(headline(a), "TMRCA: 1180 generations (95% HPD 260\u20133300), about 35 000 years with a generation time "
                         "of 25\u201335 years; theta: 13.4 (95% HPD 10.2\u201316.4).");
  a.options.generation_time = GenerationTime{GenerationTime::Kind::kNormal, 30, 3};
  EXPECT_NE(headline(a).find("with a generation time of normal(30, 3) years;"), std::string::npos) << headline(a);
  // Without a generation time: generations and theta only.
  a.options.generation_time.reset();
  a.quantities.pop_back();
  a.summaries.pop_back();
  EXPECT_EQ(headline(a), "TMRCA: 1180 generations (95% HPD 260\u20133300); theta: 13.4 (95% HPD 10.2\u201316.4).");
}

TEST(Headline, ComesFirstInTheTextReportAndThePageAndIsInTheJson) {
  stepco::testing::TempDir dir;
  stepco::testing::write_file(dir.file("run"), stepco::testing::read_file(testing::fixture("four_1")));
  const auto json = testing::run_summary({"--format", "json", "--generation-time", "25-35", "run"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  const std::string h = nlohmann::json::parse(json.out)["headline"];
  EXPECT_EQ(h.rfind("TMRCA: ", 0), 0u) << h;
  EXPECT_NE(h.find(" years with a generation time of 25\u201335 years; theta: "), std::string::npos) << h;
  const auto text = testing::run_summary({"--generation-time", "25-35", "--html", "page.html", "run"}, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  // After the first line (and the data, when known), before every table.
  EXPECT_LT(text.out.find(h), text.out.find("\nChains\n")) << text.out;
  const std::string page = stepco::testing::read_file(dir.file("page.html"));
  const auto at = page.find("<p class=\"headline\">" + h + "</p>");
  EXPECT_NE(at, std::string::npos);
  EXPECT_LT(at, page.find("<h2>"));
}

}  // namespace
}  // namespace stepco::summary
