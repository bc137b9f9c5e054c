// Model files to printer capabilities: the bundled model, the IPP name
// tables, and models whose files are missing.
#include "model_catalog.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "run_program.h"

namespace printer_app {
namespace {

// A leading ZV is dropped, words are split where a capital follows a small letter, and all is
// lowercased. A run of capitals or digits stays whole: OFF becomes "off" and LX6000 becomes
// "lx6000", with no hyphens inside.
TEST(IppKeyword, MadeFromKeysAndValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"ZVEnhanceBlkPrt", "enhance-blk-prt"}, {"TonerSaveMode", "toner-save-mode"}, {"OFF", "off"},
      {"ZVLessPaperCurl", "less-paper-curl"},  {"Auto", "auto"},                      {"RedKey", "red-key"},
      {"ZVSkipBlank", "skip-blank"},           {"LX6000", "lx6000"},
  };
  for (const auto& [text, keyword] : cases) EXPECT_EQ(IppKeyword(text), keyword) << text;
}

TEST(IppNames, EveryPaperNameIsAPwgSizeOfItsPaperDimension) {
  RcInfo table = kInitialRcInfo;
  const Param& pageSize = table.pParams[kRowPageSize];
  // Equal counts, together with the lookup of each item below, keep the name table and the
  // PageSize row in step: a size added to only one of them fails here.
  ASSERT_EQ(pageSize.nItemCount, static_cast<int>(std::size(kMediaSizeNames)));
  for (int i = 0; i < pageSize.nItemCount; ++i) {
    const std::string_view pwg = IppFor(kMediaSizeNames, pageSize.ppszItemValue[i]);
    ASSERT_FALSE(pwg.empty()) << pageSize.ppszItemValue[i];
    // The name is copied into a std::string because libcups needs a terminated C string, which a
    // string_view does not promise.
    EXPECT_NE(pwgMediaForPWG(std::string(pwg).c_str()), nullptr) << pwg;
    // The way back must give the same item. If two papers shared one PWG name, the reverse lookup
    // could return only one of them and the other would fail.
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
  // A4 is 210 x 297 mm; at 600 dpi that is 210 / 25.4 * 600 = 4960.6 by 7015.7 pixels. In points
  // the width is 210 / 25.4 * 72 = 595.3, stored as 595.
  EXPECT_EQ(a4->rasterWidth, 4960);
  EXPECT_EQ(a4->rasterHeight, 7016);
  EXPECT_EQ(a4->widthPt, 595);
  EXPECT_EQ(a4->topPt, 12);
  EXPECT_EQ(model->FindPaper("PRA5Rotated"), nullptr);  // not offered
  EXPECT_EQ(model->marginLeftRight, PointsToHmm(12));
  // The lists hold the settings-table spelling, not IPP keywords, and their order is checked too.
  EXPECT_EQ(model->sources, (std::vector<std::string>{"AutoSelect", "Tray1", "Tray2", "MPTray", "Manual"}));
  EXPECT_EQ(model->colorModes, (std::vector<std::string>{"Auto", "FullColor", "Mono"}));
  EXPECT_EQ(model->sides, (std::vector<std::string>{"None", "DuplexTumble", "DuplexNoTumble"}));

  std::vector<std::string> names;
  for (const VendorSetting& setting : model->vendor) names.push_back(setting.ippName);
  // Each name is "ostrel-" followed by a keyword of the form IppKeyword makes. The order is part
  // of the check.
  EXPECT_EQ(names, (std::vector<std::string>{"ostrel-reverse", "ostrel-color-matching", "ostrel-gray",
                                             "ostrel-enhance-blk-prt", "ostrel-toner-save-mode",
                                             "ostrel-improve-output", "ostrel-brightness", "ostrel-contrast",
                                             "ostrel-red-key", "ostrel-green-key", "ostrel-blue-key",
                                             "ostrel-saturation", "ostrel-skip-blank"}));
  const VendorSetting* brightness = model->FindVendor("ostrel-brightness");
  ASSERT_NE(brightness, nullptr);
  EXPECT_TRUE(brightness->numeric);
  // Both ends are allowed values: the job tests accept -20 and refuse 21.
  EXPECT_EQ(brightness->min, -20);
  EXPECT_EQ(brightness->max, 20);
  const VendorSetting* improve = model->FindVendor("ostrel-improve-output");
  ASSERT_NE(improve, nullptr);
  // Values keep the table's spelling; a job's "less-paper-curl" is turned back into
  // ZVLessPaperCurl when its choices are planned.
  EXPECT_EQ(improve->values, (std::vector<std::string>{"OFF", "ZVLessPaperCurl", "ZVFixIntensity"}));
  EXPECT_EQ(improve->label, "Improve Output");
}

TEST(VendorStrings, LabelsFromTheSettingsTable) {
  std::string error;
  const auto model = LoadModel(MODELS_DIR, "LX6000", error);
  ASSERT_TRUE(model) << error;
  const std::string strings = VendorStrings({*model});
  // The attribute name alone labels the setting, and name.keyword labels one of its values. Each
  // line is searched for separately, so neither their order nor further lines matter.
  for (const char* line : {"\"ostrel-improve-output\" = \"Improve Output\";\n",
                           "\"ostrel-improve-output.less-paper-curl\" = \"Reduce Paper Curl\";\n",
                           "\"ostrel-brightness\" = \"Brightness\";\n", "\"ostrel-gray.on\" = \"ON\";\n"}) {
    EXPECT_NE(strings.find(line), std::string::npos) << line;
  }
}

// Writes a minimal model M1 into a directory of its own before each test, so a test may overwrite
// or add files without affecting the others.
class SmallModel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("M1/inf/paperinf", "M1 paperinf 300dpi RGB\nLetter: 2550 3300\nA4: 2480 3508\n");
    // Only A4 has an imaging area; Letter is still expected among the papers.
    dir.Write("M1/inf/ImagingArea", "A4: 10 20 585 822\n");
    dir.Write("M1/inf/PaperDimension", "A4: 595 842\nLetter: 612 792\n");
    dir.Write("M1/inf/zvM1rc", "[M1]\nPageSize=A4\n");
    // Legal is offered here but has neither a raster size nor dimensions in the files above, so it
    // must be left out.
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
  const PaperSize& a4 = model->papers[0];
  EXPECT_EQ(a4.leftPt, 10);
  EXPECT_EQ(a4.bottomPt, 20);
  // The imaging area gives the corners of the printable box, while the paper stores margins: right
  // is 595 - 585 = 10 and top is 842 - 822 = 20. Left and bottom are taken as they stand.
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

  dir.Write("M2/inf/paperinf", "M2 paperinf 600dpi RGB\n");
  errors.clear();
  // M2 has only its paperinf. It adds one error, and M1 is still loaded: a broken model does not
  // stop the others.
  EXPECT_EQ(LoadModels(dir.path(), errors).size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "M2: cannot read " + dir.path() + "/M2/inf/zvM2rc");

  std::string error;
  // Replaces M1's function list so that its only offered size is the one without raster data. With
  // no paper left the whole model is refused.
  dir.Write("M1/inf/zvM1func", "[SelectionItem]\nPageSize={Legal}\n");
  EXPECT_FALSE(LoadModel(dir.path(), "M1", error));
  EXPECT_EQ(error, "M1: no offered paper size has a raster size and dimensions");
}

}  // namespace
}  // namespace printer_app
