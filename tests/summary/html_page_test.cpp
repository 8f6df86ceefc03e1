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
#include <map>
#include <sstream>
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

#define SKIP_WITHOUT_CHROMIUM(chromium)                                                                     \
  do {                                                                                                   \
    if (chromium.empty()) {                                                                              \
      const char* required = std::getenv("STEPCO_REQUIRE_BROWSER");                                      \
      if (required != nullptr && std::string(required) == "1") FAIL() << "chromium is required but not installed"; \
      GTEST_SKIP() << "chromium is not installed";                                                       \
    }                                                                                                    \
  } while (0)

// Chromium on `page` in a window of width x height with `action` (--screenshot=..., --dump-dom):
// a fresh profile, nothing that reaches the network, and no sandbox only for root (whom
// Chromium will not sandbox). Scripts run for --dump-dom before the document is printed.
testing::Command browser(const std::string& chromium, const TempDir& dir, const std::string& page, unsigned width,
                         unsigned height, const std::string& action) {
  std::vector<std::string> argv = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--force-device-scale-factor=1",
                                   "--user-data-dir=" + dir.file("profile"),
                                   "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                   action,
                                   "file://" + page};
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  return testing::run_program(argv, dir.path(), 120);
}

TEST(HtmlPageTest, ChromiumDrawsThePlots) {
  const std::string chromium = find_chromium();
  SKIP_WITHOUT_CHROMIUM(chromium);
  TempDir dir;
  const std::string page = make_page(dir);
  constexpr unsigned kWidth = 1200, kHeight = 3000;
  auto browser = [&](const std::string& action) { return summary::browser(chromium, dir, page, kWidth, kHeight, action); };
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

// Where the browser puts a text of the page: its picture (the n-th <svg>), its box in
// page pixels and its words.
struct DrawnText {
  int svg = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text, cls;
};

// The boxes of every text of every picture, as Chromium lays the page out, and the
// page's height: a copy of the page with a script that writes them into the document,
// printed with --dump-dom.
std::vector<DrawnText> drawn_texts(const std::string& chromium, const TempDir& dir, const std::string& page,
                                   unsigned width, double& page_height) {
  std::string probe = read_file(page);
  const std::string script = R"(<script>
const rows = [];
document.querySelectorAll('svg').forEach((svg, i) => svg.querySelectorAll('text').forEach(t => {
  const r = t.getBoundingClientRect();
  rows.push([i, r.left + scrollX, r.top + scrollY, r.right + scrollX, r.bottom + scrollY,
             t.getAttribute('class') || '', t.textContent.replace(/\s/g, ' ')].join('\t'));
}));
rows.push('height\t' + document.documentElement.scrollHeight);
const pre = document.createElement('pre');
pre.id = 'boxes';
pre.textContent = '\n' + rows.join('\n') + '\n';
document.body.appendChild(pre);
</script>
)";
  probe.insert(probe.rfind("</body>"), script);
  write_file(dir.file("probe.html"), probe);
  const auto dom = browser(chromium, dir, dir.file("probe.html"), width, 1000, "--dump-dom");
  EXPECT_EQ(dom.status, 0) << dom.err;
  const auto start = dom.out.find("<pre id=\"boxes\">");
  EXPECT_NE(start, std::string::npos) << dom.out.substr(0, 2000);
  std::vector<DrawnText> out;
  if (start == std::string::npos) return out;
  std::istringstream in(dom.out.substr(start, dom.out.find("</pre>", start) - start));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
    if (f.size() == 2 && f[0] == "height") page_height = std::stod(f[1]);
    if (f.size() < 6) continue;
    out.push_back({std::stoi(f[0]), std::stod(f[1]), std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                   f.size() > 6 ? f[6] : "", f[5]});
  }
  return out;
}

