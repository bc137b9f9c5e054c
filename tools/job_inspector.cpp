// Job inspector: structure checks and an independent decoder of PWG line data.
#include "job_inspector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Nine bytes. The hex escape ends at the percent sign, which is not a hex digit.
constexpr std::string_view kUel = "\x1b%-12345X";
constexpr std::string_view kEnterLanguage = "@PJL ENTER LANGUAGE=PWGRASTER";
constexpr std::string_view kSyncWord = "RaS2";
constexpr std::string_view kEojPrefix = "\x1b%-12345X@PJL EOJ NAME=\"";
constexpr std::size_t kMaxPjlLine = 4096;
// Largest decoded page the inspector accepts (bytes); a damaged header must
// not make it allocate without bound.
constexpr std::size_t kMaxPageBytes = std::size_t{1} << 30;

std::string Hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zx", value);
  return text;
}

std::string At(std::size_t offset) { return "at offset " + std::to_string(offset) + " (" + Hex(offset) + ")"; }

// The position is compared with the size before the subtraction, which would otherwise wrap around
// for a position past the end.
bool StartsWith(std::span<const std::uint8_t> data, std::size_t pos, std::string_view text) {
  return pos <= data.size() && data.size() - pos >= text.size() &&
         std::memcmp(data.data() + pos, text.data(), text.size()) == 0;
}

// Does not check bounds, so four bytes must follow the offset. Each byte is widened before the
// shift, because shifting a promoted int by 24 could reach its sign bit. Bytes 00 00 03 E8 give
// 1000.
std::uint32_t Be32(std::span<const std::uint8_t> data, std::size_t offset) {
  return std::uint32_t{data[offset]} << 24 | std::uint32_t{data[offset + 1]} << 16 |
         std::uint32_t{data[offset + 2]} << 8 | std::uint32_t{data[offset + 3]};
}

// A 64-byte text field: the text up to the first zero byte.
std::string Text64(std::span<const std::uint8_t> data, std::size_t offset) {
  // A text that fills all 64 bytes has no terminating zero, so the length is limited to the field.
  const auto* begin = reinterpret_cast<const char*>(data.data() + offset);
  return std::string(begin, strnlen(begin, 64));
}

// Reads the PJL header: UEL, then "@PJL" lines up to the language switch.
// Returns the offset after the header, or 0 with error set.
std::size_t ParsePjlHeader(std::span<const std::uint8_t> job, JobReport& report,
                           std::string& error) {
  if (!StartsWith(job, 0, kUel)) {
    error = "the job does not start with the PJL universal exit ESC %-12345X";
    return 0;
  }
  std::size_t pos = kUel.size();
  for (;;) {
    const auto* begin = job.data() + pos;
    const auto* newline =
        static_cast<const std::uint8_t*>(std::memchr(begin, '\n', job.size() - pos));
    if (newline == nullptr) {
      error = "the PJL header " + At(pos) + " ends without \"" + std::string(kEnterLanguage) + "\"";
      return 0;
    }
    const std::string line(reinterpret_cast<const char*>(begin), newline - begin);
    // An overlong line is refused with the same message as one with a wrong start. The length
    // leaves out the line feed.
    if (line.size() > kMaxPjlLine || line.compare(0, 4, "@PJL") != 0) {
      error = "the line " + At(pos) + " in the PJL header does not start with @PJL";
      return 0;
    }
    report.pjlHeader.push_back(line);
    pos += line.size() + 1;
    // The whole line must match; with a carriage return at its end it would be read as one more
    // header line. The offset returned is past the exit sequence, so it cannot be mistaken for the
    // 0 of a failure.
    if (line == kEnterLanguage) return pos;
  }
}

