// PWG line encoder: the run choices of short lines, worked examples, exact
// grey values over every colour, line merging, turned back sides and failed
// writes, and random lines and pages against plain reference code.
#include "pwg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pwg_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 3>;

// Digits are read in pairs, and spaces are skipped only between pairs, so groups of any even
// length work: "01 010203" gives the four bytes 01, 01, 02, 03. A space inside a pair would break
// the reading.
Bytes Hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    // Steps over the second digit of the pair; the loop's own increment has only the first one.
    ++i;
  }
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Repeated(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// n grey pixels 1, 2, 3, ... (mod 250, so neighbours always differ).
Bytes Distinct(std::size_t n, std::size_t from = 0) {
  Bytes out;
  // `from` continues an earlier sequence, so a long line can be checked in pieces. Distinct(128,
  // 128) starts with 129, the value that follows the last one of Distinct(128), and Distinct(44,
  // 256) starts with 1 + 256 % 250 = 7.
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(1 + (from + i) % 250));
  return out;
}

// Encodes one line with EncodeLine; the record as bytes.
Bytes Encode(const Bytes& line, int bpp, int lineCount = 1, LineEncoder* pEncoder = nullptr) {
  // Used when the caller passes no encoder. A test passes its own to look at the buffer size
  // afterwards or to encode several lines with the same buffer.
  LineEncoder local;
  LineEncoder& encoder = pEncoder != nullptr ? *pEncoder : local;
  encoder.nBytesPerPixel = bpp;
  encoder.nBytesPerLine = static_cast<std::int32_t>(line.size());
  encoder.nLineCount = lineCount;
  const int length = EncodeLine(&encoder, line.data());
  EXPECT_GT(length, 0);
  // EXPECT_GT does not leave the function, and a negative length would make the iterator range
  // below invalid. The empty record then fails the caller's comparison too.
  if (length <= 0) return {};
  return Bytes(encoder.outBuf.begin(), encoder.outBuf.begin() + length);
}

// The run rules written out plainly: a lone last pixel is 00 + pixel; a pixel
// equal to its successor starts a repeat run (up to 128); otherwise a literal
// run stops before a pixel equal to its successor, at 128 or at the line end.
Bytes ReferenceEncode(const Bytes& line, std::size_t bpp, std::uint8_t count = 0) {
  const std::size_t n = line.size() / bpp;
  auto px = [&](std::size_t i) { return line.data() + i * bpp; };
  auto eq = [&](std::size_t a, std::size_t b) { return std::memcmp(px(a), px(b), bpp) == 0; };
  Bytes out{count};
  std::size_t i = 0;
  while (i < n) {
    // `j` ends up one past the last pixel of the run that starts at `i`, so j - i is the run
    // length in both branches.
    std::size_t j = i + 1;
    if (i + 1 < n && eq(i, i + 1)) {
      while (j < n && j - i < 128 && eq(i, j)) ++j;
      // The run byte is the length minus one: 2 equal pixels give 01 and 128 give 7F. The pixel
      // itself is stored once.
      out.push_back(static_cast<std::uint8_t>(j - i - 1));
      out.insert(out.end(), px(i), px(i) + bpp);
    } else {
      while (j < n && j - i < 128 && !(j + 1 < n && eq(j, j + 1))) ++j;
      // Lengths 2 to 128 give FF down to 81. A length of 1 gives 256, which the cast turns into
      // 00, so a lone pixel needs no branch of its own. For 01 02 03 03 the run stops before the
      // first 03 with length 2, giving FF 01 02, and the next pass gives 01 03.
      out.push_back(static_cast<std::uint8_t>(257 - (j - i)));
      out.insert(out.end(), px(i), px(j));
    }
    // At least one pixel is consumed in each pass, because `j` starts at i + 1, so the loop ends.
    i = j;
  }
  return out;
}

// ---------------------------------------------------------------------------
// EncodeLine

struct LineCase {
  const char* name;
  Bytes line;
  // The whole record, including the leading line count byte, which is 00 for one line.
  Bytes record;
};

