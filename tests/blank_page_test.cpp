// Blank page check: the "ZVSkipBlank" setting, the all-white scan down to the
// last byte of sizes that are not whole words, and bit 0 of wFlags.
#include "blank_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zvfiletool.h"

namespace {

class CheckBlankPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetProgramRcInfo(); }
  void TearDown() override { ResetProgramRcInfo(); }

  static void SetSkipBlank(const char* pszValue) {
    ASSERT_EQ(SetSelectionParam(kRowSkipBlank, pszValue, &ProgramRcInfo(), 0), 0);
  }

  // Checks a band of lines x lineBytes bytes; wFlags starts as given.
  std::int16_t Check(const std::vector<std::uint8_t>& band, int lines, int lineBytes,
                     std::uint16_t flagsBefore = 0) {
    settings_.nImageHeight = static_cast<std::int16_t>(lines);
    settings_.nLineBytes = lineBytes;
    info_.band = band;
    info_.wFlags = flagsBefore;
    return CheckBlankPage(&settings_, &info_);
  }

  JobSettings settings_;
  PageInfo info_;
};

TEST_F(CheckBlankPageTest, OffNeverSkipsAndClearsTheFlag) {
  const std::vector<std::uint8_t> white(48, 0xFF);
  EXPECT_EQ(Check(white, 4, 12, kPageBlankFlag), 0);  // OFF is the initial value
  EXPECT_EQ(info_.wFlags, 0);
  SetSkipBlank("OFF");
  EXPECT_EQ(Check(white, 4, 12, kPageBlankFlag), 0);
  EXPECT_EQ(info_.wFlags, 0);
}

TEST_F(CheckBlankPageTest, OnSkipsAnAllWhitePage) {
  SetSkipBlank("ON");
  const std::vector<std::uint8_t> white(48, 0xFF);
  EXPECT_EQ(Check(white, 4, 12), 1);
  EXPECT_EQ(info_.wFlags, kPageBlankFlag);
  // Checking the same page again gives the same answer and the same flag.
  EXPECT_EQ(CheckBlankPage(&settings_, &info_), 1);
  EXPECT_EQ(info_.wFlags, kPageBlankFlag);
}

TEST_F(CheckBlankPageTest, OneByteBelowWhiteAnywhereIsNotBlank) {
  SetSkipBlank("ON");
  // Sizes around whole words and the scan's wider strides, not all multiples of 4.
  for (const auto& [lines, lineBytes] : std::vector<std::pair<int, int>>{
           {1, 4}, {1, 5}, {1, 7}, {3, 3}, {3, 7}, {2, 16}, {1, 31}, {1, 33}, {5, 13}, {3, 67}}) {
    const std::size_t size = static_cast<std::size_t>(lines * lineBytes);
    std::vector<std::uint8_t> band(size, 0xFF);
    for (std::size_t at = 0; at < size; ++at) {
      band[at] = 0xFE;
      EXPECT_EQ(Check(band, lines, lineBytes, kPageBlankFlag), 0) << size << " bytes, 0xFE at " << at;
      EXPECT_EQ(info_.wFlags, 0) << size << " bytes, 0xFE at " << at;
      band[at] = 0xFF;
    }
    EXPECT_EQ(Check(band, lines, lineBytes), 1) << size << " bytes all white";
  }
}

TEST_F(CheckBlankPageTest, LightGreyPixelIsNotBlank) {
  SetSkipBlank("ON");
  std::vector<std::uint8_t> band(3 * 10 * 4, 0xFF);
  band[3 * 17 + 0] = 0xFE;  // (254, 254, 254): grey 253 once converted, but not white
  band[3 * 17 + 1] = 0xFE;
  band[3 * 17 + 2] = 0xFE;
  EXPECT_EQ(Check(band, 4, 30), 0);
}

TEST_F(CheckBlankPageTest, FewerThanFourBytesAreNeverBlank) {
  SetSkipBlank("ON");
  for (const auto& [lines, lineBytes] :
       std::vector<std::pair<int, int>>{{0, 3}, {1, 0}, {1, 1}, {1, 3}, {3, 1}}) {
    const std::vector<std::uint8_t> white(static_cast<std::size_t>(lines * lineBytes), 0xFF);
    EXPECT_EQ(Check(white, lines, lineBytes, kPageBlankFlag), 0) << lines << "x" << lineBytes;
    EXPECT_EQ(info_.wFlags, 0);
  }
}

TEST_F(CheckBlankPageTest, OnlyThePageRasterIsLookedAt) {
  SetSkipBlank("ON");
  // Bytes past lines x lineBytes do not count.
  std::vector<std::uint8_t> band(40, 0xFF);
  band[36] = 0;
  EXPECT_EQ(Check(band, 3, 12), 1);
  // Without a band buffer to look at, the page is not blank.
  EXPECT_EQ(Check({}, 3, 12, kPageBlankFlag), 0);
}

TEST_F(CheckBlankPageTest, SettingWithoutValueLeavesTheFlag) {
  ProgramRcInfo().pParams[kRowSkipBlank].nIndex = -1;  // no current item
  ASSERT_EQ(FindParamValue("ZVSkipBlank", &ProgramRcInfo()), nullptr);
  const std::vector<std::uint8_t> white(48, 0xFF);
  EXPECT_EQ(Check(white, 4, 12, kPageBlankFlag), 0);
  EXPECT_EQ(info_.wFlags, kPageBlankFlag);
  EXPECT_EQ(Check(white, 4, 12, 0), 0);
  EXPECT_EQ(info_.wFlags, 0);
}

TEST(IsRasterBlank, EveryByteOfEverySizeUpTo200) {
  for (std::size_t size = 0; size <= 200; ++size) {
    std::vector<std::uint8_t> raster(size, 0xFF);
    EXPECT_EQ(IsRasterBlank(raster), size >= 4) << size;
    for (std::size_t at = 0; at < size; ++at) {
      raster[at] = 0x7F;
      EXPECT_FALSE(IsRasterBlank(raster)) << size << " bytes, 0x7F at " << at;
      raster[at] = 0xFF;
    }
  }
}

}  // namespace
