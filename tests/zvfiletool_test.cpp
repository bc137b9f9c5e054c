// Settings store: the constant table, lookups and setters, line operations,
// the resource file reader, error messages and the debug log.
#include "zvfiletool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// ---------------------------------------------------------------------------
// The table as it must be, row by row.
// ---------------------------------------------------------------------------

struct ItemRow {
  const char* pszValue;
  // Text compared with ppszItemLabel. It can differ from pszValue, as in "Env" and "Envelopes",
  // and resource files name items by pszValue.
  const char* pszLabel;
  // The code GetPjpInnerValue returns for the item. It is independent of the item's position: A4
  // is item 0 with code 9.
  int nInner;
};

// A row's place in kExpectedRows is its row number, so the order of the list is part of what is
// tested.
struct RowSpec {
  const char* pszName;
  const char* pszOption;  // nullptr: no switch
  // What GetParamType must return. Rows 20 and 21 have items and yet are not PARAM_TYPE_SELECT, so
  // this does not follow from itemForm.
  int nType;
  bool itemForm;
  // Position of the current item, or -1 in a number row, which has none.
  int nIndex;
  int nValue;
  std::vector<ItemRow> items;
  int nEnabled;  // items 0 .. nEnabled-1 available at start
};

// Must stay above kExpectedRows, whose initializer copies it: objects in one source file are
// initialized in the order of their definitions.
const std::vector<ItemRow> kOnOff = {{"OFF", "OFF", 0}, {"ON", "ON", 1}};

// Item order matters as much as row order, because nIndex is a position. ZVResolution starts at
// nIndex 1, which is "Fine" with code 2. Codes need not rise with the position: in MediaType, BOND
// at position 4 has code 6 and Recycled at position 5 has code 5.
const std::vector<RowSpec> kExpectedRows = {
    {"MediaType", "-md", PARAM_TYPE_SELECT, true, 0, 0,
     {{"Plain", "Plain Paper", 0}, {"Thin", "Thin Paper", 1}, {"Thick", "Thick Paper", 2},
      {"Thicker", "Thicker Paper", 3}, {"BOND", "Bond Paper", 6},
      {"Recycled", "Recycled Paper", 5}, {"Env", "Envelopes", 7}, {"EnvThin", "Env.Thin", 8},
      {"EnvThick", "Env.Thick", 9}, {"PostCard", "PostCard", 10}, {"Label", "Label", 11},
      {"Glossy", "Glossy Paper", 12}},
     0},
    {"PageSize", "-pt", PARAM_TYPE_SELECT, true, 0, 0,
     {{"A4", "A4", 9},
      {"Letter", "Letter", 1},
      {"Legal", "Legal", 5},
      {"Executive", "Executive", 7},
      {"A5", "A5", 11},
      {"PRA5Rotated", "PRA5Rotated", 61},
      {"A6", "A6", 70},
      {"ISOB5", "ISO B5", 13},
      {"JISB5", "JIS B5", 34},
      {"JISB6", "JIS B6", 69},
      {"EnvDL", "DL", 27},
      {"EnvC5", "C5", 28},
      {"Env10", "Com-10", 20},
      {"EnvMonarch", "Monarch", 37},
      {"Zv3x5", "3 x 5", 261},
      {"FanFoldGermanLegal", "Folio", 14},
      {"Postcard", "Hagaki", 43},
      {"EnvYou4", "Envelope #4", 91},
      {"EnvChou3", "Envelope MAX", 73},
      {"210x270mm", "270mm Paper", 74},
      {"195x270mm", "16K(195x270mm)", 77},
      {"184x260mm", "16K(184x260mm)", 76},
      {"197x273mm", "16K(197x273mm)", 75},
      {"MexicanLegal", "Mexico Legal", 78},
      {"IndianLegal", "India Legal", 79}},
     0},
    {"InputSlot", "-inslot", PARAM_TYPE_SELECT, true, 0, 0,
     {{"AutoSelect", "Auto Select", 0}, {"Tray1", "Tray 1", 1}, {"Tray2", "Tray 2", 2},
      {"Tray3", "Tray 3", 3}, {"Tray4", "Tray 4", 4}, {"Tray5", "Tray 5", 5},
      {"MPTray", "MP Tray", 6}, {"Manual", "Manual", 7}},
     0},
    {"ZVResolution", "-reso", PARAM_TYPE_SELECT, true, 1, 0,
     {{"Normal", "Normal", 1}, {"Fine", "Fine", 2}}, 0},
    {"Copies", "-copies", PARAM_TYPE_NUMERIC, false, -1, 1, {}, 0},
    {"Collate", "-collate", PARAM_TYPE_SELECT, true, 0, 0, kOnOff, 0},
    {"ZVReverse", "-rev", PARAM_TYPE_SELECT, true, 0, 0, kOnOff, 0},
    {"ZVMonoColor", "-corm", PARAM_TYPE_SELECT, true, 0, 0,
     {{"Auto", "Auto", 2}, {"FullColor", "FullColor", 1}, {"Mono", "Mono", 0}}, 0},
    {"ZVColorMatching", "-cm", PARAM_TYPE_SELECT, true, 0, 0,
     {{"Auto", "Auto", 3}, {"Normal", "Normal", 1}, {"Vivid", "Vivid", 2}, {"None", "None", 0}},
     0},
    {"ZVGray", "-gray", PARAM_TYPE_SELECT, true, 0, 0, kOnOff, 0},
    {"ZVEnhanceBlkPrt", "-bp", PARAM_TYPE_SELECT, true, 0, 0, kOnOff, 0},
    {"TonerSaveMode", "-ts", PARAM_TYPE_SELECT, true, 0, 0, kOnOff, 0},
    {"ZVImproveOutput", "-improve", PARAM_TYPE_SELECT, true, 0, 0,
     {{"OFF", "off", 0},
      {"ZVLessPaperCurl", "Reduce Paper Curl", 1},
      {"ZVFixIntensity", "Improve Toner Fixing", 2}},
     0},
    {"Brightness", "-brit", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"Contrast", "-cont", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"RedKey", "-red", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"GreenKey", "-green", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"BlueKey", "-blue", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"Saturation", "-satu", PARAM_TYPE_NUMERIC, false, -1, 0, {}, 0},
    {"ZVDuplex", "-duplex", PARAM_TYPE_SELECT, true, 0, 0,
     {{"None", "Off", 0},
      {"DuplexTumble", "Shot-edged binding", 1},
      {"DuplexNoTumble", "Long-edged binding", 2}},
     0},
    {"ZVSkipBlank", "-sb", PARAM_TYPE_NONE, true, 0, 0, kOnOff, 2},
    {"Language", nullptr, PARAM_TYPE_FIXED, true, 0, 0,
     {{"us", "LANG_USA", 1}, {"canada", "LANG_CANADA", 2}, {"other", "LANG_OTHER", 0}}, 3},
};