TEST(EncodeLine, ShortGreyLinesGiveTheTabledRecords) {
  // The long cases sit around the limit of 128 pixels per run. 129 equal pixels leave a lone one,
  // coded 00 07, while 130 leave a pair, coded 01 07. 300 distinct pixels split into 128, 128 and
  // 44, and 257 - 44 = 213 is the run byte D5.
  const std::vector<LineCase> cases = {
      {"one pixel", Hex("01"), Hex("00 00 01")},
      {"two equal", Hex("05 05"), Hex("00 01 05")},
      {"two different", Hex("01 02"), Hex("00 FF 01 02")},
      {"three different", Hex("01 02 03"), Hex("00 FE 01 02 03")},
      {"single then pair", Hex("01 02 02"), Hex("00 00 01 01 02")},
      {"pair then lone last", Hex("01 01 02"), Hex("00 01 01 00 02")},
      {"literal then pair", Hex("01 02 03 03"), Hex("00 FF 01 02 01 03")},
      {"128 equal", Repeated(128, 7), Hex("00 7F 07")},
      {"129 equal", Repeated(129, 7), Hex("00 7F 07 00 07")},
      {"130 equal", Repeated(130, 7), Hex("00 7F 07 01 07")},
      {"129 distinct", Distinct(129), Cat({Hex("00 81"), Distinct(128), Hex("00"), Distinct(1, 128)})},
      {"300 distinct",
       Distinct(300),
       Cat({Hex("00 81"), Distinct(128), Hex("81"), Distinct(128, 128), Hex("D5"), Distinct(44, 256)})},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(Encode(c.line, 1), c.record) << c.name;
    // The reference has to pass the same hand-written table, since the tests with random data take
    // its output as the truth.
    EXPECT_EQ(ReferenceEncode(c.line, 1), c.record) << "reference, " << c.name;
  }
}

TEST(EncodeLine, FirstByteIsLineCountMinusOne) {
  // The byte holds one less than the count, so 88 lines give 87 = 0x57 and 256 lines still fit as
  // 0xFF.
  EXPECT_EQ(Encode(Hex("05 05"), 1, 1)[0], 0x00);
  EXPECT_EQ(Encode(Hex("05 05"), 1, 88)[0], 0x57);
  EXPECT_EQ(Encode(Hex("05 05"), 1, 256)[0], 0xFF);
}

TEST(EncodeLine, WhiteColourLineOf300Pixels) {
  // 300 equal pixels are split as 128 + 128 + 44, and the last run byte is 43 = 0x2B. Run lengths
  // count pixels, not bytes, so each run is followed by all three bytes of its pixel.
  EXPECT_EQ(Encode(Repeated(900, 0xFF), 3), Hex("00 7F FF FF FF 7F FF FF FF 2B FF FF FF"));
}

TEST(EncodeLine, ColourPixelsCompareAllThreeBytes) {
  // Pixels that share two of their three bytes are different pixels.
  EXPECT_EQ(Encode(Hex("01 02 03 01 02 04 01 02 04"), 3), Hex("00 00 01 02 03 01 01 02 04"));
  // Here the first byte alone differs, while in the line above it is the last one. A comparison
  // that skips either byte would merge pixels that have to stay apart.
  EXPECT_EQ(Encode(Hex("01 02 03 09 02 03"), 3), Hex("00 FF 01 02 03 09 02 03"));
}

TEST(EncodeLine, AllDifferentColourLineOf7200PixelsIs21658Bytes) {
  Bytes line;
  for (std::uint32_t i = 0; i < 7200; ++i) {
    // The low byte of `i` changes from each pixel to the next, so no repeat run can start anywhere
    // in the line.
    line.insert(line.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x33});
  }
  LineEncoder encoder;
  const Bytes record = Encode(line, 3, 1, &encoder);
  // 7200 pixels in literal runs of at most 128 need 57 runs: 21600 pixel bytes, 57 run bytes and
  // one line count byte make 21658.
  EXPECT_EQ(record.size(), 21658u);
  EXPECT_EQ(record, ReferenceEncode(line, 3));
  EXPECT_EQ(encoder.nOutBufSize, 65536u);
}

