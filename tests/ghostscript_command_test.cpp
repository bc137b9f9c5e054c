// The Ghostscript command of a job and the rule for collated copies: the
// plan's passes and blank backs as a table, the argument vector, and real
// Ghostscript runs (skipped without one) for the page placement and for the
// blank back between two-sided collated copies of an odd number of pages.
#include "ghostscript_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"

namespace {

TEST(CopyPlan, PassesAndBlankBacks) {
  struct Case {
    int copies;
    bool collate, twoSided;
    int pages;  // of one copy
    int passes;
    bool blankBack;
  };
  const Case cases[] = {
      // Uncollated copies are the filter's, and one copy is one: one pass,
      // never a blank back.
      {3, false, true, 3, 1, false},
      {1, true, true, 3, 1, false},
      {0, true, false, 1, 1, false},
      // Collated: one pass per copy; a two-sided copy that ends on a front
      // side gets a blank back, one that ends on a back side does not.
      {3, true, true, 3, 3, true},
      {3, true, true, 1, 3, true},
      {3, true, true, 4, 3, false},
      {2, true, false, 3, 2, false},
      {5000, true, true, 2, kMaxCollatedCopies, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copies) + (c.collate ? " collated" : " uncollated") +
                 (c.twoSided ? " two-sided, " : " one-sided, ") + std::to_string(c.pages) + " pages");
    const CopyPlan plan = CopyPlan::Make(c.copies, c.collate, c.twoSided);
    EXPECT_EQ(plan.copies, std::max(1, c.copies));
    EXPECT_EQ(plan.collated, c.passes > 1);
    EXPECT_EQ(plan.Passes(), c.passes);
    EXPECT_EQ(plan.BlankBackAfter(c.pages), c.blankBack);
  }
}

// The document only ever after "-f", once per pass rendered in the run, with
// the blank back's check between two-sided copies.
TEST(GhostscriptArgs, DocumentAfterTheOptionsOncePerPass) {
  const std::string doc = "/spool/d 1;rm -rf x";
  const GhostscriptRender base{.program = "gs", .document = doc, .width = 4960, .height = 7016};
  const auto args = GhostscriptArgs(base);
  EXPECT_EQ(args.front(), "gs");
  EXPECT_EQ(std::vector(args.end() - 2, args.end()), (std::vector<std::string>{"-f", doc}));
  for (const char* arg : {"-dSAFER", "-r600", "-g4960x7016", "-dFIXEDMEDIA", "-sOutputFile=-"}) {
    EXPECT_EQ(std::count(args.begin(), args.end(), arg), 1) << arg;
  }
  EXPECT_EQ(std::count(args.begin(), args.end(), "-dNOINTERPOLATE"), 0);
  GhostscriptRender flat = base;
  flat.interpolateImages = false;
  const auto flatArgs = GhostscriptArgs(flat);
  EXPECT_EQ(std::count(flatArgs.begin(), flatArgs.end(), "-dNOINTERPOLATE"), 1);

  struct Case {
    const char* name;
    CopyPlan plan;
    bool allPasses;
    int documents, checks;
  };
  const Case cases[] = {
      {"one pass per run", CopyPlan::Make(3, true, true), false, 1, 0},
      {"all passes, two-sided", CopyPlan::Make(3, true, true), true, 3, 2},
      {"all passes, one-sided", CopyPlan::Make(3, true, false), true, 3, 0},
      {"uncollated", CopyPlan::Make(3, false, true), true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GhostscriptRender render = base;
    render.plan = c.plan;
    render.allPasses = c.allPasses;
    const auto all = GhostscriptArgs(render);
    const auto options = std::find(all.begin(), all.end(), "-f");
    // From the first document on: "-f DOC", each later one after the check.
    std::vector<std::string> expected = {"-f", doc};
    for (int pass = 1; pass < c.documents; ++pass) {
      if (c.checks > 0) {
        expected.insert(expected.end(), {"-c", "currentpagedevice /PageCount get 2 mod 1 eq { showpage } if"});
      }
      expected.insert(expected.end(), {"-f", doc});
    }
    EXPECT_EQ(std::vector(options, all.end()), expected);
  }
}

// The pages of binary PPM output: "P6", width, height, maximum value, then
// one blank and the pixels; "#" comments may come between the numbers.
struct PpmPage {
  int width = 0, height = 0;
  std::string_view pixels;
};

std::vector<PpmPage> PpmPages(std::string_view ppm) {
  std::vector<PpmPage> pages;
  std::size_t at = 0;
  while (at < ppm.size() && ppm.substr(at, 2) == "P6") {
    at += 2;
    int numbers[3] = {};
    for (int& number : numbers) {
      while (at < ppm.size() && (std::isspace(static_cast<unsigned char>(ppm[at])) || ppm[at] == '#')) {
        if (ppm[at] == '#') at = ppm.find('\n', at);
        if (at == std::string_view::npos) return pages;
        ++at;
      }
      while (at < ppm.size() && std::isdigit(static_cast<unsigned char>(ppm[at]))) number = number * 10 + (ppm[at++] - '0');
    }
    const std::size_t size = static_cast<std::size_t>(numbers[0]) * numbers[1] * 3;
    if (ppm.size() < at + 1 + size) return pages;
    pages.push_back({numbers[0], numbers[1], ppm.substr(at + 1, size)});
    at += 1 + size;
  }
  return pages;
}

// Bounds of the non-white pixels of a page.
struct InkBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
};