// Walks the constant table and kExpectedRows side by side, and collects the row kinds in two bit
// masks that are checked at the end.
TEST(ParamTable, InitialTableMatchesRowByRow) {
  const RcInfo& table = kInitialRcInfo;
  EXPECT_STREQ(table.szPrinterName, "");
  // Both counts are asserted, not just expected, since the loop below indexes both lists up to row
  // 21.
  ASSERT_EQ(table.nParamCount, 22);
  ASSERT_EQ(kExpectedRows.size(), 22u);
  std::uint32_t itemMask = 0, numberMask = 0;
  for (int row = 0; row < 22; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const RowSpec& want = kExpectedRows[row];
    const Param& got = table.pParams[row];
    EXPECT_STREQ(got.pszName, want.pszName);
    if (want.pszOption == nullptr) {
      EXPECT_EQ(got.pszOption, nullptr);
    } else {
      EXPECT_STREQ(got.pszOption, want.pszOption);
    }
    EXPECT_EQ(GetParamType(row, &table), want.nType);
    EXPECT_EQ(IsItemRow(row), want.itemForm);
    // The two predicates must be exact opposites, so the rows typed NONE and FIXED count as item
    // rows too.
    EXPECT_EQ(IsNumberRow(row), !want.itemForm);
    (want.itemForm ? itemMask : numberMask) |= 1u << row;
    EXPECT_EQ(got.nIndex, want.nIndex);
    EXPECT_EQ(got.nValue, want.nValue);
    EXPECT_EQ(got.nMin, 0);
    EXPECT_EQ(got.nMax, 0);
    // Stops the test on a wrong count, as the item loop below would otherwise read past the
    // table's arrays.
    ASSERT_EQ(got.nItemCount, static_cast<int>(want.items.size()));
    // Number rows hold null arrays, so code has to know the row kind before it indexes them.
    if (want.items.empty()) {
      EXPECT_EQ(got.ppszItemLabel, nullptr);
      EXPECT_EQ(got.ppszItemValue, nullptr);
      EXPECT_EQ(got.pnInnerValue, nullptr);
    }
    for (std::size_t i = 0; i < want.items.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      EXPECT_STREQ(got.ppszItemValue[i], want.items[i].pszValue);
      EXPECT_STREQ(got.ppszItemLabel[i], want.items[i].pszLabel);
      EXPECT_EQ(got.pnInnerValue[i], want.items[i].nInner);
    }
    // Runs over the whole flag array, not just the row's items, so flags behind the last item must
    // be 0 as well.
    for (int i = 0; i < kMaxItems; ++i) {
      EXPECT_EQ(got.anEnable[i], i < want.nEnabled ? 1 : 0) << "flag " << i;
    }
  }
  // Bit n stands for row n. The number rows are 4 and 13 to 18, which gives 0x7E010; the item rows
  // are the remaining bits of 0x3FFFFF, the 22 rows together.
  EXPECT_EQ(itemMask, 0x381FEFu);
  EXPECT_EQ(numberMask, 0x7E010u);
}

// Gives each test the program's shared table in its initial state. Tests write to it freely, so
// without the reset one test's changes would reach the next in the same process.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramRcInfo(); }
  // The same table that FindParamByOption and SplitKeyValue use without being passed one, so
  // changes made through this reference affect them.
  RcInfo& table() { return ProgramRcInfo(); }
};