TEST(EncodeLine, LinesWiderThan7200PixelsAreEncodedWhole) {
  std::mt19937 rng(7);
  for (const int bpp : {1, 3}) {
    Bytes line(static_cast<std::size_t>(12000 * bpp));
    for (auto& b : line) b = static_cast<std::uint8_t>(rng() % 3);  // short runs and literals
    // The expected buffer is twice the line but at least 65536 bytes. The grey line needs 24000
    // and so stays at the minimum, while the colour line of 36000 bytes raises it to 72000.
    const std::size_t bufSize = std::max<std::size_t>(2 * line.size(), 65536);
    LineEncoder encoder;
    const Bytes record = Encode(line, bpp, 1, &encoder);
    EXPECT_EQ(encoder.nOutBufSize, bufSize) << bpp;
    EXPECT_EQ(record, ReferenceEncode(line, static_cast<std::size_t>(bpp))) << bpp;
    // The buffer is reused for a shorter line.
    const Bytes small(30, 1);
    EXPECT_EQ(Encode(small, bpp, 1, &encoder), ReferenceEncode(small, static_cast<std::size_t>(bpp)));
    // A shorter line must not shrink the buffer or leave bytes of the longer record in its own
    // result.
    EXPECT_EQ(encoder.nOutBufSize, bufSize);
  }
}

// Random lines made of long runs, noise, and picks from a few pixels (which
// gives many equal neighbours), in widths from 1 to 9000 pixels.
Bytes RandomLine(std::mt19937& rng, std::size_t width, std::size_t bpp) {
  std::vector<Bytes> palette(3, Bytes(bpp));
  for (auto& p : palette) {
    for (auto& b : p) b = static_cast<std::uint8_t>(rng());
  }
  Bytes line;
  while (line.size() < width * bpp) {
    const std::size_t left = width - line.size() / bpp;
    // Stretches of up to 300 pixels cross the 128 limit, some of them twice. The cap at `left`
    // makes the line end at exactly `width` pixels.
    const std::size_t len = std::min<std::size_t>(left, 1 + rng() % 300);
    // Kind 0 repeats one palette pixel, kind 1 draws every byte afresh, and kind 2 picks a palette
    // pixel each time, which mixes short repeats with short literals.
    const unsigned kind = rng() % 3;
    const Bytes& fill = palette[rng() % palette.size()];
    for (std::size_t k = 0; k < len; ++k) {
      if (kind == 0) {
        line.insert(line.end(), fill.begin(), fill.end());
      } else if (kind == 1) {
        for (std::size_t b = 0; b < bpp; ++b) line.push_back(static_cast<std::uint8_t>(rng()));
      } else {
        const Bytes& p = palette[rng() % palette.size()];
        line.insert(line.end(), p.begin(), p.end());
      }
    }
  }
  return line;
}

TEST(EncodeLine, RandomLinesRoundTripAndFollowTheRunRules) {
  std::mt19937 rng(20261215);
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const std::size_t bpp = iteration % 2 == 0 ? 1 : 3;
    // About three quarters of the lines have at most 40 pixels, so that cases at the line end,
    // such as a lone last pixel, come up often. The others reach 9000 pixels.
    const std::size_t width = rng() % 4 == 0 ? 1 + rng() % 9000 : 1 + rng() % 40;
    const Bytes line = RandomLine(rng, width, bpp);
    LineEncoder encoder;
    const Bytes record = Encode(line, static_cast<int>(bpp), 1, &encoder);
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", width " + std::to_string(width) +
                 ", bpp " + std::to_string(bpp));

    std::string error;
    const auto decoded = DecodePwgRecord(record, width, bpp, &error);
    ASSERT_TRUE(decoded) << error;  // also rejects the run byte 0x80
    // Equal sizes show that the decoder used the whole record and that no bytes are left over
    // after the last run.
    EXPECT_EQ(decoded->size, record.size());
    EXPECT_EQ(decoded->lines, 1);
    EXPECT_EQ(decoded->pixels, line);
    // Every run adds one byte to at least one stored pixel, so the body can at most double. That
    // happens for grey lines made of lone pixels, two bytes each.
    EXPECT_LE(record.size() - 1, 2 * line.size());
    EXPECT_LE(record.size(), encoder.nOutBufSize);
    // The round trip alone would accept other splits into runs, such as two equal pixels sent as a
    // literal. This comparison pins the exact choice.
    ASSERT_EQ(record, ReferenceEncode(line, bpp));
  }
}

