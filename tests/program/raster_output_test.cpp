// Whole jobs of the filter with a small fixture model: the PJL framing around
// the PWG raster stream, every page decoded with libcups and by a strict record
// reader and compared with the input (grey, turned back sides, skipped blank
// pages, copies), a page file that cannot be written or created, and no page
// file left behind.
#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pwg_reference.h"
#include "run_program.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fixture model RTEST: paper A4 is a 16 x 8 pixel raster on 2 x 1 points,
// Letter a 64 x 64 raster on 8 x 8 points.
const std::string kPrintersRoot = std::string(FIXTURES_DIR) + "/raster/printers";
const std::string kPaperInf = kPrintersRoot + "/RTEST/inf/paperinf";
const std::string kEnterPwg = "@PJL ENTER LANGUAGE=PWGRASTER\n";
const std::string kTrailer = "\x1b%-12345X\x1b%-12345X\n";

struct Raster {
  int width = 16;
  int height = 8;
  Bytes rgb;
};

Raster Noise(unsigned seed, int width = 16, int height = 8) {
  std::mt19937 rng(seed);
  Raster r{width, height, Bytes(static_cast<std::size_t>(width * height * 3))};
  for (auto& b : r.rgb) b = static_cast<std::uint8_t>(rng());
  // Some runs and repeated lines among the noise.
  for (int x = 0; x < width / 2; ++x) std::memcpy(&r.rgb[static_cast<std::size_t>(3 * x)], "\x10\x20\x30", 3);
  if (height > 2) {
    std::memcpy(&r.rgb[static_cast<std::size_t>(width * 3)], r.rgb.data(), static_cast<std::size_t>(width * 3));
  }
  return r;
}

Raster Filled(std::uint8_t value, int width = 16, int height = 8) {
  return {width, height, Bytes(static_cast<std::size_t>(width * height * 3), value)};
}

// A page as the printer must receive it: grey and/or turned by 180 degrees.
Bytes Expected(const Raster& page, bool grey, bool turned) {
  Bytes out;
  const int w = page.width, h = page.height;
  for (int k = 0; k < h; ++k) {
    const int y = turned ? h - 1 - k : k;
    for (int j = 0; j < w; ++j) {
      const int x = turned ? w - 1 - j : j;
      const std::uint8_t* p = page.rgb.data() + 3 * (y * w + x);
      if (grey) {
        out.push_back(ReferenceGrey(p[0], p[1], p[2]));
      } else {
        out.insert(out.end(), p, p + 3);
      }
    }
  }
  return out;
}

struct DecodedPage {
  std::uint32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0, colorSpace = 0;
  std::uint32_t pageWidth = 0, pageHeight = 0;
  Bytes pixels;
};

std::uint32_t Be32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<std::uint8_t>(s[at + k]);
  return v;
}

// Reads the raster stream strictly: "RaS2", then per page a 1796-byte header
// and line records whose runs cover exactly the width and whose repeat counts
// add up to exactly the height, with nothing after the last page.
::testing::AssertionResult ParseStrict(const std::string& raster, std::vector<DecodedPage>* pages) {
  if (raster.substr(0, 4) != "RaS2") return ::testing::AssertionFailure() << "no sync word";
  std::size_t pos = 4;
  while (pos < raster.size()) {
    if (raster.size() - pos < 1796) return ::testing::AssertionFailure() << "short page header at " << pos;
    DecodedPage page;
    page.pageWidth = Be32(raster, pos + 352);
    page.pageHeight = Be32(raster, pos + 356);
    page.width = Be32(raster, pos + 372);
    page.height = Be32(raster, pos + 376);
    page.bitsPerPixel = Be32(raster, pos + 388);
    page.bytesPerLine = Be32(raster, pos + 392);
    page.colorSpace = Be32(raster, pos + 400);
    pos += 1796;
    const std::size_t bpp = page.bitsPerPixel / 8;
    if (bpp == 0 || page.bytesPerLine != page.width * bpp) {
      return ::testing::AssertionFailure() << "inconsistent page header";
    }
    std::uint32_t lines = 0;
    while (lines < page.height) {
      std::string error;
      const auto record = DecodePwgRecord(
          std::span(reinterpret_cast<const std::uint8_t*>(raster.data()) + pos, raster.size() - pos),
          page.width, bpp, &error);
      if (!record) return ::testing::AssertionFailure() << "line " << lines << ": " << error;
      lines += static_cast<std::uint32_t>(record->lines);
      if (lines > page.height) return ::testing::AssertionFailure() << "repeat count past the page end";
      for (int i = 0; i < record->lines; ++i) {
        page.pixels.insert(page.pixels.end(), record->pixels.begin(), record->pixels.end());
      }
      pos += record->size;
    }
    pages->push_back(std::move(page));
  }
  return ::testing::AssertionSuccess();
}