// PARAM_TYPE_NONE has two meanings here: the row number is out of range, or the row is row 20,
// which exists and has that type.
TEST_F(Settings, GetParamTypeOutOfRangeAndSpecialRows) {
  EXPECT_EQ(GetParamType(-1, &table()), PARAM_TYPE_NONE);
  EXPECT_EQ(GetParamType(22, &table()), PARAM_TYPE_NONE);
  EXPECT_EQ(GetParamType(20, &table()), PARAM_TYPE_NONE);
  EXPECT_EQ(GetParamType(21, &table()), PARAM_TYPE_FIXED);
  // A shortened copy shows that the limit is the table's own nParamCount: with 5 rows, row 5 is
  // out of range while row 4 still reads as numeric.
  RcInfo shortTable = kInitialRcInfo;
  shortTable.nParamCount = 5;
  EXPECT_EQ(GetParamType(5, &shortTable), PARAM_TYPE_NONE);
  EXPECT_EQ(GetParamType(4, &shortTable), PARAM_TYPE_NUMERIC);
}

// Names and switches match by whole text and case. FindParamValue returns the value text of the
// current item, hence "Fine" for ZVResolution, which starts at item 1.
TEST_F(Settings, LookupsAreExact) {
  EXPECT_EQ(FindParamValue("collate", &table()), nullptr);
  EXPECT_STREQ(FindParamValue("PageSize", &table()), "A4");
  EXPECT_STREQ(FindParamValue("ZVResolution", &table()), "Fine");
  EXPECT_EQ(FindParamValue("NoSuchKey", &table()), nullptr);

  EXPECT_EQ(FindParamByOption("-md"), 0);
  EXPECT_EQ(FindParamByOption("-sb"), 20);
  EXPECT_EQ(FindParamByOption("-satu"), 18);
  EXPECT_EQ(FindParamByOption("-rcfile"), -1);
  // Language has a null switch: the search has to get past that row, and must not fall back on the
  // row's name.
  EXPECT_EQ(FindParamByOption("Language"), -1);
  EXPECT_EQ(FindParamByOption("-MD"), -1);
  EXPECT_EQ(FindParamByOption(""), -1);
  // The lookup has to respect the row count of the program's table, so an empty table finds
  // nothing even though the row data is still there.
  table().nParamCount = 0;
  EXPECT_EQ(FindParamByOption("-md"), -1);
}

// The result is the inner code at the current item's position, so it follows a new selection:
// Zv3x5 is item 14 and its code is 261, which does not fit in a byte.
TEST_F(Settings, GetPjpInnerValueGivesCurrentItemsCode) {
  EXPECT_EQ(GetPjpInnerValue(kRowPageSize, &table()), 9);
  EXPECT_EQ(GetPjpInnerValue(kRowResolution, &table()), 2);
  ASSERT_EQ(SetSelectionParam(kRowPageSize, "Zv3x5", &table(), 0), 0);
  EXPECT_EQ(GetPjpInnerValue(kRowPageSize, &table()), 261);
}

// A refused selection leaves the row at nIndex -1, and looking up a code there would index in
// front of the array. The death test runs the call in a child process and looks for the asserted
// expression in its standard error, so rewording the assertion breaks this test.
TEST_F(Settings, GetPjpInnerValueWithoutCurrentItemAsserts) {
  ASSERT_EQ(SetSelectionParam(0, "Glossy", &table(), 1), -2);
  EXPECT_DEATH(GetPjpInnerValue(0, &table()), "pParam->nIndex >= 0");
}

TEST_F(Settings, GetParamTypeWithoutTableAsserts) {
  EXPECT_DEATH(GetParamType(0, nullptr), "pRcInfo");
}

// Traces the three results. 0 selects the item; -1 means no item has that value and the old
// selection stays; -2 means the item exists but is not available, and the selection is lost
// (nIndex -1). The last argument turns the availability check on.
TEST_F(Settings, SetSelectionParam) {
  Param& media = table().pParams[0];
  // Every MediaType flag starts at 0, so this succeeds just because the check is off; the same
  // call with the check on gives -2 below.
  EXPECT_EQ(SetSelectionParam(0, "Glossy", &table(), 0), 0);
  EXPECT_EQ(media.nIndex, 11);
  EXPECT_EQ(SetSelectionParam(0, "glossy", &table(), 1), -1);
  EXPECT_EQ(media.nIndex, 11);
  EXPECT_EQ(SetSelectionParam(0, "Glossy", &table(), 1), -2);
  EXPECT_EQ(media.nIndex, -1);
  // Makes item 4, BOND, available by hand, since no MediaType item is at the start.
  media.anEnable[4] = 1;
  EXPECT_EQ(SetSelectionParam(0, "BOND", &table(), 1), 0);
  EXPECT_EQ(media.nIndex, 4);
  media.anEnable[5] = 2;  // only exactly 1 means available
  EXPECT_EQ(SetSelectionParam(0, "Recycled", &table(), 1), -2);
  // Row 20 is available from the start.
  EXPECT_EQ(SetSelectionParam(20, "ON", &table(), 1), 0);
  EXPECT_EQ(table().pParams[20].nIndex, 1);
  // A number row has no items.
  EXPECT_EQ(SetSelectionParam(4, "ON", &table(), 0), -1);
  EXPECT_EQ(table().pParams[4].nIndex, -1);
}