// ---------------------------------------------------------------------------
// RgbToGray

TEST(RgbToGray, ExactForEveryColour) {
  std::vector<std::uint8_t> rgb(256 * 3);
  std::vector<std::uint8_t> grey(256);
  long mismatches = 0;
  long doubleDiffers = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        // One buffer holds all 256 blue values for a fixed red and green, so each call converts
        // 256 pixels and the three loops cover all 16777216 colours.
        rgb[3 * b] = static_cast<std::uint8_t>(r);
        rgb[3 * b + 1] = static_cast<std::uint8_t>(g);
        rgb[3 * b + 2] = static_cast<std::uint8_t>(b);
      }
      RgbToGray(grey.data(), rgb.data(), 256);
      for (int b = 0; b < 256; ++b) {
        const std::uint8_t expected = ReferenceGrey(static_cast<std::uint8_t>(r),
                                                    static_cast<std::uint8_t>(g),
                                                    static_cast<std::uint8_t>(b));
        // The counter moves only on a mismatch, because && stops earlier otherwise. The first five
        // are printed, and the rest are merely counted for the check after the loops.
        if (grey[static_cast<std::size_t>(b)] != expected && mismatches++ < 5) {
          ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ") gives "
                        << int{grey[static_cast<std::size_t>(b)]} << ", expected " << int{expected};
        }
        const double inDouble = 0.30 * r + 0.59 * g + 0.11 * b;
        // Counts where plain double arithmetic would give another grey. If this were near zero,
        // the test could not tell an exact conversion from one done in double.
        if (static_cast<std::uint8_t>(inDouble) != expected) ++doubleDiffers;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The reference is sharper than double arithmetic, which is off for about
  // 0.9 % of the colours.
  EXPECT_GT(doubleDiffers, 16777216 / 200);
}

TEST(RgbToGray, NamedValues) {
  struct Case {
    Pixel rgb;
    std::uint8_t grey;
  };
  // The greys are cut, not rounded: 255 * 0.30 = 76.5 gives 76. Where the weights give a whole
  // number above zero, the result is one lower: red 10 gives 2 instead of 3, green 100 gives 58
  // instead of 59, and white gives 254.
  const std::vector<Case> cases = {
      {{255, 255, 255}, 254}, {{0, 0, 0}, 0},   {{1, 1, 1}, 0},      {{128, 128, 128}, 127},
      {{255, 0, 0}, 76},      {{0, 255, 0}, 150}, {{0, 0, 255}, 28}, {{10, 0, 0}, 2},
      {{0, 100, 0}, 58},
  };
  for (const Case& c : cases) {
    // 0xAA is not among the expected greys, so an output byte that is left unwritten shows up as a
    // failure.
    std::uint8_t grey = 0xAA;
    RgbToGray(&grey, c.rgb.data(), 1);
    EXPECT_EQ(int{grey}, int{c.grey}) << int{c.rgb[0]} << "," << int{c.rgb[1]} << "," << int{c.rgb[2]};
  }
  // Starts at 1 because black stays 0 and has no lower value; the table above covers it.
  for (int v = 1; v < 256; ++v) {
    const Pixel rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
    std::uint8_t grey = 0;
    RgbToGray(&grey, rgb.data(), 1);
    EXPECT_EQ(grey, v - 1);
  }
}

TEST(RgbToGray, NoPixelsConvertNothing) {
  const Pixel rgb{9, 9, 9};
  std::uint8_t grey = 0xAA;
  RgbToGray(&grey, rgb.data(), 0);
  // A negative count is treated like zero. Both calls must leave the output byte at its preset
  // value.
  RgbToGray(&grey, rgb.data(), -5);
  EXPECT_EQ(grey, 0xAA);
}

