// Whole-program tests of the job driver: pages and copies in the output
// (decoded with libcups), temporary files, failures inside a job, a broken
// output, and SIGTERM at each stage of a job.
#include <cups/raster.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace {

const std::string kModels = std::string(FIXTURES_DIR) + "/driver";
const std::string kPaperInf = kModels + "/Tiny/paperinf";
const std::string kUel = "\x1b%-12345X";
const std::string kTrailer = kUel + kUel + "\n";
constexpr std::size_t kZeroBytes = 5768;

// An A4 page of the fixture model is 8 x 4 pixels.
constexpr int kWidth = 8, kHeight = 4;
constexpr std::size_t kRasterBytes = kWidth * kHeight * 3;

std::string Raster(int seed, std::size_t size = kRasterBytes) {
  std::string r(size, '\0');
  for (std::size_t i = 0; i < size; ++i) r[i] = static_cast<char>((i * 7 + seed * 31 + 1) % 251);
  return r;
}
std::string Header(int width = kWidth, int height = kHeight) {
  return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}
std::string Page(int seed) { return Header() + Raster(seed); }

// Files named after the page file pattern of the process.
std::vector<std::string> PageFilesOf(int pid) {
  std::vector<std::string> found;
  const std::string prefix = "ec_tmppage_" + std::to_string(pid) + "_";
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path());
  return found;
}

struct DecodedPage {
  unsigned width = 0, height = 0, bitsPerPixel = 0;
  std::string pixels;
};

// The job stream split into its parts; ok is false when the framing is wrong.
struct JobStream {
  bool ok = false;
  std::string pjlHeader, pwg;
};

JobStream Split(const std::string& out) {
  JobStream job;
  if (!out.ends_with(kTrailer)) return job;
  const std::string body = out.substr(0, out.size() - kTrailer.size());
  const std::size_t sync = body.find("RaS2");
  job.pjlHeader = body.substr(0, sync);
  if (sync != std::string::npos) job.pwg = body.substr(sync);
  job.ok = job.pjlHeader.starts_with(kUel);
  return job;
}

// Decodes a PWG raster stream with libcups.
std::vector<DecodedPage> Decode(const std::string& pwg, const TempDir& dir) {
  std::vector<DecodedPage> pages;
  const std::string path = dir.Write("decode.pwg", pwg);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return pages;
  cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t header;
  while (ras != nullptr && cupsRasterReadHeader2(ras, &header)) {
    DecodedPage page{header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel, {}};
    std::string line(header.cupsBytesPerLine, '\0');
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      if (cupsRasterReadPixels(ras, reinterpret_cast<unsigned char*>(line.data()),
                               header.cupsBytesPerLine) != header.cupsBytesPerLine) {
        break;
      }
      page.pixels += line;
    }
    pages.push_back(page);
  }
  if (ras != nullptr) cupsRasterClose(ras);
  ::close(fd);
  return pages;
}

class Driver : public ::testing::Test {
 protected:
  // Resource file lines after the header; PageSize defaults to A4.
  void Settings(const std::string& lines) { rc_ = dir_.Write("rc", "[Tiny]\n" + lines); }

  ProgramRun Invocation(const std::string& tmpdir = "") const {
    ProgramRun run{.argv = {RasterfilterPath(), "-pi", kPaperInf, "-rc", rc_}};
    run.env["OSTREL_PRINTERS_DIR"] = kModels;
    run.env["TMPDIR"] = tmpdir.empty() ? tmp_.path() : tmpdir;
    return run;
  }

