// Comparison encoder: PPM pages on standard input to a PWG raster stream on
// standard output through libcups, streaming line by line.
//
//   pwg_cups_encode [--grey] [--copies N] < pages.ppm > pages.pwg
//
// --grey converts each changed line with the filter's exact grey rule first,
// so the line data is comparable with the filter's mono output. --copies repeats
// each page N times (the filter's uncollated copies).
#include <cups/raster.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "exact_grey.h"
#include "ppm_stream.h"

int main(int argc, char** argv) {
  bool grey = false;
  int copies = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--grey") {
      grey = true;
    } else if (arg == "--copies" && i + 1 < argc) {
      copies = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--grey] [--copies N] < pages.ppm > pages.pwg\n", argv[0]);
      return 2;
    }
  }
  if (copies < 1) copies = 1;

  std::FILE* in = stdin;
  static char inBuffer[1 << 16];
  std::setvbuf(in, inBuffer, _IOFBF, sizeof inBuffer);
  cups_raster_t* raster = cupsRasterOpen(STDOUT_FILENO, CUPS_RASTER_WRITE_PWG);
  if (raster == nullptr) {
    std::fprintf(stderr, "cupsRasterOpen failed\n");
    return 1;
  }
  const ExactGrey greyRule;
  std::vector<unsigned char> line;
  std::vector<unsigned char> greyLine;
  std::vector<unsigned char> previousRgb;
  std::vector<unsigned char> page;  // only held when a page has several copies
  int pages = 0;
  PpmPageSize size;
  while (ReadPpmPageHeader(in, &size)) {
    cups_page_header2_t header;
    std::memset(&header, 0, sizeof header);
    std::strcpy(header.MediaClass, "PwgRaster");
    std::strcpy(header.MediaType, "auto");
    header.HWResolution[0] = header.HWResolution[1] = 600;
    header.PageSize[0] = size.width * 72 / 600;
    header.PageSize[1] = size.height * 72 / 600;
    header.cupsWidth = size.width;
    header.cupsHeight = size.height;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = grey ? 8 : 24;
    header.cupsBytesPerLine = grey ? size.width : 3 * size.width;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = grey ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    header.cupsNumColors = grey ? 1 : 3;

    const std::size_t rgbBytes = 3 * static_cast<std::size_t>(size.width);
    line.resize(rgbBytes);
    greyLine.resize(size.width);
    previousRgb.resize(rgbBytes);
    if (copies > 1) page.resize(rgbBytes * size.height);
    for (int copy = 0; copy < copies; ++copy) {
      if (!cupsRasterWriteHeader2(raster, &header)) {
        std::fprintf(stderr, "cupsRasterWriteHeader2 failed\n");
        return 1;
      }
      for (unsigned y = 0; y < size.height; ++y) {
        unsigned char* rgb = line.data();
        if (copies > 1) rgb = page.data() + y * rgbBytes;
        if (copy == 0) {
          const std::size_t n = std::fread(rgb, 1, rgbBytes, in);
          if (n < rgbBytes) std::memset(rgb + n, 0, rgbBytes - n);
        }
        unsigned char* out = rgb;
        if (grey) {
          // A line equal to the previous one keeps its grey line: the
          // conversion is only paid for lines that change.
          if (y == 0 || std::memcmp(rgb, previousRgb.data(), rgbBytes) != 0) {
            greyRule.Convert(greyLine.data(), rgb, size.width);
            std::memcpy(previousRgb.data(), rgb, rgbBytes);
          }
          out = greyLine.data();
        }
        if (cupsRasterWritePixels(raster, out, header.cupsBytesPerLine) < header.cupsBytesPerLine) {
          std::fprintf(stderr, "cupsRasterWritePixels failed\n");
          return 1;
        }
      }
    }
    ++pages;
  }
  cupsRasterClose(raster);
  if (pages == 0) {
    std::fprintf(stderr, "no pages\n");
    return 1;
  }
  return 0;
}