// Decodes the raster stream with libcups.
std::vector<DecodedPage> ReadWithLibcups(const std::string& raster) {
  TempDir dir;
  const std::string path = dir.Write("job.pwg", raster);
  std::vector<DecodedPage> pages;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return pages;
  cups_raster_t* stream = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h{};
  while (stream != nullptr && cupsRasterReadHeader2(stream, &h) == 1) {
    DecodedPage page{h.cupsWidth,    h.cupsHeight,  h.cupsBitsPerPixel, h.cupsBytesPerLine,
                     h.cupsColorSpace, h.PageSize[0], h.PageSize[1],      {}};
    Bytes line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      if (cupsRasterReadPixels(stream, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) break;
      page.pixels.insert(page.pixels.end(), line.begin(), line.end());
    }
    pages.push_back(std::move(page));
  }
  if (stream != nullptr) cupsRasterClose(stream);
  ::close(fd);
  return pages;
}

// Page files of the given process still in /tmp.
std::vector<std::string> LeftPageFiles(int pid) {
  std::vector<std::string> left;
  const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
  if (DIR* dir = ::opendir("/tmp")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) left.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  return left;
}

struct Job {
  ProgramResult result;
  std::string raster;  // between the PJL header and the trailer
};

// Runs the filter on the pages with the resource file lines given. prelude is
// shell code run in the process that becomes the filter, before it starts.
// plantAt names page files of that process to plant beforehand, as symbolic
// links to a file that must stay untouched.
Job RunJob(const std::string& rcLines, const std::vector<Raster>& pages, std::string prelude = "",
           const std::vector<int>& plantAt = {}) {
  TempDir dir;
  const std::string rc = dir.Write("zvRTESTrc", "[RTEST]\n" + rcLines);
  const std::string pidFile = dir.path() + "/pid";
  const std::string target = dir.Write("planted", "planted");
  for (const int n : plantAt) prelude += " ln -s '" + target + "' /tmp/ec_tmppage_$$_" + std::to_string(n) + ";";
  std::string input;
  for (const Raster& p : pages) {
    input += "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    input.append(p.rgb.begin(), p.rgb.end());
  }
  Job job;
  std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ > \"$1\"; shift; " + prelude + " exec \"$@\"",
                                   "sh", pidFile};
  for (std::string& arg : ExecCommand({RasterfilterPath(), "-pi", kPaperInf, "-rc", rc})) {
    argv.push_back(std::move(arg));
  }
  job.result = RunProgram({.argv = argv,
                           .input = input,
                           .env = {{"OSTREL_PRINTERS_DIR", kPrintersRoot}, {"TMPDIR", dir.path()}}});
  const int pid = std::stoi(ReadFileBytes(pidFile).value_or("0"));
  EXPECT_GT(pid, 0);
  for (const int n : plantAt) {
    const std::string link = "/tmp/ec_tmppage_" + std::to_string(pid) + "_" + std::to_string(n);
    char linked[4096] = {};
    EXPECT_EQ(::readlink(link.c_str(), linked, sizeof linked - 1), static_cast<ssize_t>(target.size()));
    EXPECT_EQ(linked, target);
    ::unlink(link.c_str());
  }
  EXPECT_EQ(ReadFileBytes(target), "planted");
  EXPECT_EQ(LeftPageFiles(pid), std::vector<std::string>{});

  const std::string& out = job.result.out;
  const std::size_t enter = out.find(kEnterPwg);
  EXPECT_EQ(out.rfind("\x1b%-12345X@PJL", 0), 0u) << "no PJL header";
  EXPECT_NE(enter, std::string::npos);
  EXPECT_TRUE(out.size() >= kTrailer.size() && out.ends_with(kTrailer)) << "no PJL trailer";
  if (enter != std::string::npos && out.size() >= enter + kEnterPwg.size() + kTrailer.size()) {
    const std::size_t start = enter + kEnterPwg.size();
    job.raster = out.substr(start, out.size() - kTrailer.size() - start);
  }
  return job;
}

