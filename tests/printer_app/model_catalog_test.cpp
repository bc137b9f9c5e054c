// Model files to printer capabilities: the bundled model, the IPP name
// tables, and models whose files are missing.
#include "model_catalog.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "job_settings.h"
#include "run_program.h"

namespace printer_app {
namespace {

TEST(IppKeyword, MadeFromKeysAndValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"ZVEnhanceBlkPrt", "enhance-blk-prt"}, {"TonerSaveMode", "toner-save-mode"}, {"OFF", "off"},
      {"ZVLessPaperCurl", "less-paper-curl"},  {"Auto", "auto"},                      {"RedKey", "red-key"},
      {"ZVSkipBlank", "skip-blank"},           {"LX6000", "lx6000"},
  };
  // A leading ZV is dropped, a hyphen goes where a capital follows a small letter, and the rest
  // becomes lower case: ZVSkipBlank gives skip-blank. Runs of capitals and digits stay together,
  // so OFF gives off and LX6000 gives lx6000.
  for (const auto& [text, keyword] : cases) EXPECT_EQ(IppKeyword(text), keyword) << text;
}

TEST(IppNames, EveryPaperNameIsAPwgSizeOfItsPaperDimension) {
  // A copy of the initial table, so the test neither depends on the program's current settings nor
  // changes them.
  RcInfo table = kInitialRcInfo;
  const Param& pageSize = table.pParams[kRowPageSize];
  // Equal counts together with the lookups below tie the two tables to each other: a paper size
  // added to one alone fails here.
  ASSERT_EQ(pageSize.nItemCount, static_cast<int>(std::size(kMediaSizeNames)));
  for (int i = 0; i < pageSize.nItemCount; ++i) {
    const std::string_view pwg = IppFor(kMediaSizeNames, pageSize.ppszItemValue[i]);
    ASSERT_FALSE(pwg.empty()) << pageSize.ppszItemValue[i];
    // A string_view need not end in a NUL, so it is copied to a string before the C function reads
    // it.
    EXPECT_NE(pwgMediaForPWG(std::string(pwg).c_str()), nullptr) << pwg;
    // The way back has to give the same paper name, which fails if two papers share one PWG name.
    EXPECT_EQ(ValueFor(kMediaSizeNames, pwg), pageSize.ppszItemValue[i]);
  }
}

