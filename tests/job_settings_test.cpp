// Filter entry: job settings from the table, the paperinf reader and the
// model's ImagingArea / PaperDimension files.
#include "job_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "run_program.h"
#include "zvfiletool.h"

namespace {

// A printers root with model "M" and a paperinf file; the program's table
// selects model "M" and starts from its initial contents.
class PaperFiles : public ::testing::Test {
 protected:
  // The parameter table belongs to the whole process, so it is reset first and only then given the
  // printer name. With the variable pointing at root_, model files are looked up under
  // root_/M/inf, which is where Model() writes them.
  void SetUp() override {
    ResetProgramRcInfo();
    std::snprintf(ProgramRcInfo().szPrinterName, kPrinterNameSize, "M");
    ::setenv("OSTREL_PRINTERS_DIR", root_.path().c_str(), 1);
  }
  // Undoes both process-wide changes; otherwise a later test would inherit model "M" and a
  // directory that is gone with root_.
  void TearDown() override {
    ::unsetenv("OSTREL_PRINTERS_DIR");
    ResetProgramRcInfo();
  }
  // An ASSERT in a helper leaves only the helper, so a failure here is recorded but the calling
  // test runs on.
  void SelectPaper(const char* pszPaper) {
    ASSERT_EQ(SetSelectionParam(kRowPageSize, pszPaper, &ProgramRcInfo(), 0), 0);
  }
  // Runs ReadPaperInf on text; captures stderr into err_.
  int PaperInf(const std::string& text) {
    const std::string path = root_.Write("paperinf", text);
    // Cleared on each call, so a size left by the previous case cannot satisfy the expectations of
    // the next one.
    settings_ = JobSettings{};
    ::testing::internal::CaptureStderr();
    const int status = ReadPaperInf(path.c_str(), &settings_);
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }
  // A second call for the same file replaces its text, which the case loops rely on.
  void Model(const std::string& file, const std::string& text) {
    root_.Write("M/inf/" + file, text);
  }
  // Needs the model files written by Model() beforehand; as in PaperInf, old sizes are cleared and
  // stderr ends up in err_.
  int PaperFilesStatus() {
    settings_ = JobSettings{};
    ::testing::internal::CaptureStderr();
    const int status = ReadPaperFiles(&settings_, &ProgramRcInfo());
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }

