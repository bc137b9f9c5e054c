// page_compare: decodes the PWG raster pages of a printer job file with libcups
// and compares them with the pages the job was made from, as the printer
// application should have placed them.
//
//   page_compare JOBFILE REFERENCE [options]
//
// REFERENCE holds back-to-back binary PPM (P6) or PGM (P5) pages: the input
// document's own rendering. The expected sequence of printed sides is built
// from it by the job's copies and collation; each side is compared pixel by
// pixel. Options:
//   --gray          the job prints grey: a side's pixel is the printer's grey of
//                   the reference's RGB pixel (grey references count as R=G=B)
//   --size WxH      size of the printed sides (default: each reference page's)
//   --offset X,Y    where the reference page's top left corner lands on the
//                   side; side pixels outside the reference must be white
//   --copies N      N copies (default 1)
//   --collate       copies are whole documents (default: each page N times)
//   --new-sheet     with --collate: a copy of an odd number of pages is
//                   followed by a white side (its sheet's blank back), so
//                   that the next copy starts on a new sheet
//   --duplex-long   every even side is turned by 180 degrees
//   --tolerance T   a channel may differ by up to T (default 0)
//   --window R      a side pixel also matches any reference pixel up to R
//                   pixels away in x and y (resampled inputs; default 0)
//   --max-bad F     fraction of a side's pixels allowed to match nothing
//                   (default 0)
// Exit status 0 when the job holds exactly the expected sides and each
// matches; 1 with the first difference on standard error; 2 for usage errors.
//
//   page_compare --decode RASTERFILE PAGESFILE
//
// decodes a client's PWG or Apple (URF) raster file, or the raster of a
// printer job file, with libcups into PPM (colour) or PGM (grey) pages.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cups_reader.h"

namespace {

using cups_reader::MappedFile;
using cups_reader::RasterStream;

// One page of the reference: its pixels in place in the mapped file.
struct RefPage {
  unsigned width = 0, height = 0, channels = 3;
  const std::uint8_t* pixels = nullptr;