// The text is read as a 32-bit number, compared with the row's range if bCheck is set, and then
// cut to 16 bits for storage. 70000 is stored as 70000 - 65536 = 4464 when unchecked, but is
// refused against 1..999 when checked.
TEST_F(Settings, SetNumericalParam) {
  Param& copies = table().pParams[4];
  struct Case {
    const char* pszText;
    int bCheck;
    int nMin, nMax;
    // 0 when stored, -3 when out of range; a refused number leaves nValue as it was.
    int nResult;
    int nStored;  // nValue afterwards
  };
  const Case cases[] = {
      {"5", 1, 0, 0, -3, 1},           // range never set: only 0 passes
      {"abc", 1, 0, 0, 0, 0},          // no digits reads as 0
      {"12abc", 0, 0, 0, 0, 12},
      {"70000", 0, 0, 0, 0, 4464},     // low 16 bits
      {"-70000", 0, 0, 0, 0, -4464},
      {"70000", 1, 1, 999, -3, 1},     // compared as 32 bits, not 4464
      {"-20", 1, -20, 20, 0, -20},
      {"20", 1, -20, 20, 0, 20},
      {"21", 1, -20, 20, -3, 1},
      {"-21", 1, -20, 20, -3, 1},
      {" \t+7", 1, -20, 20, 0, 7},
      {"99999999999", 0, 0, 0, 0, -1},  // saturates at INT32_MAX: low bits 0xFFFF
      {"-99999999999", 0, 0, 0, 0, 0},  // INT32_MIN: low bits 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszText);
    // Starts each case from 1, so that a refused number can be told from one stored as 0.
    copies.nValue = 1;
    copies.nMin = static_cast<std::int16_t>(c.nMin);
    copies.nMax = static_cast<std::int16_t>(c.nMax);
    EXPECT_EQ(SetNumericalParam(4, c.pszText, &table(), c.bCheck), c.nResult);
    EXPECT_EQ(copies.nValue, c.nStored);
    EXPECT_EQ(copies.nIndex, -1);
  }
}

// Blanks, one optional sign, then digits up to the first other character; without digits the
// result is 0. Values beyond 32 bits stop at the nearest limit instead of wrapping.
TEST(ReadInt32, ReadsLikeStrtolAndSaturates) {
  struct Case {
    const char* pszText;
    std::int32_t nValue;
  };
  // The long run of zeros before 12 shows that the value decides about saturation, not the number
  // of digits. "- 5" and "--5" give 0 because a digit has to follow the sign directly.
  const Case cases[] = {
      {"", 0},           {"abc", 0},        {"-", 0},           {"+", 0},
      {"42", 42},        {"  -42x", -42},   {"\n\v\f\r\t9", 9}, {"- 5", 0},
      {"--5", 0},        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},         {"-2147483649", INT32_MIN},
      {"000000000000000000000012", 12},   {"99999999999999999999999", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadInt32(c.pszText), c.nValue) << '"' << c.pszText << '"';
}

TEST(TraceLog, DoesNothing) { EXPECT_EQ(TraceLog("x%d", 1), 0); }

// ---------------------------------------------------------------------------
// Line operations
// ---------------------------------------------------------------------------

TEST(LineOps, RemoveBlanks) {
  // Has to be a writable array, as the text is shortened in place. Spaces and tabs go, including
  // those inside words, but the carriage return stays: dropping it at a line end is ReadFileLine's
  // job.
  char text[] = " a\tb  c=\t d \r";
  EXPECT_EQ(RemoveBlanks(text), text);
  EXPECT_STREQ(text, "abc=d\r");
  char empty[] = " \t ";
  EXPECT_STREQ(RemoveBlanks(empty), "");
}

// Returns the row number of the key, -1 for a key that names no row, and -2 for a line without an
// equals sign. The split is at the first equals sign, so "Language=a=b" has the value "a=b".
TEST(LineOps, SplitKeyValue) {
  ResetProgramRcInfo();
  // The preset text shows that the buffer is left alone when there is no equals sign. With one,
  // the value is copied even if the key is unknown, as "=x" below shows.
  char value[kValueBufSize] = "untouched";
  EXPECT_EQ(SplitKeyValue("MediaType", value), -2);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(SplitKeyValue("MediaType=Plain", value), 0);
  EXPECT_STREQ(value, "Plain");
  EXPECT_EQ(SplitKeyValue("Language=a=b", value), 21);
  EXPECT_STREQ(value, "a=b");
  EXPECT_EQ(SplitKeyValue("=x", value), -1);
  EXPECT_STREQ(value, "x");
  EXPECT_EQ(SplitKeyValue("mediatype=Plain", value), -1);
  EXPECT_EQ(SplitKeyValue("Copies=", value), 4);
  EXPECT_STREQ(value, "");
  // A value as long as a whole line still fits.
  const std::string longLine = "Copies=" + std::string(1016, '7');
  // The line has 7 + 1016 = 1023 characters, the longest piece ReadFileLine returns in the test
  // below, so the value buffer has to hold nearly a whole line.
  EXPECT_EQ(SplitKeyValue(longLine.c_str(), value), 4);
  EXPECT_EQ(std::string(value), std::string(1016, '7'));
  ProgramRcInfo().nParamCount = 0;
  EXPECT_EQ(SplitKeyValue("MediaType=Plain", value), -1);
  // This test does not use the Settings fixture, so it puts back the row count itself.
  ResetProgramRcInfo();
}