// Four short chains recording their genealogies, summarised with a generation time into
// a page with every kind of label: ticks, legends, acceptance proportions of four
// chains, lines of constant theta, tips and supports of the summary tree.
std::string make_labelled_page(const TempDir& dir) {
  std::vector<std::string> args = {"--html", "page.html", "--generation-time", "25-35"};
  for (int k = 1; k <= 4; ++k) {
    const std::string run = "run" + std::to_string(k);
    const auto r = testing::make_stepco_run(
        dir.path(), std::string(testing::kShortRunParams) + "treegap: 1\nseed: " + std::to_string(k) + "\n", run);
    EXPECT_EQ(r.status, 0) << r.err;
    args.push_back(run);
  }
  const auto r = testing::run_summary(args, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return dir.file("page.html");
}

// No two texts of one picture of `page` meet (by more than a rounding of the layout),
// and each legend's box holds dark pixels of its text in the page as drawn (it is not
// clipped away or drawn over). Returns the texts, for checks of their kinds.
std::vector<DrawnText> expect_labels_apart_and_seen(const std::string& chromium, const TempDir& dir,
                                                    const std::string& page, std::size_t least_pairs) {
  constexpr unsigned kWidth = 1200;
  double height = 0;
  const std::vector<DrawnText> texts = drawn_texts(chromium, dir, page, kWidth, height);
  EXPECT_GT(height, 1000);
  constexpr double kSlack = 0.5;
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < texts.size(); ++i)
    for (std::size_t j = i + 1; j < texts.size() && texts[j].svg == texts[i].svg; ++j) {
      const DrawnText &a = texts[i], &b = texts[j];
      ++pairs;
      const bool meet = a.x0 + kSlack < b.x1 && b.x0 + kSlack < a.x1 && a.y0 + kSlack < b.y1 && b.y0 + kSlack < a.y1;
      EXPECT_FALSE(meet) << "'" << a.text << "' [" << a.x0 << ", " << a.y0 << ", " << a.x1 << ", " << a.y1
                         << "] meets '" << b.text << "' [" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1
                         << "] in picture " << a.svg;
    }
  EXPECT_GT(pairs, least_pairs);

  // The whole page as drawn: each label's box holds dark pixels of its text, and, the
  // boxes being apart, no other text's.
  const auto shot = browser(chromium, dir, page, kWidth, static_cast<unsigned>(std::ceil(height)),
                            "--screenshot=" + dir.file("labels.png"));
  EXPECT_EQ(shot.status, 0) << shot.err;
  testing::Png png;
  EXPECT_TRUE(testing::read_png(dir.file("labels.png"), png)) << shot.err;
  EXPECT_GE(png.height + 1, static_cast<unsigned>(height));
  for (const DrawnText& t : texts) {
    if (t.cls != "legend" && t.cls != "legend support") continue;
    // Every text lies inside the page's width (none cut off at a picture's edge).
    EXPECT_GE(t.x0, 0) << t.text;
    std::size_t dark = 0;
    for (auto y = static_cast<unsigned>(std::max(0.0, t.y0)); y < std::min<double>(t.y1, png.height); ++y)
      for (auto x = static_cast<unsigned>(std::max(0.0, t.x0)); x < std::min<double>(t.x1, png.width); ++x) {
        const unsigned char* p = &png.rgba[(std::size_t{y} * png.width + x) * 4];
        dark += p[0] < 100 && p[1] < 100 && p[2] < 100;
      }
    EXPECT_GE(dark, 4 * t.text.size()) << "'" << t.text << "' is not to be seen in picture " << t.svg;
  }
  return texts;
}

TEST(HtmlPageTest, NoTwoLabelsOfAPictureOverlapAndEveryOneIsSeen) {
  const std::string chromium = find_chromium();
  SKIP_WITHOUT_CHROMIUM(chromium);
  TempDir dir;
  const std::string page = make_labelled_page(dir);
  const std::vector<DrawnText> texts = expect_labels_apart_and_seen(chromium, dir, page, 1000);
  // Every kind of label is there: four chains' acceptance proportions of five moves,
  // three lines of theta, the tips and some supports.
  std::map<std::string, std::size_t> kinds;
  for (const DrawnText& t : texts) {
    if (t.text.rfind("theta ", 0) == 0) ++kinds["theta"];
    ++kinds[t.cls];
  }
  EXPECT_EQ(kinds["theta"], 3u);
  EXPECT_EQ(kinds["ticklabel tip"], 20u);
  EXPECT_GE(kinds["legend support"], 1u);
  EXPECT_GE(kinds["legend"], 4u * 5 + 3);
}

// A run with growth and rates of ten loci (long names among them): the figure of the
// rates, with a name beside each row, and the band of the size through time keep their
// labels apart and inside the picture.
TEST(HtmlPageTest, TheRatesAndSizeFiguresKeepTheirLabelsApart) {
  const std::string chromium = find_chromium();
  SKIP_WITHOUT_CHROMIUM(chromium);
  TempDir dir;
  for (const char* file : {"growth_1", "growth_1.par", "growth_1.demography"})
    std::filesystem::copy_file(testing::fixture(file), dir.file(file));
  const std::vector<std::string> loci = {"DYS19",  "DYS385a", "DYS385b",  "DYS389I", "DYS389II-DYS389I",
                                         "DYS390", "DYS391",  "DYS392",   "DYS393",  "YGATAH4"};
  std::string rates = "# stepco rates\n# given:";
  for (std::size_t l = 0; l < loci.size(); ++l) rates += " " + std::to_string(0.55 + 0.1 * static_cast<double>(l));
  rates += "\nsample";
  for (const std::string& l : loci) rates += " " + l;
  rates += " multistep\n";
  for (int i = 1; i <= 60; ++i) {
    rates += std::to_string(i);
    for (std::size_t l = 0; l < loci.size(); ++l)
      rates += " " + std::to_string(1 + 0.02 * ((i * 7 + static_cast<int>(l) * 3) % 11 - 5) * (l % 2 ? 1 : -1));
    rates += " " + std::to_string(0.04 + 0.001 * (i % 9)) + "\n";
  }
  write_file(dir.file("growth_1.rates"), rates);
  const auto r = testing::run_summary({"--html", "page.html", "--generation-time", "25", "growth_1"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = dir.file("page.html");
  const std::string text = read_file(page);
  ASSERT_TRUE(contains(text, "aria-label=\"Relative rates of the loci\""));
  ASSERT_TRUE(contains(text, "aria-label=\"Size through time\""));
  const std::vector<DrawnText> texts = expect_labels_apart_and_seen(chromium, dir, page, 500);
  std::size_t names = 0;
  for (const DrawnText& t : texts)
    if (std::find(loci.begin(), loci.end(), t.text) != loci.end()) {
      ++names;
      EXPECT_GE(t.x0, 0) << t.text;  // the longest name fits beside the frame
    }
  EXPECT_EQ(names, loci.size());
}

}  // namespace
}  // namespace stepco::summary