// One printed page: which input page, and whether it is turned.
struct Printed {
  std::size_t page;  // index into the list of pages ExpectPages gets
  bool turned = false;
};

void ExpectPages(const Job& job, const std::vector<Raster>& input, const std::vector<Printed>& printed,
                 bool grey, std::uint32_t pageWidth = 2, std::uint32_t pageHeight = 1, int status = 0) {
  EXPECT_EQ(job.result.status, status) << job.result.err;
  std::vector<DecodedPage> strict;
  ASSERT_TRUE(ParseStrict(job.raster, &strict));
  const std::vector<DecodedPage> cups = ReadWithLibcups(job.raster);
  ASSERT_EQ(strict.size(), printed.size());
  ASSERT_EQ(cups.size(), printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i) {
    SCOPED_TRACE("printed page " + std::to_string(i + 1));
    const Raster& page = input[printed[i].page];
    const Bytes expected = Expected(page, grey, printed[i].turned);
    for (const DecodedPage* got : {&std::as_const(strict[i]), &cups[i]}) {
      EXPECT_EQ(got->width, static_cast<std::uint32_t>(page.width));
      EXPECT_EQ(got->height, static_cast<std::uint32_t>(page.height));
      EXPECT_EQ(got->bitsPerPixel, grey ? 8u : 24u);
      EXPECT_EQ(got->colorSpace, grey ? 18u : 19u);
      EXPECT_EQ(got->pageWidth, pageWidth);
      EXPECT_EQ(got->pageHeight, pageHeight);
      EXPECT_TRUE(got->pixels == expected) << (got == &cups[i] ? "libcups" : "strict reader");
    }
  }
}

// Pages of the table below: 0 to 3 have content, 4 is all white, 5 is white
// but for its very last byte.
std::vector<Raster> Pages() {
  std::vector<Raster> pages = {Noise(1), Noise(2), Noise(3), Noise(4), Filled(0xFF), Filled(0xFF)};
  pages[5].rgb.back() = 0xFE;
  return pages;
}

struct JobCase {
  const char* name;
  std::string rcLines;
  std::vector<std::size_t> input;  // indices into Pages()
  std::vector<Printed> printed;
  bool grey = false;
};