TEST(LineOps, ReadFileLineSplitsLongLinesAndEndsLinesAtCrLf) {
  const std::string longLine(1500, 'x');
  const std::string text = "a\r\n\n" + longLine + "\nb\rc\nlast\r";
  // The stream reads directly from text, which therefore has to outlive it; the "r" mode is what
  // makes the const_cast harmless. The size leaves out the terminating null, so the stream ends
  // after the last carriage return.
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  ASSERT_NE(file, nullptr);
  char buf[kLineBufSize];
  ASSERT_EQ(ReadFileLine(buf, kLineBufSize, file), buf);
  EXPECT_STREQ(buf, "a");  // a carriage return before the line end is part of it
  ASSERT_NE(ReadFileLine(buf, kLineBufSize, file), nullptr);
  // An empty line gives an empty string, not a null pointer, which is kept for the end of the
  // file.
  EXPECT_STREQ(buf, "");
  ASSERT_NE(ReadFileLine(buf, kLineBufSize, file), nullptr);
  // The 1500 characters arrive in two pieces: 1023 plus the terminator now, and the other 477 with
  // the next call.
  EXPECT_EQ(std::string(buf), std::string(1023, 'x'));
  ASSERT_NE(ReadFileLine(buf, kLineBufSize, file), nullptr);
  EXPECT_EQ(std::string(buf), std::string(477, 'x'));
  ASSERT_NE(ReadFileLine(buf, kLineBufSize, file), nullptr);
  EXPECT_STREQ(buf, "b\rc");  // elsewhere it stays
  ASSERT_NE(ReadFileLine(buf, kLineBufSize, file), nullptr);
  EXPECT_STREQ(buf, "last");  // so does the end of the file
  EXPECT_EQ(ReadFileLine(buf, kLineBufSize, file), nullptr);
  std::fclose(file);
}

// ---------------------------------------------------------------------------
// Resource file reader
// ---------------------------------------------------------------------------

class RcFile : public Settings {
 protected:
  // Reads text as a resource file; returns the status and captures stderr.
  int Read(const std::string& text) {
    // Uses the same file name for each call, so a test can read several texts one after another.
    const std::string path = dir_.Write("rc", text);
    ::testing::internal::CaptureStderr();
    const int status = ReadRcFile(path.c_str(), &table());
    // Ends the capture before returning: the test framework allows one standard error capture at a
    // time, and the next Read starts another.
    err_ = ::testing::internal::GetCapturedStderr();
    return status;
  }
  const Param& row(int n) { return table().pParams[n]; }
  TempDir dir_;
  // Standard error of the latest Read.
  std::string err_;
};

// Unknown keys and lines without an equals sign are skipped in silence, with status 0. Blanks are
// removed from the header too, which turns "[ My Printer ]" into "MyPrinter".
TEST_F(RcFile, ReadsHeaderAndEntries) {
  EXPECT_EQ(Read("# comment\n\n  \t\n[ My Printer ]\n"
                 "  Media Type = Glossy\n"  // blanks inside the key change nothing
                 "PageSize=Letter\n"
                 "Copies=70000\n"
                 "Brightness=5x\n"
                 "Contrast=\n"
                 "RedKey=-3\n"
                 "Unknown=1\n"
                 "no equals sign\n"
                 "ZVDuplex=DuplexNoTumble\n"
                 "ZVDuplex=DuplexTumble\n"  // the later entry wins
                 "#PageSize=Legal\n"),
            0);
  EXPECT_EQ(err_, "");
  EXPECT_STREQ(table().szPrinterName, "MyPrinter");
  // Glossy is taken although its flag is 0: the reader does not check availability.
  EXPECT_EQ(row(0).nIndex, 11);
  EXPECT_EQ(row(1).nIndex, 1);
  // Nor does it check the range: 70000 is cut to 4464, where a check against the initial range
  // 0..0 would have refused it.
  EXPECT_EQ(row(4).nValue, 4464);
  EXPECT_EQ(row(13).nValue, 5);
  EXPECT_EQ(row(14).nValue, 0);
  EXPECT_EQ(row(15).nValue, -3);
  EXPECT_EQ(row(19).nIndex, 1);
  EXPECT_EQ(row(3).nIndex, 1);  // no entry: keeps its value
}