// Finds the PJL trailer at the very end of the job. Returns its offset, or
// job.size() + 1 with error set.
std::size_t FindTrailer(std::span<const std::uint8_t> job, std::size_t bodyStart,
                        JobReport& report, std::string& error) {
  const std::size_t notFound = job.size() + 1;
  // Start of the final exit sequence and line feed, 10 bytes before the end: 990 in a job of 1000
  // bytes. The minimum keeps a shorter job from wrapping around.
  const std::size_t last = job.size() - std::min(job.size(), kUel.size() + 1);
  // The body must have room for two exit sequences and a line feed, 19 bytes, so that bytes of the
  // PJL header cannot serve as part of the trailer.
  if (job.size() < bodyStart + 2 * kUel.size() + 1 || !StartsWith(job, last, kUel) ||
      job.back() != '\n') {
    error = "the job does not end with the PJL trailer ESC %-12345X ... ESC %-12345X LF";
    return notFound;
  }
  if (StartsWith(job, last - kUel.size(), kUel)) return last - kUel.size();

  // With a title the trailer is UEL "@PJL EOJ NAME="title"" LF UEL LF. A title
  // holds no double quote, so the last such prefix is the trailer's own.
  if (job[last - 1] != '\n' || job[last - 2] != '"') {
    error = "the bytes before the final ESC %-12345X " + At(last) +
            " are neither ESC %-12345X nor an EOJ line";
    return notFound;
  }
  const std::string_view body(reinterpret_cast<const char*>(job.data()), last);
  const std::size_t start = body.rfind(kEojPrefix);
  if (start == std::string_view::npos || start < bodyStart) {
    error = "the trailer's EOJ line before " + At(last) + " has no ESC %-12345X @PJL EOJ NAME=\"";
    return notFound;
  }
  // The closing quote is at last - 2, so the title ends before it. If the prefix's own quote is
  // that byte, the length wraps to the maximum, the view holds just the line feed, and the next
  // check refuses it.
  const std::string_view title = body.substr(start + kEojPrefix.size(),
                                             last - 2 - start - kEojPrefix.size());
  if (title.find_first_of("\"\n") != std::string_view::npos) {
    error = "the trailer's EOJ line " + At(start) + " is malformed";
    return notFound;
  }
  report.hasEojName = true;
  report.eojName = std::string(title);
  return start;
}

