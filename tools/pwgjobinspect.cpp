// pwgjobinspect: validates a printer job file and shows what it would print.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "job_inspector.h"
#include "png_writer.h"

namespace {

// Reads a whole job file into memory, lets InspectJob decode it, and prints a report. InspectJob
// calls the visitor for decoded pages; the visitor writes the optional PNG and appends the page's
// summary to pagesText. That text is held back because the PJL header, printed before it, is taken
// from the report after InspectJob has returned, so a rejected job yields only an error on
// standard error. The exit status is 0 for an accepted job, 1 for a rejected one, and 2 for a bad
// command line, an input that cannot be opened or a PNG that cannot be written.
constexpr const char* kUsage =
    "Usage: pwgjobinspect [-q] [-o DIR] JOBFILE\n"
    "Checks a PJL/PWG raster job file and prints its PJL commands, page headers\n"
    "and line-data statistics. JOBFILE - reads standard input.\n"
    "  -o DIR  write each page as DIR/page-N.png\n"
    "  -q      print nothing but errors\n";

// The cast makes the division a floating-point one: 1000 raw bytes in 80 encoded ones give
// "12.5:1". Zero encoded bytes would divide by zero, hence "n/a".
std::string Ratio(std::size_t raw, std::size_t encoded) {
  if (encoded == 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f:1", static_cast<double>(raw) / encoded);
  return text;
}

// Shows control bytes of a PJL line (the header's ESC) readably.
std::string Printable(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    // The loop variable is unsigned, so bytes from 0x80 up do not turn negative and pass for
    // control bytes; they are copied unchanged. ESC comes out as the four characters \x1B.
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* ColorSpaceName(std::uint32_t space) {
  return space == 19 ? "sRGB" : space == 18 ? "sGray" : "other";
}

// Writes to the given stream rather than to standard output, so main can collect the pages. An
// empty preview means that no PNG was written, and its line is left out.
void PrintPage(std::ostream& out, const DecodedPage& page, const std::string& preview) {
  const PageHeader& h = page.header;
  out << "Page " << page.number << " at offset " << page.offset << ":\n"
            << "  " << h.pwgRaster << ", MediaType \"" << h.mediaType << "\", MediaColor \""
            << h.mediaColor << "\", HWResolution " << h.hwResolutionX << "x" << h.hwResolutionY
            << " dpi, PageSize " << h.pageWidthPt << "x" << h.pageHeightPt << " pt\n"
            << "  Width " << h.width << ", Height " << h.height << ", BitsPerColor "
            << h.bitsPerColor << ", BitsPerPixel " << h.bitsPerPixel << ", BytesPerLine "
            << h.bytesPerLine << ", ColorSpace " << h.colorSpace << " ("
            << ColorSpaceName(h.colorSpace) << "), NumColors " << h.numColors << "\n"
            << "  Duplex " << h.duplex << ", Tumble " << h.tumble << ", NumCopies " << h.numCopies
            << ", TotalPageCount " << h.totalPageCount << ", ColorOrder " << h.colorOrder << "\n";
  if (!h.otherNonZeroOffsets.empty()) {
    out << "  Other non-zero header fields at offsets:";
    for (std::size_t offset : h.otherNonZeroOffsets) out << ' ' << offset;
    out << '\n';
  }
  // Widened before multiplying, so that a large page cannot overflow 32 bits.
  const std::size_t raw = std::size_t{h.bytesPerLine} * h.height;
  out << "  Line data: " << page.records << " records for " << page.linesDecoded
            << " lines, " << page.encodedBytes << " bytes (raw " << raw << " bytes, ratio "
            << Ratio(raw, page.encodedBytes) << ")";
  if (page.cutShort) {
    out << ", cut short by the cancel after " << page.linesDecoded << " of " << h.height
              << " lines";
  }
  out << '\n';
  if (!preview.empty()) out << "  Preview: " << preview << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir;
  std::string path;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A final "-o" without a directory fails this test, matches no later branch and ends in the
    // usage message.
    if (arg == "-o" && i + 1 < argc) {
      outDir = argv[++i];
    } else if (arg == "-q") {
      quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (path.empty() && (arg == "-" || arg[0] != '-')) {
      // Accepted once: a second file name finds path already set and gets the usage message. A
      // lone "-" counts as a name, although it starts like an option.
      path = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (path.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  std::vector<std::uint8_t> job;
  if (path == "-") {
    // The stream buffer iterators take each byte as it is; formatted reading with >> would skip
    // bytes that look like white space and shift the offsets.
    job.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "pwgjobinspect: " << path << ": " << std::strerror(errno) << '\n';
      return 2;
    }
    job.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  JobReport report;
  std::string error;
  bool writeFailed = false;
  std::ostringstream pagesText;
  // Pages are summarised and written as they are decoded, so that only one
  // page's pixels are held at a time.
  const auto visit = [&](const DecodedPage& page, std::string& visitError) {
    std::string preview;
    // A page without a decoded line gets no picture but is still listed. The directory must
    // already exist, as neither this code nor WritePng creates it.
    if (!outDir.empty() && page.linesDecoded > 0) {
      preview = outDir + "/page-" + std::to_string(page.number) + ".png";
      // Whole bytes per pixel are the channel count: 24 bits give 3 for RGB, 8 bits give 1 for
      // grey.
      if (!WritePng(preview, page.header.width, page.header.height,
                    static_cast<int>(page.header.bitsPerPixel / 8), page.pixels, visitError)) {
        // Tells an output failure from a fault in the job once InspectJob has returned false, so
        // that the exit status is 2 and not 1.
        writeFailed = true;
        return false;
      }
    }
    // Comes after the PNG has been written, so the summary never names a preview that failed.
    PrintPage(pagesText, page, preview);
    return true;
  };
  if (!InspectJob(job, visit, report, error)) {
    std::cerr << "pwgjobinspect: " << path << ": " << error << '\n';
    return writeFailed ? 2 : 1;
  }
  // Tested only now, so -q still checks the job, writes the PNG files and sets the exit status.
  if (!quiet) {
    std::cout << "Job file: " << path << " (" << job.size() << " bytes)\n";
    std::cout << "PJL header (" << report.pjlHeader.size() << " lines):\n";
    for (const std::string& line : report.pjlHeader) std::cout << "  " << Printable(line) << '\n';
    std::cout << "Raster stream: "
              << (report.hasSyncWord ? "sync word RaS2" : "no raster data (no sync word)") << '\n' << pagesText.str();
    if (report.terminated) {
      std::cout << "Termination block: " << kTerminationBlockSize << " zero bytes at offset "
                << report.terminationOffset << " (the job was cancelled)\n";
    }
    // The parentheses are needed, since << binds tighter than the conditional operator.
    std::cout << "Trailer at offset " << report.trailerOffset << ": "
              << (report.hasEojName ? "EOJ NAME=\"" + report.eojName + "\"" : "no EOJ line")
              << '\n'
              << "Total: " << report.pages << " pages, line data " << report.encodedBytes
              << " bytes for " << report.rawBytes << " raw bytes (ratio "
              << Ratio(report.rawBytes, report.encodedBytes) << ")\n";
  }
  return 0;
}