// ---------------------------------------------------------------------------
// EncodePageLines

struct RecordingSink final : RecordSink {
  std::vector<Bytes> records;
  int calls = 0;
  int failAt = -1;  // index of the call that fails, -1 for none
  bool PutRecord(std::span<const std::uint8_t> record) override {
    // Failed calls are counted too, so `calls` shows whether the encoder went on after a failure.
    // The old count is compared, which makes failAt = 0 the first call, and -1 matches none.
    const bool ok = calls++ != failAt;
    // A refused record is not kept, so `records` holds only what was accepted before and after the
    // failing call.
    if (ok) records.emplace_back(record.begin(), record.end());
    return ok;
  }
};

// A page built row by row from RGB pixels.
struct Page {
  int width = 0;
  int height = 0;
  Bytes raster;
  void AddRow(const std::vector<Pixel>& row) {
    // The width is taken from the latest row, so all rows of a page must have the same length.
    // Otherwise the raster no longer matches width * height * 3 bytes.
    width = static_cast<int>(row.size());
    for (const Pixel& p : row) raster.insert(raster.end(), p.begin(), p.end());
    ++height;
  }
  void AddRows(int n, const std::vector<Pixel>& row) {
    for (int i = 0; i < n; ++i) AddRow(row);
  }
};

RecordingSink EncodePage(const Page& page, bool grey, bool back,
                         EncodeResult expected = EncodeResult::kOk, int failAt = -1) {
  RecordingSink sink;
  sink.failAt = failAt;
  // The result is checked here, so callers look only at the records and the number of calls. Tests
  // of failed writes pass the result they expect.
  EXPECT_EQ(EncodePageLines(page.raster, page.width, page.height, grey, back, sink), expected);
  return sink;
}

std::vector<int> FirstBytes(const RecordingSink& sink) {
  std::vector<int> out;
  // The first byte of a record is its line count minus one. at() throws on an empty record instead
  // of reading past its end.
  for (const Bytes& r : sink.records) out.push_back(r.at(0));
  return out;
}

// An equal pair followed by two single pixels, so each record has a repeat run and a literal run.
// The order of the runs also shows whether a line was turned.
const std::vector<Pixel> kRow = {{1, 2, 3}, {1, 2, 3}, {9, 8, 7}, {200, 0, 0}};

TEST(EncodePageLines, IdenticalLinesMergeUpTo256PerRecord) {
  struct Case {
    int lines;
    std::vector<int> firstBytes;
  };
  const std::vector<Case> cases = {
      {1, {0x00}}, {2, {0x01}}, {256, {0xFF}}, {257, {0xFF, 0x00}}, {600, {0xFF, 0xFF, 0x57}},
  };
  const Bytes body = Hex("01 010203 FF 090807 C80000");
  for (const Case& c : cases) {
    Page page;
    page.AddRows(c.lines, kRow);
    const RecordingSink sink = EncodePage(page, false, false);
    EXPECT_EQ(FirstBytes(sink), c.firstBytes) << c.lines << " lines";
    for (const Bytes& r : sink.records) EXPECT_EQ(Bytes(r.begin() + 1, r.end()), body);
  }
}

TEST(EncodePageLines, DifferentLinesEachGetARecord) {
  Page page;
  page.AddRow(kRow);
  page.AddRow({{1, 2, 3}, {1, 2, 3}, {9, 8, 7}, {200, 0, 1}});
  // Equal to the first row but not next to it. Only neighbouring lines merge, so this row gets a
  // record of its own.
  page.AddRow(kRow);
  const RecordingSink sink = EncodePage(page, false, false);
  EXPECT_EQ(sink.records, (std::vector<Bytes>{Hex("00 01 010203 FF 090807 C80000"),
                                               Hex("00 01 010203 FF 090807 C80001"),
                                               Hex("00 01 010203 FF 090807 C80000")}));
}

