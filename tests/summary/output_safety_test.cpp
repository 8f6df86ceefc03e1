// SPDX-License-Identifier: GPL-2.0-or-later
// stepco-summary and the files around it: never over an input, never a truncated page or
// log, burn-ins that cannot wrap, run names that are not UTF-8.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "summary/common/utf8.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

namespace fs = std::filesystem;
using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SummaryOutputSafety, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> args;
    std::string message;  // naming both files
  } cases[] = {
      {{"--html", "run", "run"}, "the page run is the same file as the sample file run"},
      {{"--html", "run.par", "run"}, "the page run.par is the same file as the settings file run.par"},
      {{"--html", "link", "run"}, "the page link is the same file as the sample file run"},  // a symbolic link
      {{"--html", "page", "other", "run"}, "the page page is the same file as the sample file other"},  // a hard link
      {{"--tracer", "run", "run.log"}, "the Tracer log run.log is the same file as the sample file run.log"},
      {{"--trees", "run.trees", "run"}, "the trees run.trees is the same file as the genealogy record run.trees"},
      {{"--summary-tree", "run.12", "run"}, "the summary tree run.12 is the same file as the snapshot run.12"},
      {{"--tracer", "--html", "./run.iit", "run"}, "the page ./run.iit is the same file as the starting genealogy run.iit"},
      {{"--trees", "run.end", "run"}, "the trees run.end is the same file as the last genealogy run.end"},
      {{"--html", "data", "run"}, "the page data is the same file as the data file data"},
      {{"--trees", "data.ids", "run"}, "the trees data.ids is the same file as the ids file data.ids"},
      {{"--ids", "names", "--html", "names", "run"}, "the page names is the same file as the ids file names"},
      {{"--groups", "groups", "--summary-tree", "groups", "run"},
       "the summary tree groups is the same file as the groups file groups"},
      {{"--trees", "x", "--summary-tree", "x", "run"}, "the summary tree x is the same file as the trees x"},
      {{"--html", "x", "--trees", "./x", "run"}, "the trees ./x is the same file as the page x"},
      {{"--html", "run.log", "--tracer", "run"}, "the Tracer log run.log is the same file as the page run.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string chain = read_file(testing::fixture("four_1"));
    write_file(dir.file("run"), chain);
    write_file(dir.file("run.log"), chain);
    write_file(dir.file("other"), read_file(testing::fixture("four_2")));
    write_file(dir.file("run.par"), "samples: 301\npicgap: 25\nread from datafile: data\n");
    // The run's other files and those the summary reads; a gap in the snapshots hides
    // none of those after it.
    const std::vector<std::string> files = {"run.trees", "run.iit", "run.end", "run.1", "run.12",
                                            "data",      "data.ids", "names",  "groups"};
    for (const std::string& f : files) write_file(dir.file(f), f == "groups" ? "G=h1,h2\n" : "the file " + f + "\n");
    fs::create_symlink("run", dir.path() / "link");
    fs::create_hard_link(dir.path() / "other", dir.path() / "page");
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto& e : fs::directory_iterator(dir.path()))
      before.emplace_back(e.path().filename().string(), read_file(e.path().string()));
    std::sort(before.begin(), before.end());
    const auto r = testing::run_summary(c.args, dir.path());
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Nothing written: every file as it was, and no other.
    std::vector<std::pair<std::string, std::string>> after;
    for (const auto& e : fs::directory_iterator(dir.path()))
      after.emplace_back(e.path().filename().string(), read_file(e.path().string()));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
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
