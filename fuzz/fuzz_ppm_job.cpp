// Fuzzer of the PPM page stream through the whole job driver: header reader,
// raster read, uncollated copies through the temporary raster file, blank
// page check, page files, encoder and PJL framing, on pages of at most 16 by
// 300 pixels. The last three bytes choose the job settings and whether the
// pages come through a pipe or from a regular file; the rest is the page
// stream. Every run is compared with an independent model of the job: the
// exit status, the PJL header and trailer, "RaS2", each printed page copy's
// header fields and its lines decoded pixel for pixel (turned and grey as
// the job asks). No page file or temporary raster file may be left behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io.h"
#include "job_driver.h"
#include "job_settings.h"
#include "pjl.h"
#include "pwg_reference.h"
#include "zvfiletool.h"

namespace {

std::string g_tmpDir;
constexpr std::size_t kPipeCapacity = 1 << 20;

// --- Model of the job -------------------------------------------------------

// The page header reader's rules: four tokens separated by exactly one
// whitespace byte, comments from "#" (at a token start) to the line end, the
// magic "P6", tokens of at most 70 bytes. 0 read, 1 end of input, -1 malformed.
int ModelHeader(const std::vector<std::uint8_t>& in, std::size_t* pPos) {
  auto space = [](int c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string token;
  int field = 0;
  bool comment = false;
  bool any = false;
  for (;;) {
    if (*pPos >= in.size()) return any ? -1 : 1;
    const int c = in[(*pPos)++];
    any = true;
    if (comment) {
      if (c == '\r' || c == '\n') comment = false;
    } else if (c == '#' && token.empty()) {
      comment = true;
    } else if (space(c)) {
      if (token.empty()) return -1;
      if (field == 0 && token != "P6") return -1;
      token.clear();
      if (++field == 4) return 0;
    } else {
      if (token.size() == 70) return -1;
      token.push_back(static_cast<char>(c));
    }
  }
}

struct ModelPage {
  std::vector<std::uint8_t> raster;  // width * 3 * height bytes, row 0 first
  bool backSide = false;
};

struct ModelJob {
  int status = 0;
  bool syncWord = false;  // page file 1 was created
  int pageFiles = 0;      // page files opened (blank pages count)
  std::vector<ModelPage> pages;
};

struct Config {
  int width = 0;
  int height = 0;
  int copies = 0;
  int collate = 0;
  int monoColor = 0;
  int duplex = 0;
  bool skipBlank = false;
};

ModelJob ModelRun(const Config& cfg, const std::vector<std::uint8_t>& in) {
  ModelJob job;
  std::size_t pos = 0;
  int pageIndex = 0;
  int copiesPerPage = 1;
  int sides = 0;
  const std::size_t size = static_cast<std::size_t>(cfg.width) * 3 * static_cast<std::size_t>(cfg.height);
  for (;; ++pageIndex) {
    if (ModelHeader(in, &pos) != 0) break;
    if (pageIndex == 0) copiesPerPage = (cfg.collate == 0 && cfg.copies >= 2) ? cfg.copies : 1;
    if (cfg.height == 0) continue;  // no raster is read, no page is made
    if (cfg.width == 0) {           // no band buffer: the job ends
      ++pageIndex;
      break;
    }
    const std::size_t avail = std::min(size, in.size() - pos);
    if (avail == 0) {  // no raster byte: the copy is dropped and the input is over
      ++pageIndex;
      break;
    }
    ModelPage page;
    page.raster.assign(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + avail));
    page.raster.resize(size, 0);
    pos += avail;
    const bool blank = cfg.skipBlank && size >= 4 &&
                       std::all_of(page.raster.begin(), page.raster.end(), [](auto b) { return b == 0xFF; });
    for (int copy = 0; copy < copiesPerPage; ++copy) {
      job.syncWord = true;
      ++job.pageFiles;
      if (blank) continue;
      ++sides;
      page.backSide = cfg.duplex == 2 && sides % 2 == 0;
      job.pages.push_back(page);
    }
  }
  job.status = pageIndex == 0 ? 1 : 0;
  return job;
}

// --- Checking the output ----------------------------------------------------

std::uint32_t Be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + k])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

