// SPDX-License-Identifier: GPL-2.0-or-later
// The page: well-formed XML with nothing to fetch and no script, and drawn by a real
// browser (headless Chromium) into a screenshot that shows the plots.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers.hpp"
#include "support/support.hpp"

namespace stepco::summary {
namespace {

using stepco::testing::read_file;
using stepco::testing::TempDir;
using stepco::testing::write_file;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Four fixture chains with settings files, summarised into dir/page.html.
std::string make_page(const TempDir& dir) {
  const auto run = testing::make_stepco_run(dir.path(), testing::kShortRunParams, "defaults");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string par = read_file(dir.file("defaults.par"));
  std::vector<std::string> args = {"--html", "page.html", "--generation-time", "25"};
  for (int k = 1; k <= 4; ++k) {
    const std::string run = "run" + std::to_string(k);
    write_file(dir.file(run), read_file(testing::fixture("four_" + std::to_string(k))));
    write_file(dir.file(run + ".par"), par);
    args.push_back(run);
  }
  const auto r = testing::run_summary(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.file("page.html");
}

void count_elements(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) visit(n);
    count_elements(n->children, visit);
  }
}

TEST(HtmlPageTest, IsWellFormedXmlWithNothingToFetch) {
  TempDir dir;
  const std::string page = make_page(dir);
  // XML_PARSE_NONET: the parser itself may not fetch anything either.
  xmlDoc* doc = xmlReadFile(page.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << "not well-formed XML: " << page;
  xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "html");
  int svgs = 0, scripts = 0, linked = 0;
  count_elements(root, [&](xmlNode* n) {
    const std::string name = reinterpret_cast<const char*>(n->name);
    if (name == "svg") ++svgs;
    if (name == "script" || name == "iframe" || name == "img" || name == "link" || name == "object") ++scripts;
    for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
      const std::string attr = reinterpret_cast<const char*>(a->name);
      if (attr == "href" || attr == "src" || attr.rfind("on", 0) == 0) ++linked;
    }
  });
  xmlFreeDoc(doc);
  EXPECT_EQ(svgs, 3 * 9 + 2);  // trace, density and autocorrelation of nine quantities, scatter, acceptance
  EXPECT_EQ(scripts, 0);
  EXPECT_EQ(linked, 0);
  const std::string text = read_file(page);
  EXPECT_FALSE(contains(text, "@import"));
  EXPECT_FALSE(contains(text, "url(http"));
  EXPECT_LT(text.size(), 1u << 20);  // large chains are thinned
}

TEST(HtmlPageTest, StaysSmallForLongChains) {
  TempDir dir;
  const Chains x = testing::ar1_chains(2, 200000, 0.9, 11);
  std::vector<std::string> args = {"--html", "page.html"};
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<std::vector<double>> rows;
    for (double v : x[c]) rows.push_back({-10 + v, -150 + v, 0.001 * std::exp(0.1 * v), 5000 + 100 * v, 0.5 + 0.01 * v, 3 + 0.1 * v});
    write_file(dir.file("r" + std::to_string(c)), testing::sample_text(rows));
    args.push_back("r" + std::to_string(c));
  }
  ASSERT_EQ(testing::run_summary(args, dir.path()).status, 0);
  EXPECT_LT(std::filesystem::file_size(dir.file("page.html")), 600000u);
}

std::string find_chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " > /dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/snap/bin/"})
        if (std::filesystem::exists(std::string(dir) + name)) return std::string(dir) + name;
    }
  }
  return "";
}

TEST(HtmlPageTest, ChromiumDrawsThePlots) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) {
    const char* required = std::getenv("STEPCO_REQUIRE_BROWSER");
    if (required != nullptr && std::string(required) == "1") FAIL() << "chromium is required but not installed";
    GTEST_SKIP() << "chromium is not installed";
  }
  TempDir dir;
  const std::string page = make_page(dir);
  constexpr unsigned kWidth = 1200, kHeight = 3000;
  // A fresh profile, nothing that reaches the network, and no sandbox only for root
  // (whom Chromium will not sandbox).
  auto browser = [&](const std::string& action) {
    std::vector<std::string> argv = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + dir.file("profile"),
                                     "--window-size=" + std::to_string(kWidth) + "," + std::to_string(kHeight),
                                     action,
                                     "file://" + page};
    if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
    return testing::run_program(argv, dir.path(), 120);
  };
  const auto shot = browser("--screenshot=" + dir.file("shot.png"));
  ASSERT_EQ(shot.status, 0) << shot.err;

  testing::Png png;
  ASSERT_TRUE(testing::read_png(dir.file("shot.png"), png)) << "no readable screenshot\n" << shot.err;
  EXPECT_EQ(png.width, kWidth);
  EXPECT_EQ(png.height, kHeight);

  // Count pixels of the colours the page draws: the first two chains' trace lines (drawn
  // at opacity 0.8 over white), the histogram bars and the dashed mean line.
  auto near = [](const unsigned char* p, int r, int g, int b) {
    return std::abs(p[0] - r) <= 14 && std::abs(p[1] - g) <= 14 && std::abs(p[2] - b) <= 14;
  };
  std::size_t blue = 0, vermillion = 0, bars = 0, mean_line = 0, white = 0;
  for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4) {
    const unsigned char* p = &png.rgba[i];
    blue += near(p, 51, 142, 193);        // #0072B2 at 0.8
    vermillion += near(p, 221, 126, 51);  // #D55E00 at 0.8
    bars += near(p, 115, 129, 143);       // #5a6b7b at 0.85
    mean_line += near(p, 192, 57, 43);    // #c0392b
    white += near(p, 255, 255, 255);
  }
  const std::size_t pixels = std::size_t{kWidth} * kHeight;
  // None of these colours appears on the page outside the plots; a page drawn as it
  // should be gives thousands of each (about 2700, 3000, 73000 and 1200 here).
  EXPECT_GT(blue, 500u);
  EXPECT_GT(vermillion, 500u);
  EXPECT_GT(bars, 10000u);
  EXPECT_GT(mean_line, 200u);
  EXPECT_LT(white, pixels * 95 / 100);  // not a blank page
  EXPECT_GT(white, pixels / 2);         // nor an error page of another colour

  // The document Chromium built holds every plot.
  const auto dom = browser("--dump-dom");
  ASSERT_EQ(dom.status, 0) << dom.err;
  std::size_t svgs = 0;
  for (std::size_t at = dom.out.find("<svg"); at != std::string::npos; at = dom.out.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 29u);
  EXPECT_TRUE(contains(dom.out, "Posterior summary"));
}

}  // namespace
}  // namespace stepco::summary