// An entry that matches nothing leaves the earlier selection in place and is no error.
// "PageSize=A4=more" has the value "A4=more", which is not an item, so Letter stays.
TEST_F(RcFile, ValuesThatNameNoItemAreSkipped) {
  EXPECT_EQ(Read("[P]\nMediaType=Thin\nMediaType=thick\nmediatype=Thick\n"
                 "PageSize=Letter\nPageSize=A4=more\n"
                 "Collate=ON\r\nCopies=3\r\n"),
            0);
  EXPECT_EQ(row(0).nIndex, 1);
  EXPECT_EQ(row(1).nIndex, 1);
  EXPECT_EQ(row(5).nIndex, 1);  // CRLF line ends read as line ends
  EXPECT_EQ(row(4).nValue, 3);  // a number still reads its digits
}

// The name ends at the first closing bracket or at the end of the line. 31 characters is the
// longest name accepted; one of 32 is refused, not cut. "[ ]" fails like "[]" once its blank is
// gone.
TEST_F(RcFile, HeaderNameForms) {
  struct Case {
    const char* pszHeader;
    int nStatus;
    const char* pszName;  // when read
  };
  // These strings are kept in variables because the cases below hold pointers into them.
  const std::string name31(31, 'n');
  const std::string name32(32, 'n');
  const std::string h31 = "[" + name31 + "]";
  const std::string h32 = "[" + name32 + "]";
  const Case cases[] = {
      {"[Open", 0, "Open"},
      {"[A]trailing]text", 0, "A"},
      {h31.c_str(), 0, name31.c_str()},
      {h32.c_str(), 5, ""},
      {"[", 5, ""},
      {"[]", 5, ""},
      {"[ ]", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszHeader);
    // Clears the name read by the case before; otherwise a refused header would show that name
    // instead of an empty one.
    ResetProgramRcInfo();
    EXPECT_EQ(Read(std::string(c.pszHeader) + "\nCopies=2\n"), c.nStatus);
    EXPECT_STREQ(table().szPrinterName, c.pszName);
    EXPECT_EQ(err_, c.nStatus == 0 ? "" : "Error: invalid printer name at rc-file !!\n");
  }
}

// A file holds one section, and its header has to come before the first entry. Both violations end
// the read with status 5.
TEST_F(RcFile, EntryBeforeHeaderAndSecondHeaderFail) {
  EXPECT_EQ(Read("Copies=2\n[P]\n"), 5);
  EXPECT_EQ(err_, "Error: invalid printer name at rc-file !!\n");
  EXPECT_EQ(row(4).nValue, 1);
  EXPECT_STREQ(table().szPrinterName, "");

  // The reader works line by line and undoes nothing, so after status 5 the table can be partly
  // changed, as the checks below show.
  ResetProgramRcInfo();
  EXPECT_EQ(Read("[P]\nCopies=2\n[Q]\nCopies=3\n"), 5);
  EXPECT_EQ(err_, "Error: invalid printer name at rc-file !!\n");
  EXPECT_EQ(row(4).nValue, 2);  // entries before the failure stay applied
  EXPECT_STREQ(table().szPrinterName, "P");
}

TEST_F(RcFile, CommentsOnlyAndEmptyFilesReadAndKeepTheName) {
  // A preset name makes "kept" distinguishable from "cleared". A missing header is accepted here
  // because no entry needs one.
  std::snprintf(table().szPrinterName, kPrinterNameSize, "Before");
  EXPECT_EQ(Read("# only\n\n   \n#[X]\n"), 0);
  EXPECT_EQ(Read(""), 0);
  EXPECT_STREQ(table().szPrinterName, "Before");
  EXPECT_EQ(err_, "");
}

TEST_F(RcFile, MissingFileIsError1WithThePath) {
  const std::string path = dir_.path() + "/missing";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadRcFile(path.c_str(), &table()), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error: " + path + " :cannot open file !!\n");
}