  void Rgb(unsigned x, unsigned y, std::uint8_t out[3]) const {
    const std::uint8_t* p = pixels + (std::size_t{y} * width + x) * channels;
    if (channels == 3) {
      std::memcpy(out, p, 3);
    } else {
      out[0] = out[1] = out[2] = p[0];
    }
  }
};

// Splits a file of PPM/PGM pages; false with a message on a malformed header.
bool IndexPages(std::span<const std::uint8_t> file, std::vector<RefPage>& pages,
                std::string& error) {
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < file.size()) {
      if (file[pos] == '#') {
        while (pos < file.size() && file[pos] != '\n') ++pos;
      } else if (std::isspace(file[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&](unsigned& value) {
    skipBlanks();
    const std::size_t start = pos;
    value = 0;
    while (pos < file.size() && std::isdigit(file[pos]) && pos - start < 9)
      value = value * 10 + (file[pos++] - '0');
    return pos > start;
  };
  for (skipBlanks(); pos < file.size(); skipBlanks()) {
    RefPage page;
    unsigned maxval = 0;
    if (pos + 2 > file.size() || file[pos] != 'P' || (file[pos + 1] != '6' && file[pos + 1] != '5')) {
      error = "reference page " + std::to_string(pages.size() + 1) + " is not P6 or P5";
      return false;
    }
    page.channels = file[pos + 1] == '6' ? 3 : 1;
    pos += 2;
    if (!number(page.width) || !number(page.height) || !number(maxval) || maxval != 255 ||
        pos >= file.size()) {
      error = "bad header of reference page " + std::to_string(pages.size() + 1);
      return false;
    }
    ++pos;  // the single blank before the pixels
    const std::size_t bytes = std::size_t{page.width} * page.height * page.channels;
    if (file.size() - pos < bytes) {
      error = "reference page " + std::to_string(pages.size() + 1) + " is cut short";
      return false;
    }
    page.pixels = file.data() + pos;
    pos += bytes;
    pages.push_back(page);
  }
  return true;
}

// The printer's grey: 0.30 R + 0.59 G + 0.11 B with the double weights, summed
// exactly (blue, green, red in a 64-bit significand), truncated.
std::uint8_t Gray(const std::uint8_t* rgb) {
  long double sum = 0.11 * static_cast<long double>(rgb[2]);
  sum += 0.59 * static_cast<long double>(rgb[1]);
  sum += 0.30 * static_cast<long double>(rgb[0]);
  return static_cast<std::uint8_t>(sum);
}

struct Options {
  bool gray = false, collate = false, duplexLong = false, newSheet = false;
  unsigned sizeW = 0, sizeH = 0;  // 0: the reference page's size
  long offsetX = 0, offsetY = 0;
  unsigned copies = 1, tolerance = 0, window = 0;
  double maxBad = 0;
};

// Compares one printed side with the reference page it should show. Returns
// false with a message naming the first pixel that matches nothing.
class SideComparer {
 public:
  SideComparer(const Options& options, const RefPage& ref, unsigned width, unsigned height,
               bool turned)
      : o_(options), ref_(ref), width_(width), height_(height), turned_(turned) {}

  // Checks line y of the side (bytesPerPixel 1 for grey, 3 for colour).
  void Line(unsigned y, const std::uint8_t* line, unsigned channels) {
    for (unsigned x = 0; x < width_; ++x) {
      const std::uint8_t* got = line + std::size_t{x} * channels;
      if (Matches(x, y, got, channels)) continue;
      if (bad_++ == 0) {
        std::uint8_t want[3];
        Expected(x, y, 0, 0, want);
        char text[160];
        std::snprintf(text, sizeof text,
                      "first difference at pixel (%u, %u): printed %02X%02X%02X, expected %02X%02X%02X",
                      x, y, got[0], got[channels == 3 ? 1 : 0], got[channels == 3 ? 2 : 0],
                      want[0], want[1], want[2]);
        first_ = text;
      }
    }
  }
  std::uint64_t bad() const { return bad_; }
  const std::string& first() const { return first_; }

 private:
  // The expected RGB (before grey conversion) of side pixel (x, y) shifted by
  // (dx, dy) in the reference.
  void Expected(unsigned x, unsigned y, int dx, int dy, std::uint8_t out[3]) const {
    // Undo the half turn, then the placement of the reference on the side.
    const long px = turned_ ? long{width_} - 1 - x : long{x};
    const long py = turned_ ? long{height_} - 1 - y : long{y};
    const long rx = px - o_.offsetX + dx, ry = py - o_.offsetY + dy;
    if (rx < 0 || ry < 0 || rx >= long{ref_.width} || ry >= long{ref_.height}) {
      out[0] = out[1] = out[2] = 255;
    } else {
      ref_.Rgb(static_cast<unsigned>(rx), static_cast<unsigned>(ry), out);
    }
  }
  bool Close(const std::uint8_t* got, const std::uint8_t* want, unsigned channels) const {
    if (o_.gray) {
      const int d = int{got[0]} - int{Gray(want)};
      return static_cast<unsigned>(std::abs(d)) <= o_.tolerance;
    }
    for (unsigned c = 0; c < channels; ++c) {
      if (static_cast<unsigned>(std::abs(int{got[c]} - int{want[c]})) > o_.tolerance) return false;
    }
    return true;
  }
  bool Matches(unsigned x, unsigned y, const std::uint8_t* got, unsigned channels) const {
    std::uint8_t want[3];
    Expected(x, y, 0, 0, want);
    if (Close(got, want, channels)) return true;
    const int r = static_cast<int>(o_.window);
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        Expected(x, y, dx, dy, want);
        if (Close(got, want, channels)) return true;
      }
    }
    return false;
  }

  const Options& o_;
  const RefPage& ref_;
  unsigned width_, height_;
  bool turned_;
  std::uint64_t bad_ = 0;
  std::string first_;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--gray") {
      o.gray = true;
    } else if (arg == "--collate") {
      o.collate = true;
    } else if (arg == "--new-sheet") {
      o.newSheet = true;
    } else if (arg == "--duplex-long") {
      o.duplexLong = true;
    } else if (value == nullptr) {
      return false;
    } else if (arg == "--size") {
      if (std::sscanf(value, "%ux%u", &o.sizeW, &o.sizeH) != 2) return false;
      ++i;
    } else if (arg == "--offset") {
      if (std::sscanf(value, "%ld,%ld", &o.offsetX, &o.offsetY) != 2) return false;
      ++i;
    } else if (arg == "--copies") {
      o.copies = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--tolerance") {
      o.tolerance = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--window") {
      o.window = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
      ++i;
    } else if (arg == "--max-bad") {
      o.maxBad = std::strtod(value, nullptr);
      ++i;
    } else {
      return false;
    }
  }
  return o.copies >= 1;
}

