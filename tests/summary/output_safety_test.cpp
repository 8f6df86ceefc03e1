// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary and the files around it: never over an input, never a truncated page or
// log, burn-ins that cannot wrap, run names that are not UTF-8.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/common/output_files.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SummaryOutputSafety, AnOutputOverAnInputIsRefused) {
  const struct {
    std::vector<std::string> args;
    std::string victim;
  } cases[] = {
      {{"--html", "run", "run"}, "run"},
      {{"--html", "run.par", "run"}, "run.par"},
      {{"--html", "link", "run"}, "run"},               // a symbolic link to the sample file
      {{"--html", "page", "other", "run"}, "run"},      // a hard link to a second run's file
      {{"--tracer", "run", "run.log"}, "run.log"},      // run's Tracer log is the second run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    const std::string chain = read_file(testing::fixture("four_1"));
    write_file(dir.file("run"), chain);
    write_file(dir.file("run.log"), chain);
    write_file(dir.file("other"), read_file(testing::fixture("four_2")));
    write_file(dir.file("run.par"), "samples: 100\n");
    fs::create_symlink("run", dir.path() / "link");
    fs::create_hard_link(dir.path() / "run", dir.path() / "page");
    const std::string before = read_file(dir.file(c.victim));
    const auto r = testing::run_summary(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "would replace the input")) << r.err;
    EXPECT_EQ(before, read_file(dir.file(c.victim)));
  }
}

TEST(SummaryOutputSafety, AFailedWriteLeavesTheOldFileAndNoTemporary) {
  // A file-size limit makes every write past 4 blocks fail (EFBIG), as a full disk would.
  TempDir dir;
  write_file(dir.file("run"), read_file(testing::fixture("four_1")));
  write_file(dir.file("page.html"), "the page of yesterday\n");
  write_file(dir.file("run.log"), "the log of yesterday\n");
  for (const std::string option : {"--html page.html", "--tracer"}) {
    SCOPED_TRACE(option);
    const auto r = testing::run_program(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 4; exec '" STEPCO_SUMMARY_BINARY "' " + option + " run"},
        dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
  }
  EXPECT_EQ("the page of yesterday\n", read_file(dir.file("page.html")));
  EXPECT_EQ("the log of yesterday\n", read_file(dir.file("run.log")));
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(contains(e.path().filename().string(), ".tmp-")) << e.path();
  }
  // Without the limit both are replaced whole.
  const auto ok = testing::run_summary({"--html", "page.html", "--tracer", "run"}, dir.path());
  EXPECT_EQ(0, ok.status) << ok.err;
  EXPECT_TRUE(read_file(dir.file("page.html")).ends_with("</html>\n"));
  EXPECT_TRUE(read_file(dir.file("run.log")).starts_with("state\t"));
}

TEST(SummaryOutputSafety, BurnInsAreReadWholeAndCheckedWithoutWrapping) {
  TempDir dir;
  write_file(dir.file("run"), read_file(testing::fixture("four_1")));
  const struct {
    std::string burnin;
    std::string message;
  } cases[] = {
      {"99999999999999999999999", "--burnin: 99999999999999999999999 is more samples than any chain can hold"},
      {"-1", "--burnin: expected a whole number of samples (0 or more), found '-1'"},
      {"1e3", "--burnin: expected a whole number of samples (0 or more), found '1e3'"},
      {"18446744073709551615", "samples leave 0 after a burn-in of 18446744073709551615"},
      {"18446744073709551614", "samples leave 0 after a burn-in of 18446744073709551614"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.burnin);
    const auto r = testing::run_summary({"--burnin=" + c.burnin, "run"}, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const auto r = testing::run_summary({"--burnin", "10", "--format", "json", "run"}, dir.path());
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(10, nlohmann::json::parse(r.out)["burnin"]);
}

TEST(SummaryOutputSafety, RunNamesThatAreNotUtf8AreReplacedInJsonAndThePage) {
  TempDir dir;
  const std::string name = "run\xff\xfe-\xc3\xa9";  // two stray bytes, then a proper é
  write_file(dir.file(name), read_file(testing::fixture("four_1")));
  const auto json = testing::run_summary({"--format", "json", "--html", "page.html", name}, dir.path());
  ASSERT_EQ(0, json.status) << json.err;
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ("run\xEF\xBF\xBD\xEF\xBF\xBD-\xc3\xa9", report["chains"][0]["run"].get<std::string>());
  xmlDoc* doc = xmlReadFile(dir.file("page.html").c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                      XML_PARSE_NOWARNING);
  EXPECT_NE(nullptr, doc) << "the page is not well-formed";
  if (doc != nullptr) xmlFreeDoc(doc);
}

TEST(SummaryOutputSafety, Utf8Repair) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2-, 3- and 4-byte forms
      {"a\x80z", "a\xEF\xBF\xBDz"},                                                      // a lone continuation
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                          // overlong '/'
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                          // a surrogate
      {"\xe2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                          // cut short
      {"\xf4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, valid_utf8(c.in)) << c.in;
}

}  // namespace
}  // namespace stepco::summary