// A reporter passed in hears of each failure in place of standard error;
// OpenFailureKept keeps the open failures it is asked to and prints the rest.
TEST_F(RcFile, FailuresGoToTheReporterPassedIn) {
  struct Told {
    int nCode;
    std::string detail;
    int nErrno;
    bool operator==(const Told&) const = default;
  };
  // Stands in for the default reporter and notes each call in order. Returning nCode matters, as
  // the statuses expected from ReadRcFile below are these codes.
  struct Recorder final : ErrorReporter {
    int Report(int nCode, const char* pszDetail, int nErrno) override {
      // The detail may be null, and a std::string must not be built from a null pointer.
      told.push_back({nCode, pszDetail ? pszDetail : "<none>", nErrno});
      return nCode;
    }
    std::vector<Told> told;
  };
  const std::string missing = dir_.path() + "/missing";
  const std::string invalid = dir_.Write("invalid", "[]\n");
  Recorder recorder;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ReadRcFile(missing.c_str(), &table(), recorder), 1);
  EXPECT_EQ(ReadRcFile(invalid.c_str(), &table(), recorder), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // An open failure comes with the path and the errno of the open; a bad header has neither, so
  // its detail is null and its errno 0.
  EXPECT_EQ(recorder.told, (std::vector<Told>{{1, missing, ENOENT}, {5, "<none>", 0}}));

  using Keep = OpenFailureKept::Keep;
  struct Case {
    Keep keep;
    int nCode, nErrno;
    const char* printed;
    int kept;
  };
  // kAnyOpen keeps code 1 whatever the errno. kMissing keeps it just for ENOENT and ENOTDIR, where
  // the path does not exist, so a file that exists but may not be read is still reported to the
  // user. Code 5 is printed in both modes.
  const Case cases[] = {
      {Keep::kAnyOpen, 1, EACCES, "", EACCES},
      {Keep::kAnyOpen, 5, 0, "Error: invalid printer name at rc-file !!\n", 0},
      {Keep::kMissing, 1, ENOENT, "", ENOENT},
      {Keep::kMissing, 1, ENOTDIR, "", ENOTDIR},
      {Keep::kMissing, 1, EACCES, "Error: /p :cannot open file !!\n", 0},
      {Keep::kMissing, 5, 0, "Error: invalid printer name at rc-file !!\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nCode) + " " + std::to_string(c.nErrno));
    OpenFailureKept kept(c.keep);
    ::testing::internal::CaptureStderr();
    // Report returns the code whether it kept the failure or printed it, so the caller sees the
    // same status either way.
    EXPECT_EQ(kept.Report(c.nCode, c.nCode == 1 ? "/p" : nullptr, c.nErrno), c.nCode);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(kept.openErrno(), c.kept);
  }
}

// Builds the text from a changed copy, reads it into the program's table and compares the two.
// This holds the names and item values to a form the reader accepts.
TEST_F(RcFile, WrittenTableReadsBack) {
  // The form the settings tool writes: header then every row in order.
  RcInfo changed = kInitialRcInfo;
  std::string text = "[Model]\n";
  for (int i = 0; i < kParamCount; ++i) {
    Param& p = changed.pParams[i];
    if (IsItemRow(i)) {
      // The last item differs from the initial selection in every item row but ZVResolution, which
      // already starts on its last item.
      p.nIndex = static_cast<std::int16_t>(p.nItemCount - 1);
      text += std::string(p.pszName) + "=" + p.ppszItemValue[p.nIndex] + "\n";
    } else {
      // A different number for each row, so a value that ends up in the wrong row is noticed.
      p.nValue = static_cast<std::int16_t>(-i);
      text += std::string(p.pszName) + "=" + std::to_string(p.nValue) + "\n";
    }
  }
  EXPECT_EQ(Read(text), 0);
  for (int i = 0; i < kParamCount; ++i) {
    EXPECT_EQ(row(i).nIndex, changed.pParams[i].nIndex) << i;
    EXPECT_EQ(row(i).nValue, changed.pParams[i].nValue) << i;
  }
}

// ---------------------------------------------------------------------------
// Error messages
// ---------------------------------------------------------------------------

TEST(ReportError, PlainAndDetailFormsOfAllCodes) {
  struct Case {
    int nCode;
    // Null for codes 6 to 8, whose form without a detail is not tested.
    const char* pszPlain;   // printed without detail
    const char* pszDetail;  // printed with the detail "D"
  };
  // Codes 3, 4, 5, 9 and 10 ignore the detail. The spacing is exact: codes 7 and 8 print "D:"
  // where the others that use the detail print "D :".
  const Case cases[] = {
      {1, "Error: cannot open file !!\n", "Error: D :cannot open file !!\n"},
      {2, "Error: invalid option !!\n", "Error: D :invalid option !!\n"},
      {3, "Error: exception handling !!\n", "Error: exception handling !!\n"},
      {4, "Error: section not found !!\n", "Error: section not found !!\n"},
      {5, "Error: invalid printer name at rc-file !!\n",
       "Error: invalid printer name at rc-file !!\n"},
      {6, nullptr, "Error: D :invalid format found in paperinf !!\n"},
      {7, nullptr, "Error: D: paper info not found in paperinf !!\n"},
      {8, nullptr, "Error: D: this model is not supported !!\n"},
      {9, "Error: memory allocation failed !!\n", "Error: memory allocation failed !!\n"},
      {10, "Error: error occurred at print phase !!\n",
       "Error: error occurred at print phase !!\n"},
      {11, "Error: prohibited item is selected !!\n", "Error: D :prohibited item is selected !!\n"},
      {12, "Error: out of setting range !!\n", "Error: D :out of setting range !!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nCode);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReportError(c.nCode, "D"), c.nCode);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.pszDetail);
    if (c.pszPlain != nullptr) {
      ::testing::internal::CaptureStderr();
      EXPECT_EQ(ReportError(c.nCode), c.nCode);
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.pszPlain);
    }
  }
  // A detail with a conversion in it is printed as it is.
  ::testing::internal::CaptureStderr();
  // A path may contain percent signs, so it has to be printed as data and not be used as part of
  // the format.
  ReportError(ErrorCode::ERR_OPEN_FILE, "/x%s%d");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: /x%s%d :cannot open file !!\n");
}

// Codes outside 1 to 12 are passed back without a message, even when a detail is given.
TEST(ReportError, OtherCodesPrintNothing) {
  for (int code : {0, -1, 13, 14, 100}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReportError(code, "D"), code);
    EXPECT_EQ(ReportError(code), code);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// ---------------------------------------------------------------------------
// Debug log. Each case runs in a child process, since the log stays open for
// the life of a process. An existing log is put aside and restored.
// ---------------------------------------------------------------------------

class DebugLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    aside_ = dir_.path() + "/aside";
    std::error_code ec;
    // Tests for a link first, because exists() follows links and would miss one whose target is
    // gone.
    hadLog_ = std::filesystem::is_symlink(kDebugLogPath, ec) ||
              std::filesystem::exists(kDebugLogPath, ec);
    // Copies a link as a link, not the file it points to, so that TearDown can put the same thing
    // back.
    if (hadLog_) std::filesystem::copy(kDebugLogPath, aside_,
                                       std::filesystem::copy_options::copy_symlinks, ec);
    std::filesystem::remove(kDebugLogPath, ec);
  }
  void TearDown() override {
    std::error_code ec;
    // What the test left has to go first, since the copy below does not overwrite an existing
    // file. dir_ is still there at this point; it is removed with the fixture after TearDown.
    std::filesystem::remove(kDebugLogPath, ec);
    if (hadLog_) std::filesystem::copy(aside_, kDebugLogPath,
                                       std::filesystem::copy_options::copy_symlinks, ec);
  }
  TempDir dir_;
  std::string aside_;
  bool hadLog_ = false;
};