// Needs all kPageHeaderSize bytes in h, which InspectJob makes sure of. The fields are filled in
// before they are checked, and the first check that fails sets the message. On success
// BytesPerLine matches Width and the pixel size, which DecodeRecords relies on.
bool ParseHeader(std::span<const std::uint8_t> h, std::size_t offset, int number,
                 PageHeader& header, std::string& error) {
  header.pwgRaster = Text64(h, 0);
  header.mediaColor = Text64(h, 64);
  header.mediaType = Text64(h, 128);
  header.duplex = Be32(h, 272);
  header.hwResolutionX = Be32(h, 276);
  header.hwResolutionY = Be32(h, 280);
  header.numCopies = Be32(h, 340);
  header.pageWidthPt = Be32(h, 352);
  header.pageHeightPt = Be32(h, 356);
  header.tumble = Be32(h, 368);
  header.width = Be32(h, 372);
  header.height = Be32(h, 376);
  header.bitsPerColor = Be32(h, 384);
  header.bitsPerPixel = Be32(h, 388);
  header.bytesPerLine = Be32(h, 392);
  header.colorOrder = Be32(h, 396);
  header.colorSpace = Be32(h, 400);
  header.numColors = Be32(h, 420);
  header.totalPageCount = Be32(h, 452);

  // Bytes outside the reported fields are listed, field by field, so that an
  // unexpected value stands out in the summary.
  static constexpr std::pair<std::size_t, std::size_t> kReported[] = {
      {0, 192},   {272, 284}, {340, 344}, {352, 360}, {368, 400},
      {400, 404}, {420, 424}, {452, 456}};
  // Walks the header in steps of whole fields and jumps over reported ranges. The ranges start and
  // end on field boundaries, so the steps stay aligned: a non-zero byte 286 is listed as 284, and
  // three 64-byte fields from 1604 end exactly at 1796.
  for (std::size_t at = 0; at < kPageHeaderSize;) {
    const auto* range = std::find_if(std::begin(kReported), std::end(kReported),
                                     [at](auto r) { return at >= r.first && at < r.second; });
    if (range != std::end(kReported)) {
      at = range->second;
      continue;
    }
    // Text fields of 64 bytes: up to offset 256 and from 1604 (MarkerType,
    // RenderingIntent, PageSizeName); 32-bit words between.
    const std::size_t field = at < 256 || at >= 1604 ? 64 : 4;
    if (std::any_of(h.begin() + at, h.begin() + at + field, [](auto b) { return b != 0; })) {
      header.otherNonZeroOffsets.push_back(at);
    }
    at += field;
  }

  const std::string where = "page " + std::to_string(number) + " header " + At(offset);
  if (header.pwgRaster != "PwgRaster") {
    error = where + " does not start with \"PwgRaster\"";
  } else if (header.bitsPerColor != 8) {
    error = where + " has BitsPerColor " + std::to_string(header.bitsPerColor) + ", not 8";
  } else if (!(header.bitsPerPixel == 24 && header.numColors == 3 && header.colorSpace == 19) &&
             !(header.bitsPerPixel == 8 && header.numColors == 1 && header.colorSpace == 18)) {
    error = where + " has BitsPerPixel " + std::to_string(header.bitsPerPixel) + ", NumColors " +
            std::to_string(header.numColors) + " and ColorSpace " +
            std::to_string(header.colorSpace) + ": neither 24/3/19 (sRGB) nor 8/1/18 (sGray)";
  } else if (header.colorOrder != 0) {
    error = where + " has ColorOrder " + std::to_string(header.colorOrder) + ", not 0 (chunky)";
  } else if (std::uint64_t{header.width} * header.bitsPerPixel / 8 != header.bytesPerLine) {
    // The product is taken in 64 bits, since a large Width times 24 does not fit in 32. A Width of
    // 2480 at 24 bits needs 7440 bytes.
    error = where + " has BytesPerLine " + std::to_string(header.bytesPerLine) +
            ", but Width " + std::to_string(header.width) + " needs " +
            std::to_string(std::uint64_t{header.width} * header.bitsPerPixel / 8);
  } else if (header.height > 0 && header.width == 0) {
    error = where + " has Width 0 and Height " + std::to_string(header.height);
  } else if (std::uint64_t{header.bytesPerLine} * header.height > kMaxPageBytes) {
    error = where + " describes a page of more than 1 GiB";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// Decodes one page from the start of data and returns the bytes used, or -1 with error set. It
// stops once Height lines are done, so the return value tells InspectJob where the next page
// starts. base serves the offsets in messages.
long DecodeRecords(std::span<const std::uint8_t> data, std::size_t base, bool allowCutShort,
                   DecodedPage& page, std::string& error) {
  const PageHeader& h = page.header;
  const std::size_t pixelBytes = h.bitsPerPixel / 8;
  const std::size_t width = h.width;
  const std::size_t lineBytes = h.bytesPerLine;
  const std::string where = "page " + std::to_string(page.number) + ": ";
  // Lines the data never reaches stay white, so a cut-short page shows as such.
  page.pixels.assign(lineBytes * h.height, 0xFF);
  std::vector<std::uint8_t> line(lineBytes);

  std::size_t pos = 0;
  std::uint32_t y = 0;
  const auto outOfData = [&]() {
    // Taking all remaining data as used makes the caller's position land on the end of the body,
    // where its check for stray bytes expects it.
    if (allowCutShort) {
      // The partial record at the end belongs to the page the cancel cut off.
      page.cutShort = true;
      pos = data.size();
      return true;
    }
    error = where + "the line data ends " + At(base + data.size()) + " after " +
            std::to_string(y) + " of " + std::to_string(h.height) + " lines";
    return false;
  };

  while (y < h.height) {
    const std::size_t recordStart = pos;
    if (pos >= data.size()) {
      if (!outOfData()) return -1;
      break;
    }
    // The first byte of a record is its line count less one, so one record stands for 1 to 256
    // identical lines.
    const std::uint32_t lines = data[pos++] + 1u;
    if (lines > h.height - y) {
      error = where + "the line record " + At(base + recordStart) + " stands for " +
              std::to_string(lines) + " lines, but only " + std::to_string(h.height - y) +
              " of the page's " + std::to_string(h.height) + " lines are left";
      return -1;
    }
    std::size_t x = 0;
    bool complete = true;
    while (x < width) {
      if (pos >= data.size()) {
        complete = false;
        break;
      }
      const std::size_t runAt = pos;
      const std::uint8_t runByte = data[pos++];
      if (runByte == 0x80) {
        error = where + "run byte 0x80 " + At(base + runAt) + " (line " + std::to_string(y + 1) +
                ")";
        return -1;
      }
      const bool repeat = runByte < 0x80;
      // Bytes 0x00 to 0x7F repeat one pixel 1 to 128 times, and 0x81 to 0xFF announce 128 down to
      // 2 different pixels. So 0x05 is one pixel six times, and 0xFE is followed by 257 - 254 = 3
      // pixels.
      const std::size_t count = repeat ? runByte + 1u : 257u - runByte;
      // Keeps the copies below inside the line buffer, which holds exactly width pixels.
      if (count > width - x) {
        error = where + "the run " + At(base + runAt) + " of " + std::to_string(count) +
                " pixels passes the end of line " + std::to_string(y + 1) + " (pixel " +
                std::to_string(x) + " of " + std::to_string(width) + ")";
        return -1;
      }
      const std::size_t need = repeat ? pixelBytes : count * pixelBytes;
      if (data.size() - pos < need) {
        complete = false;
        break;
      }
      std::uint8_t* out = line.data() + x * pixelBytes;
      if (repeat) {
        for (std::size_t i = 0; i < count; ++i, out += pixelBytes) {
          std::memcpy(out, data.data() + pos, pixelBytes);
        }
      } else {
        std::memcpy(out, data.data() + pos, need);
      }
      pos += need;
      x += count;
    }
    // A record that breaks off is dropped as a whole: what was decoded of its line is not copied,
    // and its lines stay white.
    if (!complete) {
      if (!outOfData()) return -1;
      break;
    }
    for (std::uint32_t i = 0; i < lines; ++i) {
      std::memcpy(page.pixels.data() + (y + i) * lineBytes, line.data(), lineBytes);
    }
    y += lines;
    ++page.records;
  }
  page.linesDecoded = y;
  page.encodedBytes = pos;
  return static_cast<long>(pos);
}

// Walks the body between header and trailer, where each turn of the loop takes one termination
// block, sync word or page. On failure the report keeps what was found so far. Each page lives for
// one turn, so a visitor must copy pixels it wants to keep.
bool InspectJob(std::span<const std::uint8_t> job, const PageVisitor& visit, JobReport& report,
                std::string& error) {
  report = JobReport{};
  const std::size_t bodyStart = ParsePjlHeader(job, report, error);
  if (bodyStart == 0) return false;
  const std::size_t bodyEnd = FindTrailer(job, bodyStart, report, error);
  if (bodyEnd > job.size()) return false;
  report.trailerOffset = bodyEnd;

  std::size_t pos = bodyStart;
  while (pos < bodyEnd) {
    // A zero byte can start neither the sync word nor a page header, so it is enough to recognize
    // the block.
    if (job[pos] == 0) {
      // A cancelled job: exactly 5768 zero bytes, then at most the sync word
      // and the page that was being made.
      const auto zerosEnd = std::find_if(job.begin() + pos, job.begin() + bodyEnd,
                                          [](auto b) { return b != 0; });
      const std::size_t zeros = zerosEnd - (job.begin() + pos);
      if (report.terminated || zeros != kTerminationBlockSize) {
        error = std::to_string(zeros) + " zero bytes " + At(pos) +
                (report.terminated ? " after the termination block"
                                   : ": a termination block has exactly 5768");
        return false;
      }
      report.terminated = true;
      report.terminationOffset = pos;
      pos += zeros;
      continue;
    }
    // Expected once, before the first page. The flag stays set after a termination block, so a
    // page that follows it needs no new sync word.
    if (!report.hasSyncWord) {
      if (!StartsWith(job.first(bodyEnd), pos, kSyncWord)) {
        error = "expected the sync word \"RaS2\" " + At(pos);
        return false;
      }
      report.hasSyncWord = true;
      pos += kSyncWord.size();
      continue;
    }
    if (bodyEnd - pos < kPageHeaderSize || !StartsWith(job, pos, "PwgRaster")) {
      error = "stray bytes " + At(pos) + ": expected a 1796-byte page header" +
              (bodyEnd - pos < kPageHeaderSize
                   ? ", but only " + std::to_string(bodyEnd - pos) + " bytes precede the trailer"
                   : std::string{});
      return false;
    }
    DecodedPage page;
    page.number = report.pages + 1;
    page.offset = pos;
    if (!ParseHeader(job.subspan(pos, kPageHeaderSize), pos, page.number, page.header, error)) {
      return false;
    }
    pos += kPageHeaderSize;
    // Line data may end early only after a termination block; before one, a short page is an
    // error.
    const long used = DecodeRecords(job.subspan(pos, bodyEnd - pos), pos, report.terminated,
                                    page, error);
    if (used < 0) return false;
    pos += static_cast<std::size_t>(used);
    // After a termination block one page at most may follow, and it has to reach the trailer.
    if (report.terminated && pos != bodyEnd) {
      error = "stray bytes " + At(pos) + " after the page that the cancel cut off";
      return false;
    }
    ++report.pages;
    // Counts the full page even when it was cut short. The encoded size covers the line data
    // without the page header.
    report.rawBytes += std::size_t{page.header.bytesPerLine} * page.header.height;
    report.encodedBytes += page.encodedBytes;
    if (visit && !visit(page, error)) return false;
  }
  // Also reached by a job whose body is empty: it passes with no pages and no sync word.
  return true;
}