  TempDir root_;
  JobSettings settings_;
  std::string err_;
};

// Four words, because the reader skips four white-space separated words before the first entry: "a
// b c" is malformed, while "a b c d" is a complete header with no entries.
const std::string kHeader = "Model paperinf 600dpi RGB\n";

TEST_F(PaperFiles, PaperInfMatchingRules) {
  // The longest header word accepted has 63 characters: header63 passes and this word of 64 gives
  // status 6.
  const std::string longHeaderWord = std::string(64, 'h');
  const std::string header63 = std::string(63, 'h') + " b c d\n";
  // An entry name of 1107 characters. It stands before a good A4 entry and still gives 6, so an
  // overlong word ends the reading instead of being skipped.
  const std::string longName = "Letter:" + std::string(1100, 'x');
  struct Case {
    std::string text;
    int nStatus;
    int nWidth, nHeight;  // when 0 is expected
  };
  // Entries are read in order as a name word and two numbers until the name up to its colon equals
  // the paper. "Letter: 10 x" therefore fails before the A4 entry behind it is reached, while text
  // after the match is never looked at. "A40:" and "A:" do not match A4. 40000 becomes 40000 -
  // 65536 = -25536.
  const Case cases[] = {
      {kHeader + "Letter: 10 20\nA4: 8 4\nLegal: 1 1\n", 0, 8, 4},
      {"a b\nc\td\nA4: 8 4", 0, 8, 4},               // line breaks are white space
      {kHeader + "A4:anything 8\n4\n", 0, 8, 4},     // text after the colon ignored
      {kHeader + "A4: +8 -4\n", 0, 8, -4},           // signs read as numbers
      {kHeader + "A4: 8 4\n# after the match\n", 0, 8, 4},
      {kHeader + "A4: 40000 4\n", 0, -25536, 4},     // low 16 bits kept
      {header63 + "A4: 8 4\n", 0, 8, 4},
      {kHeader + "A4 : 8 4\n", 6, 0, 0},             // colon read where a number belongs
      {kHeader + "# raster sizes\nA4: 8 4\n", 6, 0, 0},
      {kHeader + "Letter: 10\n", 6, 0, 0},
      {kHeader + "Letter: 10 x\nA4: 8 4\n", 6, 0, 0},
      {"", 6, 0, 0},
      {"   \n\n", 6, 0, 0},
      {"a b c", 6, 0, 0},
      {longHeaderWord + " b c d\nA4: 8 4\n", 6, 0, 0},
      {kHeader + longName + " 1 2\nA4: 8 4\n", 6, 0, 0},
      {kHeader, 7, 0, 0},
      {"a b c d", 7, 0, 0},
      {kHeader + "A40: 8 4\nA: 1 1\nLetter: 10 20\n\n\t \n", 7, 0, 0},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters because one text is more than 1100 long.
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(PaperInf(c.text), c.nStatus);
    if (c.nStatus == 0) {
      EXPECT_EQ(err_, "");
      EXPECT_EQ(settings_.nImageWidth, c.nWidth);
      EXPECT_EQ(settings_.nImageHeight, c.nHeight);
    } else if (c.nStatus == 6) {
      // Statuses 6 and 7 differ in their message: 6 means the text broke the entry format, 7 that
      // it ended properly without the paper.
      EXPECT_EQ(err_, "Error: A4 :invalid format found in paperinf !!\n");
    } else {
      EXPECT_EQ(err_, "Error: A4: paper info not found in paperinf !!\n");
    }
  }
}

TEST_F(PaperFiles, PaperInfUsesTheSelectedPaperAndReportsAMissingFile) {
  // With Letter selected, the well-formed A4 entry in front has to be passed over to reach 10 20.
  SelectPaper("Letter");
  EXPECT_EQ(PaperInf(kHeader + "A4: 8 4\nLetter: 10 20\n"), 0);
  EXPECT_EQ(settings_.nImageWidth, 10);
  EXPECT_EQ(PaperInf(kHeader + "A4 : 8 4\n"), 6);
  // The message names the selected paper, not the entry that is malformed, which here is the A4
  // one.
  EXPECT_EQ(err_, "Error: Letter :invalid format found in paperinf !!\n");

  const std::string missing = root_.path() + "/nothing";
  ::testing::internal::CaptureStderr();
  // Called directly, since PaperInf() would create the file first.
  EXPECT_EQ(ReadPaperInf(missing.c_str(), &settings_), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: " + missing + " :cannot open file !!\n");
}

// ImagingArea is read before PaperDimension. A malformed matching line gives 13 in the first and
// 14 in the second; 7 is left for a paper found in neither.
TEST_F(PaperFiles, ImagingAreaAndPaperDimensionMatching) {
  struct Case {
    std::string area, dimension;
    int nStatus;
    int nWidth, nHeight;
  };
  // The name word has 303 characters. Four good numbers follow, yet the line counts as malformed,
  // unlike "A4:1 2 3 4 5" with its short name word.
  const std::string longName = "A4:" + std::string(300, 'x') + " 1 2 3 4\n";
  // A matching ImagingArea line needs four numbers after its name word, so "A4:1 2 3 4" has one
  // too few. A PaperDimension line needs two and may carry more text. A paper listed only in
  // ImagingArea gives status 0 and leaves the size at 0 by 0.
  const Case cases[] = {
      {"# c\nLetter: 1 2 3 4\nA4: 1 2 3 4\n", "Letter: 1 2\nA4: 595 842 extra\n", 0, 595, 842},
      {"A4:1 2 3 4 5", "A4:\t595\t842", 0, 595, 842},  // "A4:1" is the name word
      {"A4:1 2 3 4", "A4: 595 842\n", 13, 0, 0},
      {"", "A4: 595 842\n", 0, 595, 842},             // only in PaperDimension
      {"A4: 1 2 3 4\n", "Letter: 612 792\n", 0, 0, 0},  // only in ImagingArea
      {"A4: 1 2 3\n", "A4: 595 842\n", 13, 0, 0},
      {"A4: 1 2 3 x\n", "A4: 595 842\n", 13, 0, 0},
      {"A4: 1 2 3\nA4: 1 2 3 4\n", "A4: 595 842\n", 13, 0, 0},  // the first match counts
      {longName, "A4: 595 842\n", 13, 0, 0},
      {"A4: 1 2 3 4\n", "A4: 595\n", 14, 0, 0},
      {"", "A4 595 842\n A4: 1 2\nA4:x 7 8\n", 0, 7, 8},  // no colon / leading blank: no match
      {"A4 : 1 2 3 4\n", "A40 1 2\n", 7, 0, 0},
      {" A4: 1 2 3 4\n", "\tA4: 595 842\n", 7, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area + " | " + c.dimension);
    Model("ImagingArea", c.area);
    Model("PaperDimension", c.dimension);
    EXPECT_EQ(PaperFilesStatus(), c.nStatus);
    // Statuses 13 and 14 print nothing; only the paper missing from both files is reported, in the
    // wording also used for paperinf.
    EXPECT_EQ(err_, c.nStatus == 7 ? "Error: A4: paper info not found in paperinf !!\n" : "");
    // Checked for failures too: the size must still be the 0 by 0 set before the call.
    EXPECT_EQ(settings_.nPaperWidth, c.nWidth);
    EXPECT_EQ(settings_.nPaperHeight, c.nHeight);
  }
}

TEST_F(PaperFiles, MissingModelFilesAreError1WithThePath) {
  const std::string dir = root_.path() + "/M/inf/";
  // Neither file exists yet, and the error names ImagingArea, which shows that it is opened first.
  EXPECT_EQ(PaperFilesStatus(), 1);
  EXPECT_EQ(err_, "Error: " + dir + "ImagingArea :cannot open file !!\n");
  // A pending "not found" is dropped when PaperDimension cannot be opened.
  Model("ImagingArea", "Letter: 1 2 3 4\n");
  EXPECT_EQ(PaperFilesStatus(), 1);
  EXPECT_EQ(err_, "Error: " + dir + "PaperDimension :cannot open file !!\n");
}

// Each on/off row lands in its own field; every other field keeps its source.
TEST_F(PaperFiles, FillJobSettingsCopiesEachRow) {
  Model("ImagingArea", "Letter: 1 2 3 4\n");
  Model("PaperDimension", "Letter: 612 792\n");
  const std::string paperinf = root_.Write("paperinf", kHeader + "Letter: 10 20\n");
  RcInfo& table = ProgramRcInfo();
  // Each pair goes through SplitKeyValue and SetSelectionParam as a "key=value" line, so the table
  // gets its choice indexes from the texts and not from numbers written here.
  const char* values[][2] = {{"MediaType", "BOND"},          {"PageSize", "Letter"},
                             {"InputSlot", "MPTray"},        {"ZVResolution", "Normal"},
                             {"ZVMonoColor", "Mono"},        {"ZVColorMatching", "Vivid"},
                             {"ZVImproveOutput", "ZVFixIntensity"}, {"ZVDuplex", "DuplexTumble"}};
  for (const auto& kv : values) {
    char value[kValueBufSize];
    const std::string line = std::string(kv[0]) + "=" + kv[1];
    const int row = SplitKeyValue(line.c_str(), value);
    ASSERT_EQ(SetSelectionParam(row, value, &table, 0), 0) << line;
  }
  // The values differ from each other, so two swapped fields would show, and -4 checks that the
  // sign survives.
  const std::int16_t numbers[] = {7, 3, -4, 5, 6, 8};  // rows 4, 13..17
  table.pParams[kRowCopies].nValue = numbers[0];
  // Row 13 takes numbers[1] = 3 and row 17 takes numbers[5] = 8, which are expected below as
  // brightness and blue key.
  for (int row = 13; row <= 17; ++row) table.pParams[row].nValue = numbers[row - 12];

  const int onOffRows[] = {kRowCollate, kRowGray, kRowEnhanceBlkPrt, kRowTonerSave};
  for (int on : onOffRows) {
    SCOPED_TRACE(on);
    // Exactly one row is on in each round; a row copied into a neighbour's field would fail both
    // checks.
    for (int row : onOffRows) table.pParams[row].nIndex = row == on ? 1 : 0;
    JobSettings s;
    // Must be set before the call, because FillJobSettings reads the raster size from this file.
    s.pszPaperInfPath = paperinf.c_str();
    ASSERT_EQ(FillJobSettings(&table, &s), 0);
    EXPECT_EQ(s.nMediaType, 6);
    EXPECT_EQ(s.nPaperSize, 1);
    EXPECT_EQ(s.nInputSlot, 6);
    EXPECT_EQ(s.nResolution, 1);
    EXPECT_EQ(s.nMonoColor, 0);
    EXPECT_EQ(s.nColorMatching, 2);
    EXPECT_EQ(s.nImproveOutput, 2);
    EXPECT_EQ(s.nDuplex, 1);
    EXPECT_EQ(s.nCopies, 7);
    EXPECT_EQ(s.nBrightness, 3);
    EXPECT_EQ(s.nContrast, -4);
    EXPECT_EQ(s.nRedKey, 5);
    EXPECT_EQ(s.nGreenKey, 6);
    EXPECT_EQ(s.nBlueKey, 8);
    EXPECT_EQ(s.nCollate, on == kRowCollate ? 1 : 0);
    EXPECT_EQ(s.nGray, on == kRowGray ? 1 : 0);
    EXPECT_EQ(s.nEnhanceBlkPrt, on == kRowEnhanceBlkPrt ? 1 : 0);
    EXPECT_EQ(s.nTonerSave, on == kRowTonerSave ? 1 : 0);
    EXPECT_EQ(s.nImageWidth, 10);
    EXPECT_EQ(s.nImageHeight, 20);
    // Three bytes per pixel: 10 * 3 = 30.
    EXPECT_EQ(s.nLineBytes, 30);
    EXPECT_EQ(s.nPaperWidth, 612);
    EXPECT_EQ(s.nPaperHeight, 792);
  }
}

TEST_F(PaperFiles, RasterSizesTheDriverCannotHoldAreRefused) {
  // Both model files are valid, so the status depends on the paperinf size alone.
  Model("ImagingArea", "A4: 1 2 3 4\n");
  Model("PaperDimension", "A4: 595 842\n");
  struct Case {
    const char* pszSize;
    int nStatus;
    int nLineBytes;
  };
  // Zero is allowed, negative is not, and 40000 is refused because it wraps to -25536. The limit
  // is the byte size of the whole raster: 32767 * 3 = 98301 per line, and 98301 * 21846 =
  // 2147483646 is just one below INT32_MAX.
  const Case cases[] = {
      {"0 0", 0, 0},            {"8 0", 0, 24},           {"0 8", 0, 0},
      {"-8 4", 6, 0},           {"8 -4", 6, 0},           {"40000 4", 6, 0},
      {"32767 21846", 0, 98301}, {"32767 21847", 6, 0},  // 98301 * 21847 > INT32_MAX
      {"32767 32767", 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszSize);
    const std::string paperinf = root_.Write("paperinf", kHeader + "A4: " + c.pszSize + "\n");
    JobSettings s;
    s.pszPaperInfPath = paperinf.c_str();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FillJobSettings(&ProgramRcInfo(), &s), c.nStatus);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A refused size leaves the line length at 0.
    EXPECT_EQ(s.nLineBytes, c.nLineBytes);
    EXPECT_EQ(err, c.nStatus == 0 ? "" : "Error: A4 :invalid format found in paperinf !!\n");
  }
}

}  // namespace
