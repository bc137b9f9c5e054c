// pwg_compare: decodes the PWG raster pages of a printer job file with libcups
// and compares them pixel by pixel with a stream of binary PPM pages (what
// Ghostscript rendered). Usage: pwg_compare JOBFILE PPMFILE|- [--gray]
// With --gray the PPM pixels are turned grey the way the printer's grey mode
// does before the comparison. Exit status 0 when every page is equal.
// pwg_compare --ink-box JOBFILE prints, for each page, its size and the box
// around every pixel that is not white: "W H X0 Y0 X1 Y1" (pixels, top left
// origin, inclusive), or "W H blank".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cups_reader.h"

namespace {

// One PPM header token (number or magic), skipping blanks and comments.
bool ReadToken(std::FILE* in, std::string& token) {
  token.clear();
  int c;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '#') {
      while ((c = std::fgetc(in)) != EOF && c != '\n') {
      }
    } else if (!std::isspace(c)) {
      break;
    }
  }
  if (c == EOF) return false;
  do token += static_cast<char>(c);
  while ((c = std::fgetc(in)) != EOF && !std::isspace(c));
  return true;  // the single blank after the last token is consumed here
}

// The printer's grey: 0.30 R + 0.59 G + 0.11 B with the double weights, summed
// exactly (blue, green, red in a 64-bit significand), truncated.
unsigned char Gray(const unsigned char* rgb) {
  long double sum = 0.11 * static_cast<long double>(rgb[2]);
  sum += 0.59 * static_cast<long double>(rgb[1]);
  sum += 0.30 * static_cast<long double>(rgb[0]);
  return static_cast<unsigned char>(sum);
}

}  // namespace

// A job file and the libcups stream over its PWG raster.
struct JobRaster {
  explicit JobRaster(const char* path) : file(path) {
    if (const auto start = cups_reader::JobRasterStart(file.Bytes())) {
      stream = std::make_unique<cups_reader::RasterStream>(file.Bytes().subspan(*start));
    }
  }
  cups_reader::MappedFile file;
  std::unique_ptr<cups_reader::RasterStream> stream;  // null: no PWG raster in the job
};

// The job's PWG raster stream, or nullptr with a message.
cups_reader::RasterStream* OpenRaster(const char* path, JobRaster& job) {
  if (!job.stream || !job.stream->IsOpen()) {
    std::cerr << "pwg_compare: no PWG raster in " << path << '\n';
    return nullptr;
  }
  return job.stream.get();
}

int InkBoxes(const char* path) {
  JobRaster job(path);
  cups_reader::RasterStream* raster = OpenRaster(path, job);
  if (raster == nullptr) return 1;
  cups_page_header2_t header;
  int pages = 0;
  while (raster->ReadHeader(header)) {
    ++pages;
    const unsigned channels = header.cupsBitsPerPixel / 8;
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    unsigned x0 = header.cupsWidth, y0 = header.cupsHeight, x1 = 0, y1 = 0;
    bool ink = false;
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (!raster->ReadLine(line)) {
        std::cerr << "pwg_compare: page " << pages << " ends at line " << y << '\n';
        return 1;
      }
      for (unsigned x = 0; x < header.cupsWidth; ++x) {
        bool white = true;
        for (unsigned c = 0; c < channels; ++c) white = white && line[x * channels + c] == 255;
        if (white) continue;
        ink = true;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
    std::cout << header.cupsWidth << ' ' << header.cupsHeight << ' ';
    if (ink) {
      std::cout << x0 << ' ' << y0 << ' ' << x1 << ' ' << y1 << '\n';
    } else {
      std::cout << "blank\n";
    }
  }
  return pages > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--ink-box") return InkBoxes(argv[2]);
  if (argc < 3) {
    std::cerr << "usage: pwg_compare JOBFILE PPMFILE|- [--gray]\n"
                 "       pwg_compare --ink-box JOBFILE\n";
    return 2;
  }
  const bool gray = argc > 3 && std::string_view(argv[3]) == "--gray";
  JobRaster job(argv[1]);
  cups_reader::RasterStream* raster = OpenRaster(argv[1], job);
  if (raster == nullptr) return 1;
  std::FILE* ppm = std::string_view(argv[2]) == "-" ? stdin : std::fopen(argv[2], "rb");
  if (raster == nullptr || ppm == nullptr) {
    std::cerr << "pwg_compare: cannot open the raster or the PPM input\n";
    return 1;
  }

  int page = 0;
  std::string magic, w, h, maxval;
  while (ReadToken(ppm, magic)) {
    ++page;
    if (magic != "P6" || !ReadToken(ppm, w) || !ReadToken(ppm, h) || !ReadToken(ppm, maxval)) {
      std::cerr << "pwg_compare: bad PPM header for page " << page << '\n';
      return 1;
    }
    const unsigned width = std::stoul(w), height = std::stoul(h);
    cups_page_header2_t header;
    if (!raster->ReadHeader(header)) {
      std::cerr << "pwg_compare: libcups finds no page header for page " << page << '\n';
      return 1;
    }
    const unsigned channels = gray ? 1 : 3;
    if (header.cupsWidth != width || header.cupsHeight != height ||
        header.cupsBitsPerPixel != 8 * channels || header.cupsBytesPerLine != width * channels) {
      std::cerr << "pwg_compare: page " << page << " is " << header.cupsWidth << "x"
                << header.cupsHeight << " at " << header.cupsBitsPerPixel
                << " bits per pixel; expected " << width << "x" << height << " at "
                << 8 * channels << '\n';
      return 1;
    }
    std::vector<unsigned char> expected(width * 3), actual(header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      if (std::fread(expected.data(), 1, expected.size(), ppm) != expected.size() ||
          !raster->ReadLine(actual)) {
        std::cerr << "pwg_compare: page " << page << " ends at line " << y << '\n';
        return 1;
      }
      for (unsigned x = 0; x < width; ++x) {
        const unsigned char* want = &expected[3 * x];
        const unsigned char grey = Gray(want);
        const bool equal = gray ? actual[x] == grey
                                : std::memcmp(&actual[3 * x], want, 3) == 0;
        if (!equal) {
          std::fprintf(stderr,
                       "pwg_compare: page %d differs at pixel (%u, %u): rendered %02X%02X%02X\n",
                       page, x, y, want[0], want[1], want[2]);
          return 1;
        }
      }
    }
  }
  std::cout << "pwg_compare: " << page << " pages equal to the rendering\n";
  return page > 0 ? 0 : 1;
}