// In the child: logs twice and checks that each text is in the file when the
// call returns. (Another filter run may append to the shared log meanwhile.)
[[noreturn]] void LogAndCheckFlushed(const std::string& before) {
  // DebugLog returns the number of characters written, as printf does: "first 1\n" has 8 and
  // "second\n" has 7.
  const int n1 = DebugLog("first %d\n", 1);
  // Reads the file separately from the log's own stream, so text still waiting in that stream's
  // buffer would be missing here.
  const std::string after1 = ReadFileBytes(kDebugLogPath).value_or("");
  const int n2 = DebugLog("%s\n", "second");
  const std::string after2 = ReadFileBytes(kDebugLogPath).value_or("");
  const bool ok = n1 == 8 && n2 == 7 && after1.starts_with(before + "first 1\n") &&
                  after2.starts_with(before + "first 1\n") && after2.ends_with("second\n");
  // _exit skips the flush of open streams, so the child does not print again what it inherited in
  // the parent's buffers.
  _exit(ok ? 0 : 3);
}

// One test for the three cases, so that parallel test runs never work on the
// shared log at the same time.
TEST_F(DebugLogFile, CreatesAppendsFlushesAndRefusesASymbolicLink) {
  // Created with mode 0600 whatever the umask, each call's text in the file at once.
  EXPECT_EXIT(
      {
        ::umask(0);
        LogAndCheckFlushed("");
      },
      ::testing::ExitedWithCode(0), "");
  // The child's log is still on disk for the parent to examine. lstat looks at the name itself, so
  // a link there would fail the regular file check.
  struct stat st {};
  ASSERT_EQ(::lstat(kDebugLogPath, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // An existing log is appended to.
  {
    // Mode "w" drops the text of the first case, so the file starts with exactly "old\n".
    std::FILE* f = std::fopen(kDebugLogPath, "w");
    ASSERT_NE(f, nullptr);
    std::fputs("old\n", f);
    std::fclose(f);
  }
  EXPECT_EXIT(LogAndCheckFlushed("old\n"), ::testing::ExitedWithCode(0), "");

  // A symbolic link in its place is not followed: the call fails, its message
  // goes to standard error once, and standard output stays clean.
  const std::string target = dir_.path() + "/target";
  const std::string out = dir_.path() + "/stdout";
  const std::string err = dir_.path() + "/stderr";
  // symlink() fails if the name is taken, so the log of the case before has to go first.
  std::filesystem::remove(kDebugLogPath);
  ASSERT_EQ(::symlink(target.c_str(), kDebugLogPath), 0);
  // The child sends its output to files that the parent reads afterwards. Exit code 1 is the
  // expected one: both calls returned -1. Code 0 means a call did not fail, and 4 that a stream
  // could not be redirected.
  EXPECT_EXIT(
      {
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(4);
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(4);
        const bool failed = DebugLog("never\n") == -1 && DebugLog("again\n") == -1;
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(1), "");
  std::filesystem::remove(kDebugLogPath);
  // An optional without a value does not equal "", so this also fails if the file could not be
  // read.
  EXPECT_EQ(ReadFileBytes(out), "");
  // Two calls failed but the message appears once, so the second failure has to be silent.
  EXPECT_EQ(ReadFileBytes(err), std::string("\n!!! log file open error.!!! [") + kDebugLogPath +
                                    "]\n");
  // The target did not exist before, so an open that followed the link would have created it.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
