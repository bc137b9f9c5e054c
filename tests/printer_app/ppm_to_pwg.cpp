// ppm_to_pwg: writes the binary PPM pages of a file as a PWG raster stream
// with libcups, the way a client sends a job: 24-bit sRGB, or 8-bit sGray
// with --gray (grey = the red channel of the page); --urf writes Apple
// raster instead. The pages keep the PPM size; the page size in the header
// is that size at 600 dpi.
// Usage: ppm_to_pwg IN.ppm OUT.pwg [--gray] [--urf]
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool ReadNumber(std::FILE* in, unsigned& value) {
  int c;
  while ((c = std::fgetc(in)) != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#') {
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
    }
  }
  if (c == EOF || !std::isdigit(c)) return false;
  value = 0;
  for (; c != EOF && std::isdigit(c); c = std::fgetc(in)) value = value * 10 + static_cast<unsigned>(c - '0');
  return true;  // the one blank after the number is consumed
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ppm_to_pwg IN.ppm OUT.pwg [--gray]\n");
    return 2;
  }
  bool gray = false, urf = false;
  for (int i = 3; i < argc; ++i) {
    gray = gray || std::string_view(argv[i]) == "--gray";
    urf = urf || std::string_view(argv[i]) == "--urf";
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!in || out < 0) {
    std::perror("ppm_to_pwg");
    return 1;
  }
  cups_raster_t* raster = cupsRasterOpen(out, urf ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
  int pages = 0;
  for (;;) {
    int c1 = std::fgetc(in);
    if (c1 == EOF) break;
    int c2 = std::fgetc(in);
    unsigned width = 0, height = 0, maxval = 0;
    if (c1 != 'P' || c2 != '6' || !ReadNumber(in, width) || !ReadNumber(in, height) || !ReadNumber(in, maxval)) {
      std::fprintf(stderr, "ppm_to_pwg: bad PPM page %d\n", pages + 1);
      return 1;
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * 3);
    cups_page_header2_t header;
    pwg_media_t* media = pwgMediaForSize(static_cast<int>(width * 2540 / 600), static_cast<int>(height * 2540 / 600));
    cupsRasterInitPWGHeader(&header, media, gray ? "sgray_8" : "srgb_8", 600, 600, "one-sided", nullptr);
    header.cupsWidth = width;
    header.cupsHeight = height;
    header.cupsBytesPerLine = gray ? width : width * 3;
    header.PageSize[0] = width * 72 / 600;
    header.PageSize[1] = height * 72 / 600;
    if (!cupsRasterWriteHeader2(raster, &header)) return 1;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      if (std::fread(rgb.data(), 1, rgb.size(), in) != rgb.size()) return 1;
      if (gray) {
        for (unsigned x = 0; x < width; ++x) line[x] = rgb[x * 3];
      } else {
        line = rgb;
      }
      if (cupsRasterWritePixels(raster, line.data(), header.cupsBytesPerLine) != header.cupsBytesPerLine) return 1;
    }
    ++pages;
  }
  cupsRasterClose(raster);
  ::close(out);
  return pages > 0 ? 0 : 1;
}