TEST(RasterOutput, JobsDecodeToTheirInputPages) {
  const std::vector<JobCase> cases = {
      {"colour", "ZVMonoColor=FullColor\n", {0, 1, 4, 5}, {{0}, {1}, {4}, {5}}},
      {"auto colour is colour", "ZVMonoColor=Auto\n", {0, 2}, {{0}, {2}}},
      {"mono is grey", "ZVMonoColor=Mono\n", {0, 1, 4, 5}, {{0}, {1}, {4}, {5}}, true},
      {"long-edge duplex turns every second side",
       "ZVMonoColor=FullColor\nZVDuplex=DuplexNoTumble\n",
       {0, 1, 2, 3, 5},
       {{0}, {1, true}, {2}, {3, true}, {5}}},
      {"long-edge duplex in grey", "ZVMonoColor=Mono\nZVDuplex=DuplexNoTumble\n", {0, 1}, {{0}, {1, true}}, true},
      {"short-edge duplex turns nothing", "ZVDuplex=DuplexTumble\nZVMonoColor=FullColor\n", {0, 1}, {{0}, {1}}},
      {"blank pages skipped, also the first, and do not count as sides",
       "ZVSkipBlank=ON\nZVDuplex=DuplexNoTumble\nZVMonoColor=FullColor\n",
       {4, 0, 4, 4, 1, 5, 4},
       {{0}, {1, true}, {5}}},
      {"blank pages kept when skipping is off", "ZVSkipBlank=OFF\nZVMonoColor=Mono\n", {4, 0}, {{4}, {0}}, true},
      {"uncollated copies", "Copies=3\nCollate=OFF\nZVMonoColor=FullColor\n", {0, 1},
       {{0}, {0}, {0}, {1}, {1}, {1}}},
      {"uncollated copies on both sides",
       "Copies=3\nCollate=OFF\nZVDuplex=DuplexNoTumble\nZVMonoColor=Mono\n",
       {0, 1},
       {{0}, {0, true}, {0}, {1, true}, {1}, {1, true}},
       true},
      {"uncollated copies of a blank page skipped", "Copies=2\nZVSkipBlank=ON\nZVMonoColor=FullColor\n",
       {0, 4, 1},
       {{0}, {0}, {1}, {1}}},
      {"collated copies are the printer's", "Copies=3\nCollate=ON\nZVMonoColor=FullColor\n", {0, 1}, {{0}, {1}}},
  };
  const std::vector<Raster> pages = Pages();
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Raster> input;
    for (const std::size_t i : c.input) input.push_back(pages[i]);
    const Job job = RunJob("PageSize=A4\n" + c.rcLines, input);
    ExpectPages(job, pages, c.printed, c.grey);
    EXPECT_EQ(job.result.err, "INFO: The printer is ready to print.\n");
  }
}

TEST(RasterOutput, AllPagesBlankLeavesOnlyTheSyncWord) {
  const Job job = RunJob("PageSize=A4\nZVSkipBlank=ON\nCopies=2\n", {Filled(0xFF), Filled(0xFF)});
  EXPECT_EQ(job.result.status, 0);
  EXPECT_EQ(job.raster, "RaS2");
}

TEST(RasterOutput, PageThatCannotBeWrittenIsDroppedAndTheJobEnds) {
  // A 64 x 64 page of noise needs about 12 KB of page file; the file size
  // limit (3 or 6 KB, by the shell's block size) lets only the white page
  // (about 1.8 KB) through. SIGXFSZ ignored: the write fails with EFBIG.
  const std::vector<Raster> pages = {Filled(0xFF, 64, 64), Noise(5, 64, 64), Filled(0x00, 64, 64)};
  const Job job = RunJob("PageSize=Letter\nZVMonoColor=FullColor\n", pages, "ulimit -f 6; trap '' XFSZ;");
  // The job lost a page: it fails, so that the spooler tries it again.
  EXPECT_EQ(job.result.status, 1);
  EXPECT_EQ(job.result.err, "ERROR: Writing the page to its page file failed!\n");
  // The complete first page is kept, nothing of the failed page or after it.
  ExpectPages(job, pages, {{0}}, false, 8, 8, 1);
}

TEST(RasterOutput, PageFileNameTakenByALinkEndsTheJobWithTheFinishedPages) {
  const std::vector<Raster> pages = {Noise(1), Noise(2), Noise(3)};
  const Job second = RunJob("PageSize=A4\nZVMonoColor=FullColor\n", pages, "", {2});
  EXPECT_EQ(second.result.status, 1);
  EXPECT_NE(second.result.err.find("ERROR: "), std::string::npos) << second.result.err;
  EXPECT_EQ(second.result.out.find("planted"), std::string::npos);
  ExpectPages(second, pages, {{0}}, false, 2, 1, 1);

  const Job first = RunJob("PageSize=A4\nZVMonoColor=FullColor\n", pages, "", {1});
  EXPECT_EQ(first.result.status, 1);
  EXPECT_NE(first.result.err.find("ERROR: "), std::string::npos) << first.result.err;
  EXPECT_EQ(first.raster, "");
}

}  // namespace