TEST(EncodePageLines, GreyLinesThatDifferOnlyInColourMerge) {
  // (0,0,0), (1,0,0) and (2,0,0) are all grey 0; 600 such rows, some equal to
  // the row before and some not, merge like 600 identical lines.
  const std::vector<std::vector<Pixel>> variants = {
      {{0, 0, 0}, {255, 255, 255}}, {{1, 0, 0}, {255, 255, 255}}, {{2, 0, 0}, {255, 255, 255}}};
  Page page;
  // Rows 0 to 249 are the same and from row 250 on each differs from the one before. The change
  // comes before the limit of 256, so the first record must merge both kinds. In colour this gives
  // one record for the 250 rows and 350 single ones, 351 in all.
  for (int i = 0; i < 600; ++i) page.AddRow(variants[static_cast<std::size_t>(i < 250 ? 0 : i % 3)]);
  const RecordingSink grey = EncodePage(page, true, false);
  EXPECT_EQ(FirstBytes(grey), (std::vector<int>{0xFF, 0xFF, 0x57}));
  for (const Bytes& r : grey.records) EXPECT_EQ(Bytes(r.begin() + 1, r.end()), Hex("FF 00 FE"));
  // In colour they stay apart.
  EXPECT_EQ(EncodePage(page, false, false).records.size(), 351u);
}

TEST(EncodePageLines, WhiteGreyLineOf300Pixels) {
  Page page;
  page.AddRow(std::vector<Pixel>(300, Pixel{255, 255, 255}));
  // White becomes grey 254 = 0xFE before it is encoded, so FF appears nowhere in the record. The
  // runs are 128, 128 and 44 pixels.
  EXPECT_EQ(EncodePage(page, true, false).records,
            std::vector<Bytes>{Hex("00 7F FE 7F FE 2B FE")});
}

TEST(EncodePageLines, BackSideIsTurnedBy180Degrees) {
  const Pixel p1{1, 1, 1}, p2{2, 2, 2}, p3{3, 3, 3}, p4{4, 4, 4};
  Page page;
  page.AddRow({p1, p2});
  page.AddRow({p3, p4});
  // The last row comes first and each row is read from right to left, so 1 2 / 3 4 leaves as 4 3 /
  // 2 1. The pixels move, but the three bytes inside a pixel keep their order.
  EXPECT_EQ(EncodePage(page, false, true).records,
            (std::vector<Bytes>{Hex("00 FF 040404 030303"), Hex("00 FF 020202 010101")}));
  EXPECT_EQ(EncodePage(page, false, false).records,
            (std::vector<Bytes>{Hex("00 FF 010101 020202"), Hex("00 FF 030303 040404")}));
  EXPECT_EQ(EncodePage(page, true, true).records,
            (std::vector<Bytes>{Hex("00 FF 03 02"), Hex("00 FF 01 00")}));

  Page equalRows;
  equalRows.AddRows(2, {p1, p2});
  // Turning does not stop rows from merging: both rows leave as p2 p1 in one record with count
  // byte 01.
  EXPECT_EQ(EncodePage(equalRows, false, true).records,
            std::vector<Bytes>{Hex("01 FF 020202 010101")});
}

TEST(EncodePageLines, BackSideOf300IdenticalLines) {
  Page page;
  page.AddRows(300, kRow);
  const RecordingSink sink = EncodePage(page, false, true);
  // 300 lines split into 256 and 44, and 44 is stored as 0x2B. Merging counts from the first line
  // emitted, which is the bottom row here.
  EXPECT_EQ(FirstBytes(sink), (std::vector<int>{0xFF, 0x2B}));
  for (const Bytes& r : sink.records) {
    EXPECT_EQ(Bytes(r.begin() + 1, r.end()), Hex("FF C80000 090807 01 010203"));
  }
}

TEST(EncodePageLines, CurrentRowFollowsTheEmittedOrder) {
  Page page;
  page.AddRows(3, kRow);
  for (const bool back : {false, true}) {
    RecordingSink sink;
    const std::uint8_t* current = nullptr;
    EncodePageLines(page.raster, page.width, page.height, false, back, sink, &current);
    // After the call the pointer stands at the start of the source row handled last: the bottom
    // row of a front side, the top row of a back side. A row has 4 pixels of 3 bytes, hence the 12
    // below.
    const std::size_t lastRow = back ? 0 : 2;
    EXPECT_EQ(current, page.raster.data() + lastRow * 12) << back;
  }
}

