// Microbenchmarks of the filter's hot loops on real lines.
//
// Pages come from OSTREL_BENCH_PAGES, "name=page.ppm,name=page.ppm,..."
// (bench/run.sh passes its rendered pages); without it a white and a noise
// page are made in memory. Per page: EncodeLine on every line in turn (colour
// and grey), RgbToGray per line, EncodePageLines on the whole page (line
// merging, colour and grey), and the blank check on the whole page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "blank_page.h"
#include "job_driver.h"
#include "job_settings.h"
#include "pwg_encoder.h"
#include "zvfiletool.h"

namespace {

// Times the filter's loops on a set of pages that live in memory for the whole run. The main
// function first loads settings that switch blank page skipping on, then fills each page's colour
// raster from a PPM file or a generator, derives the grey raster from it, and hands the page to
// RegisterPage. Registration only stores closures; they run later, inside RunSpecifiedBenchmarks,
// and each shares ownership of its page through a shared_ptr. The rasters must therefore be
// complete before that call, and the closures only read them.
struct Page {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // height rows of 3 * width bytes
  std::vector<std::uint8_t> grey; // height rows of width bytes
  const std::uint8_t* Row(int y) const { return rgb.data() + 3 * static_cast<std::size_t>(width) * y; }
  const std::uint8_t* GreyRow(int y) const { return grey.data() + static_cast<std::size_t>(width) * y; }
};

// Accepts only P6 with maximum value 255, so each sample is one byte. The magic is read as a whole
// word and must be followed by white space.
bool LoadPpm(const std::string& path, Page* page) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  if (!(in >> magic) || magic != "P6") return false;
  int* const fields[3] = {&page->width, &page->height, &maxValue};
  for (int* field : fields) {
    in >> std::ws;
    // A header may hold several comment lines in a row, so white space is skipped again after each
    // one before the next look.
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    if (!(in >> *field)) return false;
  }
  if (maxValue != 255) return false;
  // Exactly one byte separates the header from the pixels. Skipping white space here instead would
  // swallow leading pixel bytes such as 0x20 or 0x0A.
  in.get();
  // Zero filling first means a file that ends early leaves its missing pixels black; the load
  // fails only if no pixel byte arrives at all.
  page->rgb.assign(3 * static_cast<std::size_t>(page->width) * page->height, 0);
  in.read(reinterpret_cast<char*>(page->rgb.data()), static_cast<std::streamsize>(page->rgb.size()));
  return in.gcount() > 0;
}

// Both pages have 7016 rows of 3 * 4960 = 14880 bytes, 104,398,080 bytes in total. The fixed seed
// makes the noise page identical in every run.
void MakePage(Page* page, bool noise) {
  page->width = 4960;
  page->height = 7016;
  page->rgb.assign(3 * static_cast<std::size_t>(page->width) * page->height, 0xFF);
  if (!noise) return;
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  for (auto& b : page->rgb) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Each colour byte takes the low eight bits of a fresh generator state, so the three samples
    // of a pixel are unrelated.
    b = static_cast<std::uint8_t>(s);
  }
}

// Accepts every record and keeps only its size, so the timing includes no output cost and the
// encoder never meets a refused write.
class CountingSink final : public RecordSink {
 public:
  bool PutRecord(std::span<const std::uint8_t> record) override {
    bytes += record.size();
    return true;
  }
  std::size_t bytes = 0;
};

// Loads the model's resource file with ZVSkipBlank=ON into the program's
// settings, as the filter has it when blank pages are skipped.
bool LoadSkipBlankRc() {
  std::ifstream in(std::string(MODELS_DIR) + "/LX6000/inf/zvLX6000rc");
  std::stringstream text;
  text << in.rdbuf();
  std::string rc = text.str();
  // The setting must be present as OFF. If it is not found, the load fails rather than timing the
  // blank check with skipping off, where CheckBlankPage returns before it looks at the scan.
  const auto pos = rc.find("ZVSkipBlank=OFF");
  if (pos == std::string::npos) return false;
  rc.replace(pos, 15, "ZVSkipBlank=ON");
  // ReadRcFile takes a path, so the edited text goes through a temporary file. The array must be
  // writable because mkstemp replaces the X characters in place.
  char path[] = "/tmp/micro_bench_rc_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  const bool written = ::write(fd, rc.data(), rc.size()) == static_cast<ssize_t>(rc.size());
  ::close(fd);
  // A short write skips the parse, and the file is unlinked on either outcome.
  const bool read = written && ReadRcFile(path, &ProgramRcInfo()) == 0;
  ::unlink(path);
  return read;
}

