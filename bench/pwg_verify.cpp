// Verifier: decodes a PWG raster stream with libcups and compares every line
// with the PPM pages it was made from.
//
//   pwg_verify [--grey] [--copies N] pages.ppm output
//
// The output may be a bare PWG stream or a whole printer job: decoding starts
// after the job's PJL switch to PWG raster and stops after the expected
// pages, so the job control text around the raster is skipped. Each input page is expected
// N times in a row (uncollated copies); with --grey the expected lines are
// the input converted with the exact grey rule. Prints "ok <pages> pages" and
// exits 0 when everything matches, or names the first difference and exits 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "cups_reader.h"
#include "exact_grey.h"

namespace {

// Parses "P6 <w> <h> 255<ws>" (with '#' comments) at the start of bytes;
// returns the header length or 0.
std::size_t ParsePpmHeader(std::span<const unsigned char> bytes, unsigned* w, unsigned* h) {
  if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] != '6') return 0;
  std::size_t pos = 2;
  unsigned values[3] = {};
  for (unsigned& v : values) {
    while (pos < bytes.size()) {
      const unsigned char c = bytes[pos];
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
        ++pos;
      } else {
        break;
      }
    }
    if (pos >= bytes.size() || bytes[pos] < '0' || bytes[pos] > '9') return 0;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9') v = v * 10 + (bytes[pos++] - '0');
  }
  if (values[2] != 255 || pos >= bytes.size()) return 0;
  *w = values[0];
  *h = values[1];
  return pos + 1;
}

int Fail(const char* what, int page, unsigned line) {
  std::printf("MISMATCH page %d line %u: %s\n", page, line, what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool grey = false;
  int copies = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--grey") {
      grey = true;
    } else if (arg == "--copies" && i + 1 < argc) {
      copies = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: %s [--grey] [--copies N] pages.ppm output\n", argv[0]);
    return 2;
  }
  const cups_reader::MappedFile input(files[0]);
  const cups_reader::MappedFile output(files[1]);
  const std::span<const unsigned char> out = output.Bytes();
  cups_reader::RasterStream raster(out.subspan(cups_reader::RasterStart(out)));
  if (!raster.IsOpen()) return Fail("no PWG raster stream in the output", 0, 0);

  const ExactGrey greyRule;
  std::span<const unsigned char> in = input.Bytes();
  std::vector<unsigned char> decoded;
  std::vector<unsigned char> expected;
  int pageNo = 0;
  int status = 0;
  while (status == 0 && !in.empty()) {
    unsigned width = 0;
    unsigned height = 0;
    const std::size_t headerLength = ParsePpmHeader(in, &width, &height);
    if (headerLength == 0) return Fail("bad input page header", pageNo + 1, 0);
    in = in.subspan(headerLength);
    const std::size_t rgbBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t pageBytes = std::min(in.size(), rgbBytes * height);
    const std::span<const unsigned char> pixels = in.first(pageBytes);
    in = in.subspan(pageBytes);
    const std::size_t lineBytes = grey ? width : rgbBytes;
    decoded.resize(lineBytes);
    expected.resize(lineBytes);
    std::vector<unsigned char> rgb(rgbBytes);
    for (int copy = 0; copy < copies && status == 0; ++copy) {
      ++pageNo;
      cups_page_header2_t header;
      if (!raster.ReadHeader(header)) return Fail("missing page header", pageNo, 0);
      if (header.cupsWidth != width || header.cupsHeight != height ||
          header.cupsBytesPerLine != lineBytes || header.cupsBitsPerPixel != (grey ? 8u : 24u)) {
        return Fail("page header geometry differs from the input", pageNo, 0);
      }
      for (unsigned y = 0; y < height; ++y) {
        if (!raster.ReadLine(decoded)) {
          return Fail("short line data", pageNo, y);
        }
        // A short input page is printed with the missing bytes as 0.
        std::fill(rgb.begin(), rgb.end(), 0);
        const std::size_t offset = y * rgbBytes;
        if (offset < pixels.size()) {
          std::memcpy(rgb.data(), pixels.data() + offset, std::min(rgbBytes, pixels.size() - offset));
        }
        if (grey) {
          greyRule.Convert(expected.data(), rgb.data(), width);
        } else {
          expected.assign(rgb.begin(), rgb.end());
        }
        if (decoded != expected) {
          status = Fail("decoded pixels differ from the input", pageNo, y);
          break;
        }
      }
    }
  }
  if (status == 0) std::printf("ok %d pages\n", pageNo);
  return status;
}