TEST(EncodePageLines, EmptyPageWritesNothing) {
  Page page;
  // The width is set by hand because no row is added, and the height stays 0. The page must still
  // end with kOk, which EncodePage checks.
  page.width = 4;
  EXPECT_TRUE(EncodePage(page, false, false).records.empty());
}

TEST(EncodePageLines, FailedWriteStopsThePage) {
  Page distinct;
  // Neighbouring rows differ, so the page needs five records, one per row, and `failAt` can name
  // any of them by row index.
  for (std::uint8_t i = 0; i < 5; ++i) distinct.AddRow({{i, 0, 0}, {0, 0, i}});
  // Fails on the second record: nothing is written after it.
  RecordingSink sink = EncodePage(distinct, false, false, EncodeResult::kWriteFailed, 1);
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.records.size(), 1u);
  // Fails on the pending record after the last row.
  sink = EncodePage(distinct, false, false, EncodeResult::kWriteFailed, 4);
  EXPECT_EQ(sink.calls, 5);

  // Fails on the record written when 256 identical lines are reached.
  Page same;
  same.AddRows(600, kRow);
  sink = EncodePage(same, false, false, EncodeResult::kWriteFailed, 0);
  EXPECT_EQ(sink.calls, 1);
  // The 600 lines need three records, and the second one fails. Grey and turned output must stop
  // there just as colour does, without trying the third.
  sink = EncodePage(same, true, true, EncodeResult::kWriteFailed, 1);
  EXPECT_EQ(sink.calls, 2);
}

// The page loop written out plainly: turn, convert, encode every line, then
// merge equal records in groups of up to 256.
std::vector<Bytes> ReferencePage(const Page& page, bool grey, bool back) {
  const std::size_t w = static_cast<std::size_t>(page.width);
  std::vector<Bytes> bodies;
  for (int k = 0; k < page.height; ++k) {
    // `k` counts lines in the order they leave, and `r` is the source row. In a page of 5 rows the
    // back side starts at row 4 and ends at row 0.
    const std::size_t r = static_cast<std::size_t>(back ? page.height - 1 - k : k);
    Bytes line;
    for (std::size_t j = 0; j < w; ++j) {
      const std::size_t col = back ? w - 1 - j : j;
      const std::uint8_t* p = page.raster.data() + (r * w + col) * 3;
      if (grey) {
        line.push_back(ReferenceGrey(p[0], p[1], p[2]));
      } else {
        line.insert(line.end(), p, p + 3);
      }
    }
    // All bodies start with count 0, so comparing two of them compares only the encoded lines.
    // Grey rows are compared after conversion, which lets different colours with the same grey
    // merge.
    bodies.push_back(ReferenceEncode(line, grey ? 1 : 3));
  }
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < bodies.size();) {
    std::size_t j = i + 1;
    while (j < bodies.size() && j - i < 256 && bodies[j] == bodies[i]) ++j;
    records.push_back(bodies[i]);
    // Puts the size of the group into the first byte, as one less than the number of lines. The
    // limit of 256 keeps it within a byte.
    records.back()[0] = static_cast<std::uint8_t>(j - i - 1);
    i = j;
  }
  return records;
}