  // Runs a whole job; checks that no page file or temporary raster file is left.
  ProgramResult RunJob(const std::string& input, const std::string& tmpdir = "") {
    RunningProgram program(Invocation(tmpdir));
    const int pid = program.pid();
    program.Write(input);
    ProgramResult r = program.Finish();
    EXPECT_EQ(PageFilesOf(pid), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
    return r;
  }

  // Decoded pages of a successful job's output.
  std::vector<DecodedPage> Pages(const ProgramResult& r) {
    const JobStream job = Split(r.out);
    EXPECT_TRUE(job.ok) << FirstDifference("", r.out.substr(0, 16));
    return Decode(job.pwg, dir_);
  }

  void ExpectPages(const ProgramResult& r, const std::vector<std::string>& rasters) {
    const std::vector<DecodedPage> pages = Pages(r);
    ASSERT_EQ(pages.size(), rasters.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE("page " + std::to_string(i + 1));
      EXPECT_EQ(pages[i].width, static_cast<unsigned>(kWidth));
      EXPECT_EQ(pages[i].height, static_cast<unsigned>(kHeight));
      EXPECT_EQ(pages[i].bitsPerPixel, 24u);
      EXPECT_EQ(pages[i].pixels, rasters[i]) << FirstDifference(rasters[i], pages[i].pixels);
    }
  }

  TempDir dir_, tmp_;
  std::string rc_ = dir_.Write("rc", "[Tiny]\n");
};

const std::string kReady = "INFO: The printer is ready to print.\n";
const std::string kPrintPhase = "Error: error occurred at print phase !!\n";

TEST_F(Driver, PagesReachTheOutputInOrder) {
  const ProgramResult r = RunJob(Page(1) + Page(2));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  ExpectPages(r, {Raster(1), Raster(2)});
}

TEST_F(Driver, UncollatedCopiesComeFromTheTemporaryRasterFile) {
  Settings("Copies=3\nCollate=OFF\n");
  // The input holds each page once: copies 2 and 3 are read back from the file.
  const ProgramResult r = RunJob(Page(1) + Page(2));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  ExpectPages(r, {Raster(1), Raster(1), Raster(1), Raster(2), Raster(2), Raster(2)});
}

TEST_F(Driver, TemporaryRasterFileLivesInTmpdirWhileItsPageIsProduced) {
  Settings("Copies=2\n");
  RunningProgram program(Invocation());
  ASSERT_TRUE(program.Write(Header() + Raster(1).substr(0, 40)));
  ASSERT_TRUE(program.WaitUntilInputTaken());
  const std::vector<std::string> files = FilesIn(tmp_.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = std::filesystem::path(files[0]).filename();
  EXPECT_EQ(name.size(), 13u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_TRUE(program.Write(Raster(1).substr(40)));
  const ProgramResult r = program.Finish();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
  ExpectPages(r, {Raster(1), Raster(1)});
}

TEST_F(Driver, CollatedOrSingleCopiesProduceEachPageOnceWithoutATemporaryFile) {
  const std::string nowhere = dir_.path() + "/no/such/dir";
  for (const char* settings : {"Copies=3\nCollate=ON\n", "Copies=1\n", "Copies=0\n",
                               "Copies=-2\n"}) {
    SCOPED_TRACE(settings);
    Settings(settings);
    const ProgramResult r = RunJob(Page(1) + Page(2), nowhere);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kReady);  // no temporary file was asked for
    ExpectPages(r, {Raster(1), Raster(2)});
  }
}

TEST_F(Driver, UnusableTmpdirGivesOneCopyOfEveryPage) {
  Settings("Copies=2\nCollate=OFF\n");
  const ProgramResult r = RunJob(Page(1) + Page(2), dir_.path() + "/no/such/dir");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ERROR: Unable to create a temporay file\n" + kReady);
  ExpectPages(r, {Raster(1), Raster(2)});
}

// Nor with a directory the filter cannot write into, or one whose path leaves
// no room for the file's name in its 1024-byte buffer.
TEST_F(Driver, UnwritableOrTooLongTmpdirGivesOneCopyOfEveryPage) {
  Settings("Copies=3\nCollate=OFF\n");
  const std::string unwritable = dir_.path() + "/unwritable";
  std::filesystem::create_directory(unwritable);
  std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  std::string tooLong = dir_.path();
  while (tooLong.size() < 1020) tooLong += "/" + std::string(200, 'd');
  std::filesystem::create_directories(tooLong);
  for (const std::string& tmpdir : {unwritable, tooLong}) {
    SCOPED_TRACE(tmpdir.substr(0, 80));
    if (tmpdir == unwritable && ::geteuid() == 0) continue;  // root writes there all the same
    const ProgramResult r = RunJob(Page(1) + Page(2) + Page(3), tmpdir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ERROR: Unable to create a temporay file\n" + kReady);
    ExpectPages(r, {Raster(1), Raster(2), Raster(3)});
    EXPECT_EQ(FilesIn(tmpdir), std::vector<std::string>{});
  }
}

TEST_F(Driver, ShortLastPageIsZeroFilled) {
  const ProgramResult r = RunJob(Page(1) + Header() + Raster(2, 50));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  ExpectPages(r, {Raster(1), Raster(2, 50) + std::string(kRasterBytes - 50, '\0')});
}

TEST_F(Driver, ShortLastPageCopiesAreZeroFilledToo) {
  Settings("Copies=2\n");
  const std::string shortPage = Raster(2, 50) + std::string(kRasterBytes - 50, '\0');
  const ProgramResult r = RunJob(Page(1) + Header() + Raster(2, 50));
  EXPECT_EQ(r.status, 0);
  ExpectPages(r, {Raster(1), Raster(1), shortPage, shortPage});
}

TEST_F(Driver, RasterSizeComesFromPaperinfNotFromThePageHeader) {
  const ProgramResult r = RunJob(Header(2, 2) + Raster(1) + Header(100, 100) + Raster(2));
  EXPECT_EQ(r.status, 0);
  ExpectPages(r, {Raster(1), Raster(2)});
  // A header announcing fewer bytes than the paperinf size shifts the input.
  const ProgramResult shifted = RunJob(Header(2, 2) + Raster(1, 12) + Page(2));
  EXPECT_EQ(shifted.status, 0);
  EXPECT_EQ(shifted.err, kPrintPhase + kReady);
  EXPECT_EQ(Pages(shifted).size(), 1u);
}

TEST_F(Driver, NoPages) {
  struct Case {
    std::string input, err;
  };
  const Case cases[] = {
      {"", "ERROR: No pages found!\n"},
      {" P6\n8 4\n255\n", kPrintPhase + "ERROR: No pages found!\n"},
      {"P5\n8 4\n255\n" + Raster(1), kPrintPhase + "ERROR: No pages found!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 12));
    const ProgramResult r = RunJob(c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Driver, MalformedHeaderAfterAGoodPageEndsTheJobNormally) {
  for (const std::string& tail : {std::string("\n"), std::string("P6 8 4\n\n255\n") + Raster(2)}) {
    const ProgramResult r = RunJob(Page(1) + tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kPrintPhase + kReady);
    ExpectPages(r, {Raster(1)});
  }
}

TEST_F(Driver, HeaderWithoutRasterDropsThatPageCopy) {
  const ProgramResult r = RunJob(Page(1) + Header());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ERROR:   Reading pixels failed\n" + kReady);
  ExpectPages(r, {Raster(1)});

  // Alone, it still frames an empty job: the header was written at the sheet start.
  const ProgramResult alone = RunJob(Header());
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.err, "ERROR:   Reading pixels failed\n" + kReady);
  const JobStream job = Split(alone.out);
  EXPECT_TRUE(job.ok);
  EXPECT_EQ(job.pwg, "");
}

TEST_F(Driver, ZeroWidthOrHeight) {
  // No bytes per line: no band buffer, the job ends after its first sheet.
  Settings("PageSize=Legal\n");
  ProgramResult r = RunJob(Header(0, 4) + Header(0, 4));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Invalid Parameter(s).\n" + kReady);
  EXPECT_TRUE(Split(r.out).ok);
  EXPECT_EQ(Split(r.out).pwg, "");
  // No lines: nothing is read or produced for the page, the job goes on.
  Settings("PageSize=Executive\n");
  r = RunJob(Header(8, 0) + Header(8, 0));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  EXPECT_TRUE(Split(r.out).ok);
  EXPECT_EQ(Split(r.out).pwg, "");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The width and height fields of the first page header of a job's raster.
std::pair<std::uint32_t, std::uint32_t> FirstPageSize(const std::string& pwg) {
  auto field = [&](std::size_t at) {
    if (pwg.size() < 4 + at + 4) return 0u;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(pwg[4 + at + i]);
    return value;
  };
  return {field(372), field(376)};
}

// Runs the filter with its address space limited to limitKiB.
ProgramResult RunLimited(ProgramRun run, long limitKiB) {
  std::string command = "ulimit -v " + std::to_string(limitKiB) + " && exec";
  for (const std::string& arg : ExecCommand(run.argv)) command += " '" + arg + "'";
  run.argv = {"/bin/sh", "-c", command};
  return RunProgram(run);
}

TEST_F(Driver, BandBufferThatCannotBeHadEndsTheJob) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  // A 32767 x 21846 page is about 2 GiB of raster; the address space is
  // limited to 512 MiB. A page printed on its own side streams through a
  // few lines at a time, so it is printed (its missing bytes as 0).
  Settings("PageSize=Postcard\n");
  ProgramRun run = Invocation();
  run.input = Header(32767, 21846) + Raster(1) + Page(2);
  const ProgramResult r = RunLimited(run, 524288);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  EXPECT_TRUE(Split(r.out).ok);
  EXPECT_EQ(FirstPageSize(Split(r.out).pwg), std::make_pair(32767u, 21846u));
}

TEST_F(Driver, TurnedBackSideThatCannotBeHeldEndsTheJob) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  // The back side of a long-edge duplex sheet is held whole: a 32767 x 1000
  // page (98 MB) cannot be in an address space of 64 MiB. The front side
  // streams and is printed; the back side ends the job, which fails as after
  // any page lost to a local fault. The input is a file whose first page is a
  // hole (zeros).
  Settings("PageSize=A5\nZVDuplex=DuplexNoTumble\n");
  const std::string first = Header(32767, 1000);
  const std::string path = dir_.Write("pages.ppm", first);
  const std::size_t raster = std::size_t{3} * 32767 * 1000;
  {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string second = Header() + Raster(2);
    ASSERT_EQ(::pwrite(fd, second.data(), second.size(), static_cast<off_t>(first.size() + raster)),
              static_cast<ssize_t>(second.size()));
    ::close(fd);
  }
  ProgramRun run = Invocation();
  run.argv.push_back(path);
  const ProgramResult r = RunLimited(run, 65536);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Insufficient memory!\n");
  const JobStream job = Split(r.out);
  EXPECT_TRUE(job.ok);
  EXPECT_EQ(FirstPageSize(job.pwg), std::make_pair(32767u, 1000u));
  EXPECT_EQ(job.pwg.find("PwgRaster", 5), std::string::npos) << "only the front side is printed";
}

// A single-sided A4 page at 600 dpi (104 MB of raster) needs no more than a
// few lines of it in memory, whatever the settings: the job runs in an
// address space of 32 MiB and gives the same output as without the limit.
TEST_F(Driver, SingleSidedA4PageRunsInSmallAddressSpace) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
  constexpr int kA4Width = 4960, kA4Height = 7016;
  const std::string models = MODELS_DIR;
  // Varied rows at the top, then a hole in the file that reads as zeros.
  const std::string path = dir_.path() + "/a4.ppm";
  {
    std::string top = "P6\n" + std::to_string(kA4Width) + " " + std::to_string(kA4Height) + "\n255\n";
    const std::size_t rasterBytes = std::size_t{3} * kA4Width * kA4Height;
    const std::size_t headerBytes = top.size();
    for (std::size_t i = 0; i < std::size_t{3} * kA4Width * 300; ++i) {
      top += static_cast<char>((i * 7 + i / 4000) % 253);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, top.data(), top.size()), static_cast<ssize_t>(top.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(headerBytes + rasterBytes)), 0);
    ::close(fd);
  }
  const std::string baseRc = *ReadFileBytes(models + "/LX6000/inf/zvLX6000rc");
  for (const char* settings : {"ZVMonoColor=FullColor\n", "ZVMonoColor=Mono\nZVSkipBlank=ON\n",
                               "Copies=2\nCollate=OFF\n"}) {
    SCOPED_TRACE(settings);
    ProgramRun run{.argv = {RasterfilterPath(), "-pi", models + "/LX6000/inf/paperinf", "-rc",
                            dir_.Write("zvLX6000rc", baseRc + settings), path}};
    run.env["OSTREL_PRINTERS_DIR"] = models;
    run.env["TMPDIR"] = tmp_.path();
    const ProgramResult limited = RunLimited(run, 32768);
    EXPECT_EQ(limited.status, 0);
    EXPECT_EQ(limited.err, kReady);
    const ProgramResult free = RunProgram(run);
    EXPECT_TRUE(limited.out == free.out) << FirstDifference(free.out, limited.out);
    EXPECT_EQ(FirstPageSize(Split(limited.out).pwg), std::make_pair(4960u, 7016u));
    EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(Driver, PageFileThatCannotBeCreatedEndsTheJob) {
  RunningProgram program(Invocation());
  const std::string taken = "/tmp/ec_tmppage_" + std::to_string(program.pid()) + "_1";
  {
    const int fd = ::open(taken.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "mine", 4), 4);
    ::close(fd);
  }
  program.Write(Page(1) + Page(2));
  const ProgramResult r = program.Finish();
  EXPECT_EQ(ReadFileBytes(taken), "mine");  // neither used nor removed
  std::filesystem::remove(taken);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("ERROR: Initializing the printer for new page failed.\n")) << r.err;
  EXPECT_TRUE(Split(r.out).ok);
  EXPECT_EQ(Split(r.out).pwg, "");
}

TEST_F(Driver, ClosedOutputEndsWithAFailureAndLeavesNoFiles) {
  Settings("Copies=2\n");
  RunningProgram program(Invocation());
  const int pid = program.pid();
  program.CloseOutput();
  program.Write(Page(1) + Page(2) + Page(3));
  const ProgramResult r = program.Finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Writing the job to the printer failed!\n");
  EXPECT_EQ(PageFilesOf(pid), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
}

// A named input file is read through the same page stream as standard input.
TEST_F(Driver, NamedInputFileGivesTheSameJobAsStandardInput) {
  struct Case {
    const char* pszSettings;
    std::string input;
  };
  const Case cases[] = {
      {"", Page(1) + Page(2)},
      {"Copies=3\n", Page(1) + Page(2)},
      {"Copies=2\n", Page(1) + Header() + Raster(2, 50)},
      {"", Page(1) + Header()},
      {"", Page(1) + "\n"},
      {"", Header(2, 2) + Raster(1, 12) + Page(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pszSettings) + std::to_string(c.input.size()));
    Settings(c.pszSettings);
    const ProgramResult piped = RunJob(c.input);
    ProgramRun run = Invocation();
    run.argv.push_back(dir_.Write("pages.ppm", c.input));
    const ProgramResult named = RunProgram(run);
    EXPECT_EQ(named.status, piped.status);
    EXPECT_EQ(named.err, piped.err);
    EXPECT_TRUE(named.out == piped.out) << FirstDifference(piped.out, named.out);
    EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// SIGTERM
// ---------------------------------------------------------------------------

class Terminate : public Driver {
 protected:
  // Starts the filter, feeds `fed`, waits until it waits for more input, sends
  // SIGTERM, then feeds `later`. The signal's effect is settled once kill()
  // returns (discarded when ignored, pending before any further read
  // otherwise), so `later` needs no delay.
  ProgramResult TermAfter(const std::string& fed, const std::string& later = "") {
    RunningProgram program(Invocation());
    pid_ = program.pid();
    EXPECT_TRUE(program.Write(fed));
    EXPECT_TRUE(program.WaitUntilInputTaken());
    program.Signal(SIGTERM);
    if (!later.empty()) {
      EXPECT_TRUE(program.Write(later));
    }
    ProgramResult r = program.Finish();
    EXPECT_EQ(PageFilesOf(pid_), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
    return r;
  }
  int pid_ = 0;
};

TEST_F(Terminate, BeforeTheFirstPageKillsTheFilter) {
  for (const std::string& fed : {std::string(), std::string("P6\n8 ")}) {
    SCOPED_TRACE(fed);
    const ProgramResult r = TermAfter(fed);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Terminate, MidFirstPageGivesZerosAndTrailer) {
  const ProgramResult reference = RunJob(Page(1));
  const JobStream ref = Split(reference.out);
  ASSERT_TRUE(ref.ok);

  const ProgramResult r = TermAfter(Header() + Raster(1).substr(0, 40));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected = ref.pjlHeader + std::string(kZeroBytes, '\0') + kTrailer;
  EXPECT_TRUE(r.out == expected) << FirstDifference(expected, r.out);
}

TEST_F(Terminate, MidSecondPageDeliversTheCompleteFirstPage) {
  const ProgramResult reference = RunJob(Page(1));
  const JobStream ref = Split(reference.out);
  ASSERT_TRUE(ref.ok);

  const ProgramResult r = TermAfter(Page(1) + Header() + Raster(2).substr(0, 40));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The first page waits in its page file until the job ends.
  const std::string expected = ref.pjlHeader + std::string(kZeroBytes, '\0') + ref.pwg + kTrailer;
  EXPECT_TRUE(r.out == expected) << FirstDifference(expected, r.out);
}

TEST_F(Terminate, MidPageWithUncollatedCopiesRemovesTheTemporaryFile) {
  Settings("Copies=3\n");
  const ProgramResult reference = RunJob(Page(1));
  const JobStream ref = Split(reference.out);
  ASSERT_TRUE(ref.ok);
  const ProgramResult r = TermAfter(Header() + Raster(1).substr(0, 40));
  EXPECT_EQ(r.status, 0);
  const std::string expected = ref.pjlHeader + std::string(kZeroBytes, '\0') + kTrailer;
  EXPECT_TRUE(r.out == expected) << FirstDifference(expected, r.out);
}

TEST_F(Terminate, BetweenPagesHasNoEffect) {
  const ProgramResult reference = RunJob(Page(1) + Page(2));
  ASSERT_EQ(reference.status, 0);
  const ProgramResult r = TermAfter(Page(1), Page(2));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady);
  EXPECT_TRUE(r.out == reference.out) << FirstDifference(reference.out, r.out);
}

// ---------------------------------------------------------------------------
// SIGHUP, SIGINT, SIGQUIT
// ---------------------------------------------------------------------------

// An interrupt or a hang-up ends the filter by that very signal, as the shell
// that started it expects, and never leaves the job's files behind.
class Interrupt : public Driver {
 protected:
  // The filter through a shell that sets its start: no core files, and the
  // given signals ignored.
  ProgramRun Started(const std::string& ignored = "") const {
    ProgramRun run = Invocation();
    run.argv = ExecCommand(run.argv);
    std::string script = "ulimit -c 0 && ";
    if (!ignored.empty()) script += "trap '' " + ignored + " && ";
    run.argv.insert(run.argv.begin(), {"/bin/sh", "-c", script + "exec \"$0\" \"$@\""});
    return run;
  }
};

TEST_F(Interrupt, RemovesTheJobFilesAndEndsTheFilterByTheSignal) {
  Settings("Copies=2\nCollate=OFF\n");
  struct Stage {
    const char* pszName;
    std::string fed;
    std::size_t pageFiles, rasterFiles;  // the job's files when the signal comes
  };
  const Stage stages[] = {
      {"before the first page", "P6\n8 ", 0, 0},
      {"inside a page copy", Page(1) + Header() + Raster(2).substr(0, 40), 1, 1},
      {"between pages", Page(1), 1, 0},
  };
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT}) {
    for (const Stage& stage : stages) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + stage.pszName);
      RunningProgram program(Started());
      const int pid = program.pid();
      ASSERT_TRUE(program.Write(stage.fed));
      ASSERT_TRUE(program.WaitUntilInputTaken());
      EXPECT_EQ(PageFilesOf(pid).size(), stage.pageFiles);
      EXPECT_EQ(FilesIn(tmp_.path()).size(), stage.rasterFiles);
      program.Signal(sig);
      EXPECT_TRUE(program.WaitForExit());
      const ProgramResult r = program.Finish();
      EXPECT_EQ(r.signal, sig);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(PageFilesOf(pid), std::vector<std::string>{});
      EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
    }
  }
}

// A spooler's wrapper that starts the filter with these signals ignored, and
// cancels by SIGTERM, still gets the zero bytes and the trailer.
TEST_F(Interrupt, IgnoredAtStartStayIgnored) {
  Settings("Copies=2\nCollate=OFF\n");
  const ProgramResult reference = RunJob(Page(1));
  const JobStream ref = Split(reference.out);
  ASSERT_TRUE(ref.ok);

  RunningProgram program(Started("HUP INT QUIT"));
  const int pid = program.pid();
  ASSERT_TRUE(program.Write(Header() + Raster(1).substr(0, 40)));
  ASSERT_TRUE(program.WaitUntilInputTaken());
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT}) program.Signal(sig);
  // Had one of them been caught, the filter would have died by it (signals
  // pending together are taken lowest number first, SIGTERM last); it waits
  // on for its input instead.
  ASSERT_TRUE(program.WaitUntilInputTaken());
  program.Signal(SIGTERM);
  const ProgramResult r = program.Finish();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  const std::string expected = ref.pjlHeader + std::string(kZeroBytes, '\0') + kTrailer;
  EXPECT_TRUE(r.out == expected) << FirstDifference(expected, r.out);
  EXPECT_EQ(PageFilesOf(pid), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(tmp_.path()), std::vector<std::string>{});
}

}  // namespace

