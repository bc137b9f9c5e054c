// Job inspector: reads a printer job file (PJL header, PWG raster stream,
// optional termination block, PJL trailer), validates it and decodes its pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Layout of a job file as the printer receives it:
//
//   ESC %-12345X  "@PJL \n"  "@PJL <command>\n" ...  "@PJL ENTER LANGUAGE=PWGRASTER\n"
//   "RaS2"                                    once, before the first page (absent
//                                             when no page data was written)
//   page: 1796-byte header, line records      once per printed page
//   5768 zero bytes                           only when the job was cancelled;
//                                             the page being made may follow,
//                                             cut short
//   ESC %-12345X [ "@PJL EOJ NAME=\"t\"\n" ] ESC %-12345X "\n"
//
// Every number in a page header is a 32-bit big-endian unsigned integer.

/// Number of zero bytes a cancelled job sends before its trailer.
inline constexpr std::size_t kTerminationBlockSize = 5768;
/// Size of a PWG page header.
inline constexpr std::size_t kPageHeaderSize = 1796;

/// The fields of one page header that the inspector reports.
struct PageHeader {
  std::string pwgRaster;       ///< text at offset 0, "PwgRaster" in a valid header
  std::string mediaColor;      ///< text at offset 64
  std::string mediaType;       ///< text at offset 128
  std::uint32_t duplex = 0;    ///< offset 272
  std::uint32_t hwResolutionX = 0, hwResolutionY = 0;  ///< offsets 276, 280 (dpi)
  std::uint32_t numCopies = 0;        ///< offset 340
  std::uint32_t pageWidthPt = 0, pageHeightPt = 0;  ///< PageSize, offsets 352, 356
  std::uint32_t tumble = 0;           ///< offset 368
  std::uint32_t width = 0;            ///< pixels, offset 372
  std::uint32_t height = 0;           ///< lines, offset 376
  std::uint32_t bitsPerColor = 0;     ///< offset 384
  std::uint32_t bitsPerPixel = 0;     ///< offset 388
  std::uint32_t bytesPerLine = 0;     ///< offset 392
  std::uint32_t colorOrder = 0;       ///< offset 396
  std::uint32_t colorSpace = 0;       ///< offset 400 (18 sGray, 19 sRGB)
  std::uint32_t numColors = 0;        ///< offset 420
  std::uint32_t totalPageCount = 0;   ///< offset 452
  std::vector<std::size_t> otherNonZeroOffsets;  ///< bytes set outside the fields above
};

/// One decoded page: header, record statistics and pixels (bytesPerPixel per
/// pixel, rows top to bottom in stream order).
struct DecodedPage {
  int number = 0;                 ///< 1 for the first page of the job
  std::size_t offset = 0;         ///< file offset of the page header
  PageHeader header;
  std::size_t records = 0;        ///< line records read
  std::size_t encodedBytes = 0;   ///< bytes of line data (records), header excluded
  std::uint32_t linesDecoded = 0; ///< equals header.height unless cutShort
  bool cutShort = false;          ///< page data ended early after a termination block
  std::vector<std::uint8_t> pixels;  ///< height * bytesPerLine bytes (missing lines white)
};

/// What the inspector found in a whole job file.
struct JobReport {
  std::vector<std::string> pjlHeader;  ///< PJL lines without their line feed
  bool hasSyncWord = false;            ///< "RaS2" was present
  int pages = 0;                       ///< page headers read
  std::size_t rawBytes = 0;            ///< sum of height * bytesPerLine
  std::size_t encodedBytes = 0;        ///< sum of the pages' line data
  bool terminated = false;             ///< the 5768-byte termination block was present
  std::size_t terminationOffset = 0;   ///< its file offset
  std::string eojName;                 ///< title of "@PJL EOJ NAME=", when present
  bool hasEojName = false;
  std::size_t trailerOffset = 0;       ///< file offset of the trailer
};

/// Called once per decoded page, in order; the page is released afterwards.
/// Returning false stops the inspection with the error the callback set.
using PageVisitor = std::function<bool(const DecodedPage& page, std::string& error)>;

/// Parses and validates a whole job. Calls visit for each page. Returns true
/// and fills report on success; on the first structural fault returns false
/// with error describing it, including the file offset.
bool InspectJob(std::span<const std::uint8_t> job, const PageVisitor& visit, JobReport& report,
                std::string& error);

/// Decodes one page's line records starting at data[0] for a page of the
/// given header. Stops after header.height lines. Sets page.records,
/// encodedBytes, linesDecoded and pixels. When allowCutShort is set, running
/// out of data ends the page (cutShort); otherwise it is an error. Returns the
/// bytes consumed, or -1 with error set (offsets relative to base).
long DecodeRecords(std::span<const std::uint8_t> data, std::size_t base, bool allowCutShort,
                   DecodedPage& page, std::string& error);