TEST(EncodePageLines, RandomPagesMatchThePlainPageLoop) {
  std::mt19937 rng(4242);
  for (int iteration = 0; iteration < 120; ++iteration) {
    // Every twentieth page is 7000 to 8999 pixels wide and gets at most 30 rows, which keeps the
    // run time bounded. Narrow pages have up to 700 rows, enough to pass the merge limit of 256
    // more than once.
    const int width = iteration % 20 == 0 ? 7000 + static_cast<int>(rng() % 2000)
                                          : 1 + static_cast<int>(rng() % 40);
    const int height = 1 + static_cast<int>(rng() % (width > 1000 ? 30 : 700));
    // A few distinct rows, plus copies with the red channel nudged (often the
    // same grey), repeated in stretches.
    std::vector<Bytes> pool;
    for (int i = 0; i < 3; ++i) {
      Bytes row = RandomLine(rng, static_cast<std::size_t>(width), 3);
      Bytes nudged = row;
      // Changes red of the first pixel by one step, so the two rows differ in colour, while their
      // grey may well be equal.
      nudged[0] = static_cast<std::uint8_t>(nudged[0] ^ 1);
      pool.push_back(row);
      pool.push_back(nudged);
    }
    Page page;
    page.width = width;
    while (page.height < height) {
      const Bytes& row = pool[rng() % pool.size()];
      // A stretch may reach 300 rows and so cross the merge limit by itself. The cap makes the
      // page end at the chosen height.
      const int stretch = std::min(height - page.height, 1 + static_cast<int>(rng() % 300));
      // The height is counted here because the row bytes go straight into the raster without
      // AddRow.
      for (int i = 0; i < stretch; ++i, ++page.height) page.raster.insert(page.raster.end(), row.begin(), row.end());
    }
    for (const bool grey : {false, true}) {
      for (const bool back : {false, true}) {
        SCOPED_TRACE("iteration " + std::to_string(iteration) + ", " + std::to_string(width) + "x" +
                     std::to_string(height) + (grey ? " grey" : " colour") + (back ? " back" : " front"));
        const RecordingSink sink = EncodePage(page, grey, back);
        ASSERT_EQ(sink.records, ReferencePage(page, grey, back));
      }
    }
  }
}

}  // namespace

namespace {

// A front side given in bands of any size, and a back side given bottom band
// first, encode as the page given whole: identical lines merge across bands.
TEST(PageEncoder, BandsOfAnySizeGiveThePageWhole) {
  std::mt19937 rng(777);
  for (int iteration = 0; iteration < 60; ++iteration) {
    const int width = 1 + static_cast<int>(rng() % 30);
    // With only two rows to pick from, a stretch often continues the one before it, so equal lines
    // build up into groups longer than a single stretch.
    const std::vector<Bytes> rows = {RandomLine(rng, static_cast<std::size_t>(width), 3),
                                     RandomLine(rng, static_cast<std::size_t>(width), 3)};
    Page page;
    page.width = width;
    while (page.height < 700) {
      const Bytes& row = rows[rng() % 2];
      // The last stretch is not cut off, so the page ends with 700 to 999 rows.
      for (int n = 1 + static_cast<int>(rng() % 300); n > 0; --n, ++page.height) {
        page.raster.insert(page.raster.end(), row.begin(), row.end());
      }
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    for (const bool grey : {false, true}) {
      for (const bool back : {false, true}) {
        SCOPED_TRACE("iteration " + std::to_string(iteration) + (grey ? " grey" : " colour") +
                     (back ? " back" : " front"));
        RecordingSink banded;
        // The encoder gets the width but no height, so it cannot tell from Put that a band is the
        // last one.
        PageEncoder encoder(width, grey, back, banded);
        for (int done = 0; done < page.height;) {
          const int rowsInBand = std::min(page.height - done, 1 + static_cast<int>(rng() % 400));
          // `done` counts rows already given. For a back side of 700 rows a first band of 100
          // starts at row 600, and a next one of 50 starts at row 550. Within a band the rows keep
          // their order from top to bottom; turning them is left to the encoder.
          const int first = back ? page.height - done - rowsInBand : done;
          encoder.Put(std::span(page.raster).subspan(static_cast<std::size_t>(first) * rowBytes,
                                                     static_cast<std::size_t>(rowsInBand) * rowBytes),
                      rowsInBand);
          done += rowsInBand;
        }
        // The records are compared only after Finish, because a group of equal lines at the end
        // could still grow until the page is closed.
        ASSERT_EQ(encoder.Finish(), EncodeResult::kOk);
        ASSERT_EQ(banded.records, ReferencePage(page, grey, back));
      }
    }
  }
}

}  // namespace