// The spooler cancels a job by SIGTERM and then stops feeding it without
// closing the pipe: the filter must end even when the signal lands while it
// is busy between two reads of a page that streams in.
// Where the signal lands varies from round to round; what it must do does
// not: every round is inside the first band of the page, so every output is
// the one of a signal at a settled point of that band. Only a filter that
// hangs reaches the wait's bound.
TEST_F(Terminate, WhileInputStreamsInTheFilterAlwaysEnds) {
  Settings("PageSize=Zv3x5\n");  // 1000 x 1000 pixels: the page streams for a while
  const std::string chunk(64, '\x55');
  const ProgramResult settled = TermAfter(Header(1000, 1000) + chunk);
  ASSERT_EQ(settled.status, 0);
  ASSERT_TRUE(settled.out.ends_with(std::string(kZeroBytes, '\0') + kTrailer));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    RunningProgram program(Invocation());
    const int pid = program.pid();
    ASSERT_TRUE(program.Write(Header(1000, 1000) + chunk));
    ASSERT_TRUE(program.WaitUntilInputTaken());  // the page copy has begun
    for (int i = 0; i < 200 + round * 37; ++i) program.Write(chunk);
    program.Signal(SIGTERM);
    EXPECT_TRUE(program.WaitForExit());
    const ProgramResult r = program.Finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == settled.out) << FirstDifference(settled.out, r.out);
    EXPECT_EQ(PageFilesOf(pid), std::vector<std::string>{});
  }
}
