// Whole-program tests of the job inspector: hand-built jobs from the record
// rules, malformed jobs refused with a clear message, and real filter output
// whose PNG previews must show the pixels the filter was given.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The hex escape stops at the percent sign, which is no hex digit, so the string is one escape
// byte followed by eight characters.
const std::string kUel = "\x1b%-12345X";

// Most significant byte first: 600 is 0x258 and gives 00 00 02 58. The braces build the string
// from four chars, so zero bytes are kept instead of ending it.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A 1796-byte page header with the fields the filter sets.
std::string PageHeader(std::uint32_t width, std::uint32_t height, bool colour) {
  // Every field not set below stays zero, and so do the bytes after each short text, which ends
  // it.
  std::string h(1796, '\0');
  // Replaces as many bytes as it inserts, so the header keeps its length and later offsets stay
  // right.
  const auto put = [&h](std::size_t offset, const std::string& bytes) {
    h.replace(offset, bytes.size(), bytes);
  };
  put(0, "PwgRaster");
  put(128, "auto");
  put(276, Be32(600));
  put(280, Be32(600));
  put(352, Be32(595));
  put(356, Be32(842));
  put(372, Be32(width));
  put(376, Be32(height));
  put(384, Be32(8));
  put(388, Be32(colour ? 24 : 8));
  // One byte per channel and no padding: a colour page 3 pixels wide has 9 bytes per line, a grey
  // one 3.
  put(392, Be32(width * (colour ? 3 : 1)));
  put(400, Be32(colour ? 19 : 18));
  put(420, Be32(colour ? 3 : 1));
  return h;
}

// Ends with the newline of the language switch; callers append the sync word directly after it.
std::string PjlHeader() {
  return kUel + "@PJL \n@PJL SET HOLD=OFF\n@PJL SET JOBNAME=\"t\"\n@PJL ENTER LANGUAGE=PWGRASTER\n";
}
std::string Trailer() { return kUel + "@PJL EOJ NAME=\"t\"\n" + kUel + "\n"; }

// A 3x2 colour page: line 1 is three literal pixels, line 2 one pixel and a
// repeat run of two.
const std::string kRecord1 = std::string("\x00\xFE", 2) + "\x10\x20\x30" "\x40\x50\x60" "\x70\x80\x90";
// The explicit length 2 keeps the zero bytes, which would otherwise end the literal. The first
// byte is the line's repeat count less one. After it, 0x00 is a run of one pixel and 0x01 repeats
// the next pixel twice; in the record above, 0xFE announces 257 - 254 = 3 literal pixels. The
// records take 11 and 9 bytes, the 20 the summary test expects.
const std::string kRecord2 = std::string("\x00\x00", 2) + "\xA0\xB0\xC0" "\x01" "\xD0\xE0\xF0";
const std::vector<std::uint8_t> kPixels = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
                                           0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xD0, 0xE0, 0xF0};
// Constants at namespace scope are initialised in the order they are written, so this must stay
// below the records and above kJob.
const std::string kPage = PageHeader(3, 2, true) + kRecord1 + kRecord2;
const std::string kJob = PjlHeader() + "RaS2" + kPage + Trailer();

// Runs the inspector on the job, saved as job.prn in dir. The extra options go before the file
// name.
ProgramResult Inspect(const TempDir& dir, const std::string& job,
                      std::vector<std::string> extra = {}) {
  const std::string path = dir.Write("job.prn", job);
  std::vector<std::string> argv = {PWGJOBINSPECT_PATH};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(path);
  return RunProgram({.argv = argv});
}