void CheckOutput(const Config& cfg, const JobSettings& settings, const ModelJob& job,
                 const std::string& out) {
  if (job.status != 0) {
    FUZZ_CHECK(out.empty());
    return;
  }
  const EnvLookup env = [](const char* pszName) -> const char* { return std::getenv(pszName); };
  const std::string header = BuildPjlHeader(settings, env);
  const std::string trailer = BuildPjlTrailer(env);
  FUZZ_CHECK(out.size() >= header.size() + trailer.size());
  FUZZ_CHECK(out.compare(0, header.size(), header) == 0);
  FUZZ_CHECK(out.compare(out.size() - trailer.size(), trailer.size(), trailer) == 0);

  std::size_t at = header.size();
  const std::size_t end = out.size() - trailer.size();
  if (job.syncWord) {
    FUZZ_CHECK(out.compare(at, 4, "RaS2") == 0);
    at += 4;
  }
  const bool grey = cfg.monoColor == 0;
  const std::size_t width = static_cast<std::size_t>(cfg.width);
  const std::size_t bpp = grey ? 1 : 3;
  for (const ModelPage& page : job.pages) {
    FUZZ_CHECK(end - at >= 1796);
    FUZZ_CHECK(out.compare(at, 9, "PwgRaster") == 0);
    FUZZ_CHECK(Be32(out, at + 372) == width);
    FUZZ_CHECK(Be32(out, at + 376) == static_cast<std::uint32_t>(cfg.height));
    FUZZ_CHECK(Be32(out, at + 388) == (grey ? 8u : 24u));
    FUZZ_CHECK(Be32(out, at + 392) == width * bpp);
    FUZZ_CHECK(Be32(out, at + 400) == (grey ? 18u : 19u));
    at += 1796;
    int line = 0;
    while (line < cfg.height) {
      FUZZ_CHECK(at < end);
      const int count = static_cast<std::uint8_t>(out[at]) + 1;
      FUZZ_CHECK(line + count <= cfg.height);
      std::vector<std::uint8_t> decoded;
      std::size_t used = 0;
      const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(out.data()) + at + 1,
                                               end - at - 1);
      FUZZ_CHECK(pwgref::DecodeRuns(body, width, bpp, &decoded, &used));
      for (int k = 0; k < count; ++k, ++line) {
        const int r = page.backSide ? cfg.height - 1 - line : line;
        FUZZ_CHECK(decoded == pwgref::EmittedLine(&page.raster[static_cast<std::size_t>(r) * width * 3],
                                                  width, grey, page.backSide));
      }
      at += 1 + used;
    }
  }
  FUZZ_CHECK(at == end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_tmpDir = fuzz::MakeScratchDir("fuzz_ppm_job");
  ::setenv("TMPDIR", g_tmpDir.c_str(), 1);
  ::setenv("TITLE", "fuzz job", 1);
  ::setenv("OWNER", "fuzzer", 1);
  for (const char* name : {"PASSWORD", "ZVREDVAL", "OUTPUTTRAY"}) ::unsetenv(name);
  // Standard output of the filter goes to an in-memory file, emptied per run.
  const int out = ::memfd_create("fuzz-stdout", MFD_CLOEXEC);
  if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) fuzz::Fail("stdout capture");
  ::close(out);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  Config cfg;
  const auto flags = fdp.ConsumeIntegral<std::uint8_t>();
  cfg.copies = flags & 3;
  cfg.collate = (flags >> 2) & 1;
  cfg.monoColor = (flags >> 3) & 3;  // 3 is no item's code: colour, as 1 and 2
  cfg.duplex = (flags >> 5) & 3;
  cfg.skipBlank = (flags >> 7) != 0;
  cfg.width = fdp.ConsumeIntegralInRange<int>(0, 16);
  const auto heightByte = fdp.ConsumeIntegral<std::uint8_t>();
  cfg.height = (heightByte & 0x80) != 0 ? 250 + (heightByte & 0x1F) : (heightByte & 7);
  // The pages come from a regular file (which the filter may map) or a pipe.
  const bool fromPipe = (heightByte & 0x40) != 0;
  const std::vector<std::uint8_t> stream = fdp.ConsumeRemainingBytes<std::uint8_t>();

  ResetProgramRcInfo();
  SetSelectionParam(kRowSkipBlank, cfg.skipBlank ? "ON" : "OFF", &ProgramRcInfo(), 0);

  int inputFd = -1;
  int fds[2];
  if (fromPipe && ::pipe2(fds, O_CLOEXEC) == 0) {
    ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kPipeCapacity));
    if (::fcntl(fds[1], F_GETPIPE_SZ) >= static_cast<int>(stream.size())) {
      fuzz::WriteAllOrDie(fds[1], stream.data(), stream.size());
      inputFd = fds[0];
    } else {
      ::close(fds[0]);
    }
    ::close(fds[1]);
  }
  if (inputFd < 0) {
    fuzz::MemFile input(stream);
    inputFd = input.Release();
  }
  InputStream in(inputFd, true);
  JobSettings settings;
  settings.pInput = &in;
  settings.nImageWidth = static_cast<std::int16_t>(cfg.width);
  settings.nImageHeight = static_cast<std::int16_t>(cfg.height);
  settings.nLineBytes = cfg.width * 3;
  settings.nPaperWidth = 595;
  settings.nPaperHeight = 842;
  settings.nPaperSize = 9;
  settings.nCopies = static_cast<std::int16_t>(cfg.copies);
  settings.nCollate = static_cast<std::int16_t>(cfg.collate);
  settings.nMonoColor = static_cast<std::int16_t>(cfg.monoColor);
  settings.nDuplex = static_cast<std::int16_t>(cfg.duplex);

  if (::ftruncate(STDOUT_FILENO, 0) != 0 || ::lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) fuzz::Fail("reset stdout");
  const int status = RunJob(&settings);
  StdOut().Flush();
  FUZZ_CHECK(!StdOut().Failed());
  const std::string out = fuzz::ReadAllFrom(STDOUT_FILENO);

  const ModelJob job = ModelRun(cfg, stream);
  if (std::getenv("FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "job: %dx%d copies %d collate %d mono %d duplex %d skip %d -> status %d, "
                 "%zu printed page copies, %d page files, %zu output bytes\n", cfg.width, cfg.height,
                 cfg.copies, cfg.collate, cfg.monoColor, cfg.duplex, cfg.skipBlank, job.status,
                 job.pages.size(), job.pageFiles, out.size());
  }
  FUZZ_CHECK(status == job.status);
  CheckOutput(cfg, settings, job, out);

  // Nothing temporary is left: no raster copy file, no page file.
  FUZZ_CHECK(fuzz::CountEntries(g_tmpDir) == 0);
  const std::string pagePrefix = "/tmp/ec_tmppage_" + std::to_string(::getpid()) + "_";
  for (std::size_t n = 0; n <= static_cast<std::size_t>(job.pageFiles) + 1; ++n) {
    FUZZ_CHECK(::access((pagePrefix + std::to_string(n)).c_str(), F_OK) != 0);
  }
  return 0;
}