TEST(LoadModel, BundledModelOffersItsFunctionList) {
  std::string error;
  const auto model = LoadModel(MODELS_DIR, "LX6000", error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(model->driverName, "ostrel_lx6000");
  EXPECT_EQ(model->dpi, 600);
  // The function list offers 14 sizes; paperinf has them all.
  ASSERT_EQ(model->papers.size(), 14u);
  const PaperSize* a4 = model->FindPaper("A4");
  ASSERT_NE(a4, nullptr);
  EXPECT_EQ(a4->pwgName, "iso_a4_210x297mm");
  // The raster covers the whole sheet and not just the printable area: 210 mm at 600 dpi is about
  // 4960 dots, and 297 mm about 7016.
  EXPECT_EQ(a4->rasterWidth, 4960);
  EXPECT_EQ(a4->rasterHeight, 7016);
  EXPECT_EQ(a4->widthPt, 595);
  EXPECT_EQ(a4->topPt, 12);
  EXPECT_EQ(model->FindPaper("PRA5Rotated"), nullptr);  // not offered
  EXPECT_EQ(model->marginLeftRight, PointsToHmm(12));
  EXPECT_EQ(model->sources, (std::vector<std::string>{"AutoSelect", "Tray1", "Tray2", "MPTray", "Manual"}));
  EXPECT_EQ(model->colorModes, (std::vector<std::string>{"Auto", "FullColor", "Mono"}));
  EXPECT_EQ(model->sides, (std::vector<std::string>{"None", "DuplexTumble", "DuplexNoTumble"}));

  std::vector<std::string> names;
  for (const VendorSetting& setting : model->vendor) names.push_back(setting.ippName);
  // Compared as a list, so the order of the settings is checked along with their names.
  EXPECT_EQ(names, (std::vector<std::string>{"ostrel-reverse", "ostrel-color-matching", "ostrel-gray",
                                             "ostrel-enhance-blk-prt", "ostrel-toner-save-mode",
                                             "ostrel-improve-output", "ostrel-brightness", "ostrel-contrast",
                                             "ostrel-red-key", "ostrel-green-key", "ostrel-blue-key",
                                             "ostrel-saturation", "ostrel-skip-blank"}));
  const VendorSetting* brightness = model->FindVendor("ostrel-brightness");
  ASSERT_NE(brightness, nullptr);
  EXPECT_TRUE(brightness->numeric);
  EXPECT_EQ(brightness->min, -20);
  EXPECT_EQ(brightness->max, 20);
  const VendorSetting* improve = model->FindVendor("ostrel-improve-output");
  ASSERT_NE(improve, nullptr);
  // The values keep the spelling of the model files. The lower-case keyword, such as
  // less-paper-curl, appears in the IPP strings tested below.
  EXPECT_EQ(improve->values, (std::vector<std::string>{"OFF", "ZVLessPaperCurl", "ZVFixIntensity"}));
  EXPECT_EQ(improve->label, "Improve Output");
}

TEST(VendorStrings, LabelsFromTheSettingsTable) {
  std::string error;
  const auto model = LoadModel(MODELS_DIR, "LX6000", error);
  ASSERT_TRUE(model) << error;
  const std::string strings = VendorStrings({*model});
  for (const char* line : {"\"ostrel-improve-output\" = \"Improve Output\";\n",
                           "\"ostrel-improve-output.less-paper-curl\" = \"Reduce Paper Curl\";\n",
                           "\"ostrel-brightness\" = \"Brightness\";\n", "\"ostrel-gray.on\" = \"ON\";\n"}) {
    // A setting's key is its IPP name, and an item's key adds a dot and the item's keyword. The
    // texts cannot be worked out from the keywords: less-paper-curl reads "Reduce Paper Curl".
    EXPECT_NE(strings.find(line), std::string::npos) << line;
  }
}

// A model with its five files cut down to a few lines, written anew for each test, so a test may
// overwrite one of them.
class SmallModel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("M1/inf/paperinf", "M1 paperinf 300dpi RGB\nLetter: 2550 3300\nA4: 2480 3508\n");
    // Letter has no line here, yet the model still offers it below: a paper needs a raster size
    // and dimensions, but not an imaging area.
    dir.Write("M1/inf/ImagingArea", "A4: 10 20 585 822\n");
    dir.Write("M1/inf/PaperDimension", "A4: 595 842\nLetter: 612 792\n");
    dir.Write("M1/inf/zvM1rc", "[M1]\nPageSize=A4\n");
    // Legal is offered here but is missing from paperinf and PaperDimension, and ZVGray has a
    // single item. Both should therefore be absent from the result.
    dir.Write("M1/inf/zvM1func", "[SelectionItem]\nPageSize={A4,Letter,Legal}\nZVGray={OFF}\n");
  }
  TempDir dir;
};

TEST_F(SmallModel, OnlyOfferedSizesWithRasterAndDimensions) {
  std::string error;
  const auto model = LoadModel(dir.path(), "M1", error);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(model->dpi, 300);
  ASSERT_EQ(model->papers.size(), 2u);  // Legal has no paperinf entry
  // A4 comes first because the function list names it first, although paperinf starts with Letter.
  const PaperSize& a4 = model->papers[0];
  EXPECT_EQ(a4.leftPt, 10);
  EXPECT_EQ(a4.bottomPt, 20);
  // The file gives the corners of the printable area, and the margins on the far sides are worked
  // out from the paper size: 595 - 585 is 10 on the right, and 842 - 822 is 20 at the top.
  EXPECT_EQ(a4.rightPt, 10);
  EXPECT_EQ(a4.topPt, 20);
  EXPECT_EQ(model->marginBottomTop, PointsToHmm(20));
  // One item and no ranges: nothing to choose but blank page skipping,
  // whose two items every model has.
  ASSERT_EQ(model->vendor.size(), 1u);
  EXPECT_EQ(model->vendor[0].ippName, "ostrel-skip-blank");
}

