// Client raster lines to the filter's PPM pages: crop, pad, grey to RGB.
#include "page_feed.h"

#include <gtest/gtest.h>

namespace printer_app {
namespace {

// Runs the lines through a PageFeed and returns all it wrote, header included. The writer copies
// the bytes at once, as the span is only a view of them. Finish has to succeed even when fewer
// lines than the page height were given.
std::string Feed(int clientWidth, ClientPixels pixels, int width, int height,
                 const std::vector<std::vector<std::uint8_t>>& lines) {
  std::string out;
  PageFeed page(clientWidth, pixels, width, height, [&](std::span<const std::uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return true;
  });
  for (unsigned y = 0; y < lines.size(); ++y) page.Line(y, lines[y].data());
  EXPECT_TRUE(page.Finish());
  return out;
}

TEST(PageFeed, CropsPadsAndExpandsTable) {
  const std::string W = "\xff\xff\xff";
  const struct {
    const char* what;
    int clientWidth;
    ClientPixels pixels;
    std::vector<std::vector<std::uint8_t>> lines;
    // Built from C strings, which end at a zero octet, so the rows use only nonzero pixel values.
    std::string body;  // after the header of a 2x2 page
  } cases[] = {
      {"exact RGB", 2, ClientPixels::kRgb8, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
       "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c"},
      {"one column short, one line short: white", 1, ClientPixels::kRgb8, {{1, 2, 3}}, "\x01\x02\x03" + W + W + W},
      {"wider and taller: cropped", 3, ClientPixels::kRgb8,
       {{1, 1, 1, 2, 2, 2, 9, 9, 9}, {3, 3, 3, 4, 4, 4, 9, 9, 9}, {9, 9, 9, 9, 9, 9, 9, 9, 9}},
       "\x01\x01\x01\x02\x02\x02\x03\x03\x03\x04\x04\x04"},
      {"grey expanded", 2, ClientPixels::kGrey8, {{0x10, 0x20}, {0x30, 0x40}},
       "\x10\x10\x10\x20\x20\x20\x30\x30\x30\x40\x40\x40"},
  };
  for (const auto& c : cases) {
    // A 2x2 page has 12 octets after the header. In the short row one pixel is given, and the
    // other three come out white.
    EXPECT_EQ(Feed(c.clientWidth, c.pixels, 2, 2, c.lines), "P6\n2 2\n255\n" + c.body) << c.what;
  }
}

TEST(PageFeed, WriterFailureStopsThePage) {
  int calls = 0;
  // The writer takes the first call and refuses the second, which happens before Line(0) returns.
  PageFeed page(2, ClientPixels::kRgb8, 2, 3, [&](std::span<const std::uint8_t>) { return ++calls < 2; });
  const std::uint8_t line[6] = {};
  EXPECT_FALSE(page.Line(0, line));
  EXPECT_FALSE(page.Line(1, line));
  EXPECT_FALSE(page.Finish());
  // Still 2: after the refusal, neither the next line nor Finish calls the writer again, though
  // the page is incomplete.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace printer_app
