// PPM page header reader: results, separators, comments and the stream
// position it leaves for the raster read.
#include "ppm_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

// An input stream over a copy of the bytes.
InputStream StreamOf(const std::string& bytes) {
  // A file in memory, which leaves nothing on disk to remove. Writing moves the offset to the end,
  // so it is set back to 0 before the stream reads.
  const int fd = ::memfd_create("ppm", MFD_CLOEXEC);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a stream.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::lseek(fd, 0, SEEK_SET);
  return InputStream(fd, true);
}

// Reads to the end and so uses the stream up; GetChar gives a negative value there.
std::string Rest(InputStream& in) {
  std::string rest;
  for (int c; (c = in.GetChar()) >= 0;) rest.push_back(static_cast<char>(c));
  return rest;
}

struct Case {
  std::string input;
  int nResult;
  std::string rest;  // bytes left after a 0 result
  PpmHeader header = {};
};

TEST(ReadPpmHeader, Results) {
  // 70 bytes is the longest token accepted, and its value is held at INT32_MAX; one byte more
  // makes the header malformed.
  const std::string digits70(70, '1');
  const std::string digits71(71, '1');
  // The result is 0 for a header, 1 for a stream that ends before its first byte, and -1 for
  // anything malformed. One white-space byte ends a token, so a second one in a row makes an empty
  // token: "P6\r\n" fails at the line feed. A comment takes its line end with it, so a blank line
  // after it fails too. Numbers are read leniently: "abc" is 0 and "8#" is 8.
  const Case cases[] = {
      {"", 1, ""},
      {"P6\n8 4\n255\nXYZ", 0, "XYZ", {8, 4, 255}},
      {"P6 8 4 255 \n\nraster", 0, "\n\nraster", {8, 4, 255}},  // exactly one separator taken
      {"P6\t8\v4\f255\rX", 0, "X", {8, 4, 255}},
      {"P6\n# comment\n8 4\n255\n", 0, "", {8, 4, 255}},
      {"# before\nP6 8 4 255\n", 0, "", {8, 4, 255}},
      {"#cr ends it\rP6 8 #x\n4 #y\r255 ", 0, "", {8, 4, 255}},
      {"P6 8# 4 255 ", 0, "", {8, 4, 255}},              // "#" inside a token
      {"P6 abc -5 +7 ", 0, "", {0, -5, 7}},
      {"P6 8\xa0" "9 4 255 ", 0, "", {8, 4, 255}},      // 0xA0 is a token byte
      {"P6 " + digits70 + " 4 255 ", 0, "", {INT32_MAX, 4, 255}},
      {"P6\r\n8 4\r\n255\r\n", -1, ""},
      {"P6\n# comment\n\n8 4 255\n", -1, ""},
      {" P6 8 4 255\n", -1, ""},
      {"\n", -1, ""},
      {"P6  8 4 255\n", -1, ""},
      {"P5\n8 4\n255\n", -1, ""},
      {"P6#\n8 4\n255\n", -1, ""},
      {"P60 8 4 255\n", -1, ""},
      {"p6 8 4 255\n", -1, ""},
      {"P6\n8 4\n255", -1, ""},                          // ends inside the last token
      {"P6\n# no line end", -1, ""},
      {"#", -1, ""},
      {"P6 " + digits71 + " 4 255 ", -1, ""},
      {std::string(200, 'P'), -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 40)));
    InputStream in = StreamOf(c.input);
    // Start values that no row expects, so a field the reader does not set is noticed.
    PpmHeader header{-9, -9, -9};
    EXPECT_EQ(ReadPpmHeader(&in, &header), c.nResult);
    if (c.nResult != 0) continue;
    EXPECT_EQ(header.nWidth, c.header.nWidth);
    EXPECT_EQ(header.nHeight, c.header.nHeight);
    EXPECT_EQ(header.nMaxValue, c.header.nMaxValue);
    EXPECT_EQ(Rest(in), c.rest);
  }
}

TEST(ReadPpmHeader, BackToBackPagesShareOneStream) {
  // A page of 1 x 2 pixels has 6 raster bytes. If the reader skipped more than one separator after
  // 255, it would swallow some of them.
  const std::string raster1(6, '\n');  // raster bytes that look like white space
  // Looks like another header, but has to be delivered as raster bytes. Its 11 bytes are not the
  // size of a 1 x 1 page; the test itself decides how much to read.
  const std::string raster2 = "P6 1 1 255 ";
  InputStream in = StreamOf("P6\n1 2\n255\n" + raster1 + "P6 1 1 255\n" + raster2);
  ASSERT_EQ(ReadPpmHeader(&in), 0);
  std::string got(raster1.size(), '\0');
  ASSERT_EQ(in.Read(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size())),
            got.size());
  EXPECT_EQ(got, raster1);
  ASSERT_EQ(ReadPpmHeader(&in), 0);
  got.assign(raster2.size(), '\0');
  ASSERT_EQ(in.Read(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size())),
            got.size());
  EXPECT_EQ(got, raster2);
  // With all the bytes used up, the end of the stream counts as "no more pages", not as an error.
  EXPECT_EQ(ReadPpmHeader(&in), 1);
}

TEST(ReadPpmHeader, TrailingLineFeedAfterLastPageIsMalformed) {
  InputStream in = StreamOf("P6 1 1 255 abc\n");
  ASSERT_EQ(ReadPpmHeader(&in), 0);
  std::uint8_t raster[3];
  ASSERT_EQ(in.Read(raster), 3u);
  // The three raster bytes are gone and a lone line feed remains. It is an empty first token,
  // hence -1 and not 1.
  EXPECT_EQ(ReadPpmHeader(&in), -1);
}

}  // namespace