InkBox Ink(const PpmPage& page) {
  InkBox box{page.width, page.height, 0, 0};
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * page.width + x) * 3;
      if (page.pixels.substr(at, 3) == "\xff\xff\xff") continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
    }
  }
  return box;
}

bool White(const PpmPage& page) { return page.pixels.find_first_not_of('\xff') == std::string_view::npos; }

std::optional<std::string> Ghostscript() {
  const ProgramResult lookup = RunProgram({.argv = {"/bin/sh", "-c", "command -v gs"}});
  if (lookup.status != 0) return std::nullopt;
  return lookup.out.substr(0, lookup.out.find('\n'));
}

// Pages filled with black, rendered on an A4 sheet at 72 dpi (a pixel is a
// point): small pages keep their size, centred; larger ones shrink to the
// sheet, turned when that fits better.
TEST(GhostscriptArgs, PagesShrinkToTheSheetAndAreNeverEnlarged) {
  const auto gs = Ghostscript();
  if (!gs) GTEST_SKIP() << "no Ghostscript";
  TempDir dir;
  struct Case {
    const char* name;
    int width, height;  // page size, points
    InkBox expected;
  };
  const Case cases[] = {
      {"A6 stays at 100 %, centred", 298, 420, {148, 211, 447, 631}},
      {"A3 shrinks to the sheet", 842, 1191, {0, 0, 595, 842}},
      {"landscape A4 is turned", 842, 595, {0, 0, 595, 842}},
      {"A4 fills the sheet", 595, 842, {0, 0, 595, 842}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size = std::to_string(c.width) + " " + std::to_string(c.height);
    const std::string doc = dir.Write("page.ps", "%!PS\n<< /PageSize [" + size + "] >> setpagedevice\n0 setgray 0 0 " +
                                                     size + " rectfill showpage\n");
    const ProgramResult result = RunProgram(
        {.argv = GhostscriptArgs({.program = *gs, .document = doc, .width = 595, .height = 842, .dpi = 72})});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto pages = PpmPages(result.out);
    ASSERT_EQ(pages.size(), 1u);
    const InkBox box = Ink(pages[0]);
    EXPECT_NEAR(box.left, c.expected.left, 2);
    EXPECT_NEAR(box.top, c.expected.top, 2);
    EXPECT_NEAR(box.right, c.expected.right, 2);
    EXPECT_NEAR(box.bottom, c.expected.bottom, 2);
  }
}

// The collated copies of one run (the LPRng wrapper renders them so): a
// white page after each two-sided copy of an odd number of pages but the
// last, and none otherwise. Each page of the document is black.
TEST(GhostscriptArgs, AllPassesGetTheBlankBacksOfThePlan) {
  const auto gs = Ghostscript();
  if (!gs) GTEST_SKIP() << "no Ghostscript";
  TempDir dir;
  struct Case {
    int pages, copies;
    bool twoSided;
    std::string sides;  // B: a black page, W: a white one
  };
  const Case cases[] = {
      {3, 2, true, "BBBWBBB"},
      {1, 3, true, "BWBWB"},
      {2, 2, true, "BBBB"},
      {3, 2, false, "BBBBBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.copies) + " copies of " + std::to_string(c.pages) + " pages" +
                 (c.twoSided ? ", two-sided" : ", one-sided"));
    std::string ps = "%!PS\n";
    for (int page = 0; page < c.pages; ++page) ps += "0 setgray 0 0 20 20 rectfill showpage\n";
    const std::string doc = dir.Write("doc.ps", ps);
    const ProgramResult result = RunProgram({.argv = GhostscriptArgs({.program = *gs,
                                                                      .document = doc,
                                                                      .width = 20,
                                                                      .height = 20,
                                                                      .dpi = 72,
                                                                      .plan = CopyPlan::Make(c.copies, true, c.twoSided),
                                                                      .allPasses = true})});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string sides;
    for (const PpmPage& page : PpmPages(result.out)) sides += White(page) ? 'W' : 'B';
    EXPECT_EQ(sides, c.sides);
  }
}

}  // namespace
