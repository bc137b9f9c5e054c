// Function list reader of the settings tool: exact availability flags and ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "func_file.h"
#include "run_program.h"

namespace {

// Each test gets a new fixture object, so flags and ranges set by one test do not reach the next.
class FuncFileTest : public testing::Test {
 protected:
  // Reads `text` as a function list into a fresh table.
  int Load(const std::string& text) {
    const std::string path = dir_.Write("zvXfunc", text);
    // Returns the reader's own result: 0 for a file that was read, 1 for one that cannot be
    // opened.
    return LoadFuncFile(path.c_str(), &table_);
  }
  std::vector<int> Enabled(int nRow) const {
    std::vector<int> flags;
    const Param& param = table_.pParams[nRow];
    // Only the first nItemCount flags belong to items of the row, so the rest of the array is left
    // out.
    for (int i = 0; i < param.nItemCount; ++i) flags.push_back(param.anEnable[i]);
    return flags;
  }
  std::pair<int, int> Range(int nRow) const {
    return {table_.pParams[nRow].nMin, table_.pParams[nRow].nMax};
  }

  TempDir dir_;
  // A copy of the initial table, so loading a list leaves the shared one unchanged for other
  // tests.
  RcInfo table_ = kInitialRcInfo;
};

TEST_F(FuncFileTest, ListedItemsBecomeAvailableExactlyOnce) {
  ASSERT_EQ(Load("[SelectionItem]\nMediaType = {Plain,Thin,Plain,Bogus,Thin}\n"
                 "ZVImproveOutput={ZVFixIntensity}\n"),
            0);
  // A repeated name leaves its flag at 1 instead of adding up, and an unknown name changes no
  // flag. PageSize, which is not mentioned in the file, stays fully off.
  EXPECT_EQ(Enabled(kRowMediaType), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Enabled(kRowImproveOutput), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(Enabled(kRowPageSize), std::vector<int>(25, 0));
}

TEST_F(FuncFileTest, ListMissingItsBraceLosesTheLastItem) {
  // Legal has no comma or brace after it and is dropped. Tray1 has its comma, so what gets lost
  // there is the empty text after it, and Tray1 stays available.
  ASSERT_EQ(Load("[SelectionItem]\nPageSize={A4,Letter,Legal\nInputSlot={Tray1,\n"), 0);
  const std::vector<int> pages = Enabled(kRowPageSize);
  EXPECT_EQ(std::vector<int>(pages.begin(), pages.begin() + 3), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(Enabled(kRowInputSlot), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FuncFileTest, EntriesOnlyAddAvailability) {
  // A flag set before loading shows that entries do not reset the row. The later empty list must
  // not clear Plain either.
  table_.pParams[kRowMediaType].anEnable[11] = 1;
  ASSERT_EQ(Load("[SelectionItem]\nMediaType={Plain}\nMediaType={}\n"), 0);
  EXPECT_EQ(Enabled(kRowMediaType), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(FuncFileTest, FixedAndUnconfiguredRowsKeepTheirItems) {
  // Neither an empty list nor a quoted range may change these rows: the item flags stay 1 and the
  // range stays 0 to 0.
  ASSERT_EQ(Load("[SelectionItem]\nZVSkipBlank={}\nLanguage={}\nZVSkipBlank={\"0~9\"}\n"), 0);
  EXPECT_EQ(Enabled(kRowSkipBlank), (std::vector<int>{1, 1}));
  EXPECT_EQ(Enabled(kRowLanguage), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(Range(kRowSkipBlank), (std::pair{0, 0}));
}

TEST_F(FuncFileTest, RangesInEitherOrder) {
  struct Case {
    const char* value;
    std::pair<int, int> range;
  };
  // The two numbers are sorted, so `nMin` is the smaller one whatever the order in the file. In
  // the case with +3 and x the values are 3 and 0, which gives 0 to 3.
  const Case cases[] = {
      {"{\"1~999\"}", {1, 999}},
      {"{\"999~1\"}", {1, 999}},
      {"{\"20~-20\"}", {-20, 20}},
      {"{\"7~7\"}", {7, 7}},
      {"{\"+3~x\"}", {0, 3}},         // text without digits reads as 0
      {"{\"1~9\"junk", {1, 9}},       // nothing after the second quote counts
      {"{\"1~40000\"}", {1, 32767}},  // kept within the 16-bit fields
      {"{\"-99999~0\"}", {-32768, 0}},
      {"{1~999}", {0, 0}},  // malformed: the range stays unset
      {"{1,999}", {0, 0}},
      {"{\"1-999\"}", {0, 0}},
      {"{\"1~999}", {0, 0}},
      {"\"1~999\"", {0, 0}},
  };
  for (const Case& c : cases) {
    // Starts each case from a fresh table. Otherwise a malformed value would leave the range of
    // the case before it in place and not 0 to 0.
    table_ = kInitialRcInfo;
    ASSERT_EQ(Load(std::string("[SelectionItem]\nCopies=") + c.value + "\n"), 0);
    EXPECT_EQ(Range(kRowCopies), c.range) << c.value;
  }
}

TEST_F(FuncFileTest, OnlyTheSelectionItemSectionCounts) {
  // Each entry stands under a different heading. Text before the first heading, under another
  // section or under a heading with a doubled bracket is ignored, and so is a line starting with
  // #. Blanks inside the brackets do not matter, so Contrast is read.
  ASSERT_EQ(Load("Brightness={\"1~2\"}\n"
                 "[ Selection\tItem ]\nContrast={\"1~2\"}\n"
                 "[Other]\nRedKey={\"1~2\"}\n"
                 "[SelectionItem]]\nGreenKey={\"1~2\"}\n"
                 "[SelectionItem]\n#BlueKey={\"1~2\"}\nSaturation={\"1~2\"}\n"),
            0);
  EXPECT_EQ(Range(kRowBrightness), (std::pair{0, 0}));
  EXPECT_EQ(Range(kRowContrast), (std::pair{1, 2}));
  EXPECT_EQ(Range(kRowRedKey), (std::pair{0, 0}));
  EXPECT_EQ(Range(kRowGreenKey), (std::pair{0, 0}));
  EXPECT_EQ(Range(kRowBlueKey), (std::pair{0, 0}));
  EXPECT_EQ(Range(kRowSaturation), (std::pair{1, 2}));
}

TEST_F(FuncFileTest, MissingFileIsReportedWithItsPath) {
  const std::string path = dir_.path() + "/none";
  testing::internal::CaptureStderr();
  // The directory exists but the file does not. The message must carry the path exactly as it was
  // passed in.
  EXPECT_EQ(LoadFuncFile(path.c_str(), &table_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: " + path + " :cannot open file !!\n");
}

}  // namespace