struct Image {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads a PNG back with libpng's simplified API, in its own format.
Image ReadPng(const std::string& path) {
  png_image image{};
  // libpng refuses an image structure whose version is not set before the read begins.
  image.version = PNG_IMAGE_VERSION;
  Image out;
  // A file that cannot be read gives an empty Image, so the callers' comparisons fail instead of
  // the helper.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
  out.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
  // Must come after the begin call, which fills in the file's format, and before the buffer is
  // sized, since PNG_IMAGE_SIZE depends on the format. It makes libpng deliver 8-bit samples.
  image.format = out.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, so the buffer compares directly with a plain
  // list of pixels.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

TEST(Inspector, SummarisesAHandBuiltJobAndWritesItsPage) {
  const TempDir dir;
  const ProgramResult r = Inspect(dir, kJob, {"-o", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each piece is searched for on its own, so their order is not checked. The trailer line is
  // split around its offset, which is left open. The ratio is 18 raw bytes over 20 coded ones.
  for (const char* line :
       {"PJL header (4 lines):\n  @PJL \n", "  @PJL SET JOBNAME=\"t\"\n",
        "Raster stream: sync word RaS2\n",
        "  Width 3, Height 2, BitsPerColor 8, BitsPerPixel 24, BytesPerLine 9, ColorSpace 19 "
        "(sRGB), NumColors 3\n",
        "  Line data: 2 records for 2 lines, 20 bytes (raw 18 bytes, ratio 0.9:1)\n",
        "Trailer at offset ", ": EOJ NAME=\"t\"\n", "Total: 1 pages"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;
  }
  const Image png = ReadPng(dir.path() + "/page-1.png");
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  EXPECT_EQ(png.pixels, kPixels);
}

TEST(Inspector, AcceptsACancelledJobWithTheCutOffPage) {
  // The termination block, then the page being made with only its first
  // line and part of the second record.
  const std::string job = PjlHeader() + "RaS2" + kPage + std::string(5768, '\0') +
                          PageHeader(3, 2, true) + kRecord1 + kRecord2.substr(0, 4) + Trailer();
  const TempDir dir;
  const ProgramResult r = Inspect(dir, job);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cut short by the cancel after 1 of 2 lines"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Termination block: 5768 zero bytes at offset"), std::string::npos);
  EXPECT_NE(r.out.find("Total: 2 pages"), std::string::npos);
}

TEST(Inspector, AcceptsAJobWithoutPagesOrTitle) {
  const TempDir dir;
  const ProgramResult r = Inspect(dir, PjlHeader() + kUel + kUel + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("no raster data"), std::string::npos);
  EXPECT_NE(r.out.find("no EOJ line"), std::string::npos);
}

struct Malformed {
  const char* name;
  std::string job;
  const char* message;
};

TEST(Inspector, RefusesMalformedJobsWithTheFault) {
  // Stops right after the page header, so each case supplies its own line data.
  const std::string head = PjlHeader() + "RaS2" + PageHeader(3, 2, true);
  const std::string tail = Trailer();
  std::string wrongLineBytes = PageHeader(3, 2, true);
  wrongLineBytes.replace(392, 4, Be32(10));
  // Each message is a part of the expected error text. In the run case, 0x03 means four pixels on
  // a line of three. In the repeat case, the second 0x02 fills the line exactly, so only the
  // first, which asks for three lines, is at fault. The short termination block has one zero byte
  // less than the one accepted above.
  const Malformed cases[] = {
      {"no universal exit", kJob.substr(kUel.size()), "does not start with the PJL universal exit"},
      {"no language switch", kUel + "@PJL \n", "ends without \"@PJL ENTER LANGUAGE=PWGRASTER\""},
      {"line without @PJL", kUel + "@PJL \nSET X=1\n@PJL ENTER LANGUAGE=PWGRASTER\n" + tail,
       "does not start with @PJL"},
      {"no sync word", PjlHeader() + kPage + tail, "expected the sync word \"RaS2\""},
      {"run byte 0x80", head + std::string("\x00\x80", 2) + kRecord2 + tail, "run byte 0x80 at offset"},
      {"run past the line end", head + std::string("\x00\x03\x01\x02\x03", 5) + kRecord2 + tail,
       "of 4 pixels passes the end of line 1 (pixel 0 of 3)"},
      {"repeat counts above the height", head + std::string("\x02\x02\x01\x02\x03", 5) + tail,
       "stands for 3 lines, but only 2 of the page's 2 lines are left"},
      {"lines missing", head + kRecord1 + tail, "the line data ends at offset"},
      {"stray byte after a page", PjlHeader() + "RaS2" + kPage + "B" + tail,
       "stray bytes at offset"},
      {"no trailer", PjlHeader() + "RaS2" + kPage, "does not end with the PJL trailer"},
      {"short termination block", PjlHeader() + "RaS2" + kPage + std::string(5767, '\0') + tail,
       "5767 zero bytes at offset"},
      {"inconsistent BytesPerLine", PjlHeader() + "RaS2" + wrongLineBytes + kRecord1 + kRecord2 + tail,
       "has BytesPerLine 10, but Width 3 needs 9"},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const ProgramResult r = Inspect(dir, c.job);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Searching backwards from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(r.err.rfind("pwgjobinspect: ", 0), 0u) << r.err;
  }
}

// Status 2 sets these apart from a malformed job, which gives 1.
TEST(Inspector, UsageAndUnreadableFilesEndWithStatus2) {
  EXPECT_EQ(RunProgram({.argv = {PWGJOBINSPECT_PATH}}).status, 2);
  const ProgramResult r = RunProgram({.argv = {PWGJOBINSPECT_PATH, "/nonexistent/job.prn"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("/nonexistent/job.prn"), std::string::npos);
}

// The filter's own output, decoded by the inspector: the previews must hold
// the pixels the filter was given (colour), or their grey (v, v, v) -> v - 1.
TEST(Inspector, PreviewsOfFilterOutputShowTheInputPages) {
  constexpr int kWidth = 150, kHeight = 40;
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    const TempDir dir;
    dir.Write("M/inf/ImagingArea", "A4: 12 12 583 830\n");
    dir.Write("M/inf/PaperDimension", "A4: 595 842\n");
    // The filter takes the raster size from this entry, so it must agree with the size in the page
    // headers written below.
    const std::string paperinf = dir.Write(
        "M/inf/paperinf", "M paperinf 600dpi RGB\nA4: " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + "\n");
    const std::string rc = dir.Write(
        "M/inf/zvMrc", std::string("[M]\nPageSize=A4\nZVMonoColor=") + (colour ? "Auto" : "Mono") +
                           "\n");
    // Two pages mixing literal and repeat runs and repeated lines; neutral
    // pixels only, so grey is easy to state.
    std::string input;
    std::vector<std::vector<std::uint8_t>> pages;
    for (int page = 0; page < 2; ++page) {
      input += "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
      std::vector<std::uint8_t> expected;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          // The top ten rows are white and repeat as whole lines. Below them, the left 60 pixels
          // change at each step and the other 90 are one repeat run. The largest values are 59 * 4
          // + 1 = 237 and 39 * 5 = 195, so nothing wraps. Adding the page number makes swapped
          // pages show up.
          const std::uint8_t v = y < 10 ? 255 : x < 60 ? static_cast<std::uint8_t>(x * 4 + page)
                                                       : static_cast<std::uint8_t>(y * 5);
          input.append(3, static_cast<char>(v));
          if (colour) {
            expected.insert(expected.end(), 3, v);
          } else {
            // Black stays 0, as 0 - 1 would wrap to 255; white becomes 254. Column 0 of the first
            // page reaches the zero case.
            expected.push_back(v == 0 ? 0 : v - 1);
          }
        }
      }
      pages.push_back(expected);
    }
    const ProgramResult filter =
        RunProgram({.argv = {RasterfilterPath(), "-pi", paperinf, "-rc", rc},
                    .input = input,
                    .env = {{"OSTREL_PRINTERS_DIR", dir.path()}}});
    // Stops here if the filter fails, so its own message is shown rather than an inspector error
    // about a broken job.
    ASSERT_EQ(filter.status, 0) << filter.err;
    const ProgramResult r = Inspect(dir, filter.out, {"-o", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Total: 2 pages"), std::string::npos) << r.out;
    for (int page = 0; page < 2; ++page) {
      // Preview names count from 1, the expected pages from 0.
      const Image png = ReadPng(dir.path() + "/page-" + std::to_string(page + 1) + ".png");
      EXPECT_EQ(png.channels, colour ? 3 : 1);
      EXPECT_EQ(png.pixels, pages[page]) << "page " << page + 1;
    }
  }
}

}  // namespace