TEST_F(SmallModel, MissingFileOrNoPaperRefusesTheModel) {
  std::vector<std::string> errors;
  EXPECT_EQ(LoadModels(dir.path(), errors).size(), 1u);
  EXPECT_TRUE(errors.empty());

  // The second model gets one file out of five. It is reported and left out, while M1 still loads.
  dir.Write("M2/inf/paperinf", "M2 paperinf 600dpi RGB\n");
  errors.clear();
  EXPECT_EQ(LoadModels(dir.path(), errors).size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "M2: cannot read " + dir.path() + "/M2/inf/zvM2rc");

  std::string error;
  // Replaces the function list with a single size that has no raster, so no paper remains and the
  // whole model is refused.
  dir.Write("M1/inf/zvM1func", "[SelectionItem]\nPageSize={Legal}\n");
  EXPECT_FALSE(LoadModel(dir.path(), "M1", error));
  EXPECT_EQ(error, "M1: no offered paper size has a raster size and dimensions");
}


// One model's paper files read by both sides: the filter's entry as a job
// with the size selected would read them (FillJobSettings), and the
// catalog. The app offers a size exactly when the filter prints it with a
// positive raster and paper size, and then with the same numbers; the
// table gives what the filter takes.
TEST(PaperFilesAgree, FilterAndAppTakeTheSameSizes) {
  struct Outcome {
    // In the cases below, 6 means that paperinf was malformed or gave a negative size before the
    // paper was found, and 7 that it ended without the paper. 13 stands for the paper's
    // ImagingArea line and 14 for its PaperDimension line.
    int status;  // FillJobSettings
    int width, height;  // raster, when status is 0
  };
  struct Case {
    const char* what;
    // Entries are read in order up to the match, so a bad line after A4 spoils only Letter. Sizes
    // are cut to signed 16 bits: 70000 becomes 4464 and is taken, while 40000 becomes -25536 and
    // is refused with 6.
    std::string paperInf, area, dimension;  // empty area or dimension: both sizes well formed
    Outcome a4, letter;
  };
  // A well-formed header line, shared by the cases that test the entries after it.
  const std::string h = "M paperinf 600dpi RGB\n";
  const Case cases[] = {
      {"well formed", h + "Letter: 2550 3300\nA4: 4960 7016\n", "", "", {0, 4960, 7016}, {0, 2550, 3300}},
      {"entry name without a colon", h + "Comment 1 2\nA4: 8 4\n", "", "", {0, 8, 4}, {7, 0, 0}},
      {"comment line", h + "# raster sizes\nA4: 8 4\n", "", "", {6, 0, 0}, {6, 0, 0}},
      {"bad entry after the match", h + "A4: 8 4\nLetter: 10 x\n", "", "", {0, 8, 4}, {6, 0, 0}},
      {"colon as a word", h + "A4 : 8 4\nLetter: 10 20\n", "", "", {6, 0, 0}, {6, 0, 0}},
      {"header word of 64", std::string(64, 'h') + " paperinf 600dpi RGB\nA4: 8 4\n", "", "", {6, 0, 0},
       {6, 0, 0}},
      {"entry name of 1025", h + "Legal:" + std::string(1019, 'x') + " 1 2\nA4: 8 4\n", "", "", {6, 0, 0},
       {6, 0, 0}},
      {"past 16 bits", h + "A4: 70000 4\nLetter: 40000 20\n", "", "", {0, 4464, 4}, {6, 0, 0}},
      {"past 32 bits", h + "A4: 99999999999 4\n", "", "", {6, 0, 0}, {7, 0, 0}},
      {"entry across lines", h + "A4:\n8\n4\n", "", "", {0, 8, 4}, {7, 0, 0}},
      {"CRLF", "M paperinf 600dpi RGB\r\nA4: 8 4\r\n", "", "", {0, 8, 4}, {7, 0, 0}},
      {"header only", h, "", "", {7, 0, 0}, {7, 0, 0}},
      {"empty", "", "", "", {6, 0, 0}, {6, 0, 0}},
      {"text after the colon", h + "A4:x 8 4\nLetter:: 1 2\n", "", "", {0, 8, 4}, {0, 1, 2}},
      {"signs", h + "A4: +8 4\nLetter: -1 2\n", "", "", {0, 8, 4}, {6, 0, 0}},
      {"zero width", h + "A4: 0 4\n", "", "", {0, 0, 4}, {7, 0, 0}},
      {"ImagingArea line short", h + "A4: 8 4\nLetter: 10 20\n", "A4: 1 2 3\nLetter: 1 2 3 4\n", "",
       {13, 0, 0}, {0, 10, 20}},
      {"PaperDimension line short", h + "A4: 8 4\nLetter: 10 20\n", "", "A4: 595 842\nLetter: 612\n",
       {0, 8, 4}, {14, 0, 0}},
      {"PaperDimension name of 303", h + "A4: 8 4\nLetter: 10 20\n", "",
       "A4:" + std::string(300, 'x') + " 595 842\nLetter: 612 792\n", {14, 0, 0}, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string paperInf = dir.Write("M/inf/paperinf", c.paperInf);
    dir.Write("M/inf/ImagingArea", c.area.empty() ? "A4: 10 20 585 822\nLetter: 12 12 600 780\n" : c.area);
    dir.Write("M/inf/PaperDimension", c.dimension.empty() ? "A4: 595 842\nLetter: 612 792\n" : c.dimension);
    dir.Write("M/inf/zvMrc", "[M]\nPageSize=A4\n");
    dir.Write("M/inf/zvMfunc", "[SelectionItem]\nPageSize={A4,Letter}\n");
    ::setenv("OSTREL_PRINTERS_DIR", dir.path().c_str(), 1);
    std::string error;
    const auto model = LoadModel(dir.path(), "M", error);
    // Both papers are tried against the same files, since the position of a bad line can let one
    // through and stop the other.
    for (const auto& [paper, expected] : {std::pair{"A4", c.a4}, std::pair{"Letter", c.letter}}) {
      SCOPED_TRACE(paper);
      // The table belongs to the whole program, so the paper chosen on the round before has to be
      // cleared first.
      ResetProgramRcInfo();
      RcInfo* table = &ProgramRcInfo();
      // The printer name selects the model directory, here M below the root set in the
      // environment, so the filter reads the files just written.
      std::snprintf(table->szPrinterName, kPrinterNameSize, "M");
      ASSERT_EQ(SetSelectionParam(kRowPageSize, paper, table, 0), 0);
      JobSettings settings;
      settings.pszPaperInfPath = paperInf.c_str();
      ::testing::internal::CaptureStderr();
      const int status = FillJobSettings(table, &settings);
      ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(status, expected.status);
      if (status == 0) {
        EXPECT_EQ(settings.nImageWidth, expected.width);
        EXPECT_EQ(settings.nImageHeight, expected.height);
      }
      // Status 0 is not enough. The "zero width" case gives 0 with a width of 0, and the app must
      // not offer such a size.
      const bool prints = status == 0 && settings.nImageWidth > 0 && settings.nImageHeight > 0 &&
                          settings.nPaperWidth > 0 && settings.nPaperHeight > 0;
      // When neither paper is usable LoadModel returns no model at all, which counts here as the
      // paper not being offered.
      const PaperSize* offered = model ? model->FindPaper(paper) : nullptr;
      EXPECT_EQ(offered != nullptr, prints) << error;
      if (offered) {
        EXPECT_EQ(offered->rasterWidth, settings.nImageWidth);
        EXPECT_EQ(offered->rasterHeight, settings.nImageHeight);
        EXPECT_EQ(offered->widthPt, settings.nPaperWidth);
        EXPECT_EQ(offered->heightPt, settings.nPaperHeight);
      }
    }
  }
  ::unsetenv("OSTREL_PRINTERS_DIR");
  // Leaves the program's table in its initial state for the tests that follow.
  ResetProgramRcInfo();
}

}  // namespace
}  // namespace printer_app