// Writes every page of a PWG or URF raster file as PPM/PGM pages.
int Decode(const char* rasterPath, const char* outPath) {
  MappedFile file(rasterPath);
  RasterStream raster(file.Bytes().subspan(cups_reader::RasterStart(file.Bytes())));
  std::FILE* out = std::fopen(outPath, "wb");
  if (!raster.IsOpen() || out == nullptr) {
    std::cerr << "page_compare: cannot read " << rasterPath << " or write " << outPath << '\n';
    if (out != nullptr) std::fclose(out);
    return 1;
  }
  int pages = 0, status = 0;
  cups_page_header2_t header;
  std::vector<std::uint8_t> line;
  while (status == 0 && raster.ReadHeader(header)) {
    const unsigned channels = header.cupsBitsPerPixel / 8;
    if (header.cupsBitsPerColor != 8 || (channels != 1 && channels != 3) ||
        header.cupsBytesPerLine != header.cupsWidth * channels) {
      std::cerr << "page_compare: page " << pages + 1 << " is not 8-bit grey or RGB\n";
      status = 1;
      break;
    }
    ++pages;
    std::fprintf(out, "P%c\n%u %u\n255\n", channels == 3 ? '6' : '5', header.cupsWidth,
                 header.cupsHeight);
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight && status == 0; ++y) {
      if (!raster.ReadLine(line) || std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
        std::cerr << "page_compare: page " << pages << " of " << rasterPath << " ends at line "
                  << y << '\n';
        status = 1;
      }
    }
  }
  if (std::fclose(out) != 0) status = 1;
  if (status == 0 && pages == 0) {
    std::cerr << "page_compare: no page in " << rasterPath << '\n';
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--decode") return Decode(argv[2], argv[3]);
  Options options;
  if (argc < 3 || !ParseOptions(argc, argv, options)) {
    std::cerr << "usage: page_compare JOBFILE REFERENCE [--gray] [--size WxH] [--offset X,Y]\n"
                 "       [--copies N] [--collate] [--new-sheet] [--duplex-long] [--tolerance T]\n"
                 "       [--window R] [--max-bad FRACTION]\n";
    return 2;
  }
  MappedFile job(argv[1]), reference(argv[2]);
  std::vector<RefPage> pages;
  std::string error;
  if (!IndexPages(reference.Bytes(), pages, error) || pages.empty()) {
    std::cerr << "page_compare: " << argv[2] << ": " << (error.empty() ? "no page" : error) << '\n';
    return 1;
  }

  // The sides the job should hold, in order, as reference page indexes;
  // kBlank is a white side.
  constexpr std::size_t kBlank = static_cast<std::size_t>(-1);
  const RefPage white;  // no pixels: white all over
  std::vector<std::size_t> sides;
  for (unsigned copy = 0; copy < (options.collate ? options.copies : 1); ++copy) {
    if (copy > 0 && options.newSheet && pages.size() % 2 == 1) sides.push_back(kBlank);
    for (std::size_t page = 0; page < pages.size(); ++page) {
      for (unsigned n = 0; n < (options.collate ? 1 : options.copies); ++n) sides.push_back(page);
    }
  }

  const auto start = cups_reader::JobRasterStart(job.Bytes());
  if (!start) {
    std::cerr << "page_compare: no PWG raster in " << argv[1] << '\n';
    return 1;
  }
  RasterStream raster(job.Bytes().subspan(*start));
  if (!raster.IsOpen()) {
    std::cerr << "page_compare: libcups cannot open the raster stream\n";
    return 1;
  }

  int status = 0;
  std::size_t side = 0;
  cups_page_header2_t header;
  std::vector<std::uint8_t> line;
  while (status == 0 && raster.ReadHeader(header)) {
    if (side >= sides.size()) {
      std::cerr << "page_compare: the job has more than the " << sides.size()
                << " expected sides\n";
      status = 1;
      break;
    }
    const bool blank = sides[side] == kBlank;
    const RefPage& ref = blank ? white : pages[sides[side]];
    const unsigned width = options.sizeW ? options.sizeW : blank ? pages[0].width : ref.width;
    const unsigned height = options.sizeH ? options.sizeH : blank ? pages[0].height : ref.height;
    const unsigned channels = options.gray ? 1 : 3;
    ++side;
    if (header.cupsWidth != width || header.cupsHeight != height ||
        header.cupsBitsPerPixel != 8 * channels || header.cupsBytesPerLine != width * channels) {
      std::cerr << "page_compare: side " << side << " is " << header.cupsWidth << "x"
                << header.cupsHeight << " at " << header.cupsBitsPerPixel
                << " bits per pixel; expected " << width << "x" << height << " at "
                << 8 * channels << '\n';
      status = 1;
      break;
    }
    const bool turned = options.duplexLong && side % 2 == 0;
    SideComparer comparer(options, ref, width, height, turned);
    line.resize(header.cupsBytesPerLine);
    for (unsigned y = 0; y < height; ++y) {
      if (!raster.ReadLine(line)) {
        std::cerr << "page_compare: side " << side << " ends at line " << y << '\n';
        status = 1;
        break;
      }
      comparer.Line(y, line.data(), channels);
    }
    if (status != 0) break;
    const double allowed = options.maxBad * static_cast<double>(width) * height;
    const std::string what = blank ? std::string("blank") : "page " + std::to_string(sides[side - 1] + 1);
    std::cout << "side " << side << " (" << what << (turned ? ", turned" : "")
              << "): " << comparer.bad() << " pixels match nothing\n";
    if (static_cast<double>(comparer.bad()) > allowed) {
      std::cerr << "page_compare: side " << side << " (" << what << "): "
                << comparer.bad() << " pixels differ; " << comparer.first() << '\n';
      status = 1;
    }
  }
  if (status == 0 && side != sides.size()) {
    std::cerr << "page_compare: the job holds " << side << " sides; expected " << sides.size()
              << '\n';
    status = 1;
  }
  if (status == 0) std::cout << "page_compare: " << side << " sides equal to the reference\n";
  return status;
}