void RegisterPage(std::shared_ptr<const Page> page) {
  const std::size_t rgbLine = 3 * static_cast<std::size_t>(page->width);
  const std::string& n = page->name;

  // The grey variant encodes the prepared grey raster, so the conversion cost stays out of this
  // timing.
  for (const bool grey : {false, true}) {
    benchmark::RegisterBenchmark(("EncodeLine/" + n + (grey ? "/grey" : "/colour")).c_str(),
                                 [page, grey](benchmark::State& state) {
      // One encoder serves all iterations of a run, while the row index wraps to 0 after the last
      // row so that long runs cycle through the page.
      LineEncoder encoder;
      encoder.nBytesPerPixel = grey ? 1 : 3;
      encoder.nBytesPerLine = grey ? page->width : 3 * page->width;
      encoder.nLineCount = 1;
      int y = 0;
      std::size_t out = 0;
      for (auto _ : state) {
        const int length = EncodeLine(&encoder, grey ? page->GreyRow(y) : page->Row(y));
        benchmark::DoNotOptimize(length);
        out += static_cast<std::size_t>(length);
        if (++y == page->height) y = 0;
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * encoder.nBytesPerLine);
      // Encoded bytes divided by raw bytes: 1488 bytes out for a 14880 byte line gives 0.1, and a
      // value above 1 means the coding made the data larger.
      state.counters["out/in"] = static_cast<double>(out) /
          (static_cast<double>(state.iterations()) * encoder.nBytesPerLine);
    });
  }

  benchmark::RegisterBenchmark(("RgbToGray/" + n).c_str(), [page, rgbLine](benchmark::State& state) {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(page->width));
    int y = 0;
    for (auto _ : state) {
      RgbToGray(grey.data(), page->Row(y), page->width);
      benchmark::DoNotOptimize(grey.data());
      if (++y == page->height) y = 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgbLine));
  });

  // Both variants receive the colour raster, so the grey one includes the conversion. Throughput
  // counts RGB input bytes in both, unlike EncodeLine/grey, which counts one byte per pixel.
  for (const bool grey : {false, true}) {
    benchmark::RegisterBenchmark(("EncodePageLines/" + n + (grey ? "/grey" : "/colour")).c_str(),
                                 [page, grey](benchmark::State& state) {
      for (auto _ : state) {
        // A new sink per iteration keeps out_bytes the size of one encoded page instead of a
        // running total.
        CountingSink sink;
        const EncodeResult result = EncodePageLines(page->rgb, page->width, page->height, grey,
                                                    false, sink);
        benchmark::DoNotOptimize(result);
        state.counters["out_bytes"] = static_cast<double>(sink.bytes);
      }
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page->rgb.size()));
    })->Unit(benchmark::kMillisecond);
  }

  benchmark::RegisterBenchmark(("CheckBlankPage/" + n).c_str(), [page](benchmark::State& state) {
    JobSettings settings;
    // The dimensions are narrowed to 16 bits, so width and height must not exceed 32767; the
    // built-in 4960 by 7016 fits.
    settings.nImageWidth = static_cast<std::int16_t>(page->width);
    settings.nImageHeight = static_cast<std::int16_t>(page->height);
    settings.nLineBytes = 3 * page->width;
    PageInfo info;
    // The band has to cover height times line bytes. With a shorter band CheckBlankPage scans
    // nothing and reports the page as not blank.
    info.band = page->rgb;
    for (auto _ : state) {
      benchmark::DoNotOptimize(CheckBlankPage(&settings, &info));
    }
    // Each call clears the flag before deciding, so the value left after the loop is the last
    // call's verdict.
    state.counters["blank"] = (info.wFlags & kPageBlankFlag) != 0;
  })->Unit(benchmark::kMillisecond);

  // Scans the raster without the settings lookup and flag handling, so the gap to CheckBlankPage
  // shows what those add.
  benchmark::RegisterBenchmark(("IsRasterBlank/" + n).c_str(), [page](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(IsRasterBlank(page->rgb));
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs first so that the library takes its own flags out of the argument list.
  benchmark::Initialize(&argc, argv);
  if (!LoadSkipBlankRc()) {
    std::fprintf(stderr, "cannot load the model resource file with ZVSkipBlank=ON\n");
    return 1;
  }
  std::vector<std::shared_ptr<Page>> pages;
  if (const char* list = std::getenv("OSTREL_BENCH_PAGES"); list != nullptr && *list != '\0') {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
      // The first equals sign splits the item, so a path may contain further ones, but a comma
      // always ends the item.
      const auto eq = item.find('=');
      auto page = std::make_shared<Page>();
      page->name = item.substr(0, eq);
      // The missing separator is tested first, which keeps LoadPpm from being called with a path
      // cut at a meaningless position.
      if (eq == std::string::npos || !LoadPpm(item.substr(eq + 1), page.get())) {
        std::fprintf(stderr, "cannot load page %s\n", item.c_str());
        return 1;
      }
      pages.push_back(page);
    }
  } else {
    for (const bool noise : {false, true}) {
      auto page = std::make_shared<Page>();
      page->name = noise ? "noise" : "white";
      MakePage(page.get(), noise);
      pages.push_back(page);
    }
  }
  for (auto& page : pages) {
    page->grey.resize(static_cast<std::size_t>(page->width) * page->height);
    // The whole page is converted in one call, as rows carry no padding; 4960 * 7016 = 34,799,360
    // pixels fit in an int.
    RgbToGray(page->grey.data(), page->rgb.data(), page->width * page->height);
    RegisterPage(page);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
