// Page files and the PWG page header: header bytes from the field rule (and as
// libcups reads them), exclusive creation, copy-out, the page hooks on pages
// given whole or in bands, and their handling of page files that cannot be
// created.
#include "page_file.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "band_source.h"
#include "io.h"
#include "job_driver.h"
#include "job_hooks.h"
#include "pjl.h"
#include "pwg_encoder.h"
#include "run_program.h"
#include "zvfiletool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the name the tests expect PageFile to choose, which CreatedNewWithMode0600 checks against
// Path(). The process id keeps two runs on one machine apart. Tests of PageFile itself use numbers
// from 9001 up, so they stay clear of the hook tests, whose pages count from 1.
std::string PageFileName(int number) {
  return "/tmp/ec_tmppage_" + std::to_string(::getpid()) + "_" + std::to_string(number);
}

bool Exists(const std::string& path) {
  // lstat looks at the name itself and does not follow a link, so a dangling symbolic link counts
  // as existing. With stat it would look absent.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes a path planted by a test when the test ends.
struct Planted {
  std::string path;
  // unlink removes a link and not its target, and its failure is ignored, so the path need not
  // exist when the test ends.
  ~Planted() { ::unlink(path.c_str()); }
};

// Built from the byte range and not from a C string, so zero bytes, which fill most of a page
// header, are kept.
std::string ToString(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Runs fn with descriptor 1 sent to a temporary file; returns what reached it.
std::string CaptureStdOut(const std::function<void()>& fn) {
  // Output still waiting in either buffer belongs to the real standard output. Without these two
  // flushes it would end up in the capture and spoil the comparison.
  StdOut().Flush();
  std::fflush(stdout);
  std::FILE* capture = std::tmpfile();
  // Keeps a second descriptor for the real standard output, since dup2 closes descriptor 1 before
  // it points it at the capture file.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  fn();
  // Has to happen before descriptor 1 is restored: bytes that fn left in the buffer would
  // otherwise go to the real output and be missing from the result.
  StdOut().Flush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  // Descriptor 1 and the capture stream share one file offset, which the writes have left at the
  // end, so reading has to start with a rewind.
  std::rewind(capture);
  // c is an int so that a 0xFF byte, common in white rasters, stays distinct from EOF.
  for (int c; (c = std::fgetc(capture)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(capture);
  return out;
}

// ---------------------------------------------------------------------------
// Page header

// Header bytes as the field table gives them: 1796 zero bytes, text fields,
// and 32-bit big-endian numbers.
Bytes ExpectedHeader(std::uint32_t paperWidth, std::uint32_t paperHeight, std::uint32_t width,
                     std::uint32_t height, std::uint32_t lineBytes, bool grey) {
  // The tests compare all 1796 bytes, so a field that BuildPageHeader sets beyond those listed
  // here fails them too.
  Bytes h(1796, 0);
  auto text = [&](std::size_t at, const char* s) { std::memcpy(h.data() + at, s, std::strlen(s)); };
  auto be = [&](std::size_t at, std::uint32_t v) {
    // Most significant byte first, whatever the host's byte order: 600 is 0x00000258 and gives the
    // bytes 00 00 02 58.
    for (int k = 0; k < 4; ++k) h[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
  };
  text(0, "PwgRaster");
  text(128, "auto");
  be(276, 600);
  be(280, 600);
  be(352, paperWidth);
  be(356, paperHeight);
  be(372, width);
  be(376, height);
  be(384, 8);
  be(388, grey ? 8 : 24);
  // A grey line holds one byte for each pixel, so its length is the width and not the settings'
  // line length: 4960 against 14880 for the A4 page.
  be(392, grey ? width : lineBytes);
  // The numbers are those of CUPS_CSPACE_SW and CUPS_CSPACE_SRGB, which LibcupsReadsTheFields
  // checks by name.
  be(400, grey ? 18 : 19);
  be(420, grey ? 1 : 3);
  return h;
}

// An A4 page with its paper size in points and its raster size in pixels. A monoColor of 0 gives a
// grey header, while 1 and 2 give colour.
JobSettings A4Settings(std::int16_t monoColor) {
  JobSettings s;
  s.nPaperWidth = 595;
  s.nPaperHeight = 842;
  s.nImageWidth = 4960;
  s.nImageHeight = 7016;
  // The settings describe the RGB raster, three bytes for each pixel, in grey jobs too. 4960 * 3
  // is 14880.
  s.nLineBytes = 4960 * 3;
  s.nMonoColor = monoColor;
  s.nDuplex = 2;       // duplex stays out of the header
  s.nResolution = 0;   // so does the resolution setting
  return s;
}

TEST(BuildPageHeader, ColourAndGreyFollowTheFieldTable) {
  for (const std::int16_t mono : {0, 1, 2}) {
    const auto header = BuildPageHeader(A4Settings(mono));
    EXPECT_EQ(Bytes(header.begin(), header.end()),
              ExpectedHeader(595, 842, 4960, 7016, 14880, mono == 0))
        << "nMonoColor " << mono;
  }
}

// Paper sizes are signed 16-bit settings written to 32-bit fields. Sign extension turns -2 into
// 0xFFFFFFFE, where widening without the sign would give 0x0000FFFE. 32767 is the largest value
// the setting can hold.
TEST(BuildPageHeader, SixteenBitSettingsAreWidenedWithTheirSign) {
  JobSettings s = A4Settings(1);
  s.nPaperWidth = -2;
  s.nPaperHeight = 32767;
  const auto header = BuildPageHeader(s);
  EXPECT_EQ(Bytes(header.begin(), header.end()),
            ExpectedHeader(0xFFFFFFFEu, 32767, 4960, 7016, 14880, false));
}

TEST(BuildPageHeader, LibcupsReadsTheFields) {
  for (const std::int16_t mono : {0, 1}) {
    TempDir dir;
    const auto header = BuildPageHeader(A4Settings(mono));
    // libcups expects the sync word before the first page header, so it is put in front here.
    // BuildPageHeader does not include it, and in a job it appears once, before the first page.
    const std::string path = dir.Write("page.pwg", "RaS2" + ToString(header));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    ASSERT_NE(raster, nullptr);
    cups_page_header2_t h{};
    // The call returns 1 on success. No pixel data follows the header in this file, and none is
    // needed to read the fields.
    ASSERT_EQ(cupsRasterReadHeader2(raster, &h), 1u);
    EXPECT_STREQ(h.MediaType, "auto");
    EXPECT_EQ(h.HWResolution[0], 600u);
    EXPECT_EQ(h.HWResolution[1], 600u);
    EXPECT_EQ(h.PageSize[0], 595u);
    EXPECT_EQ(h.PageSize[1], 842u);
    EXPECT_EQ(h.cupsWidth, 4960u);
    EXPECT_EQ(h.cupsHeight, 7016u);
    EXPECT_EQ(h.cupsBitsPerColor, 8u);
    EXPECT_EQ(h.cupsBitsPerPixel, mono == 0 ? 8u : 24u);
    EXPECT_EQ(h.cupsBytesPerLine, mono == 0 ? 4960u : 14880u);
    EXPECT_EQ(h.cupsColorSpace, mono == 0 ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB);
    EXPECT_EQ(h.cupsNumColors, mono == 0 ? 1u : 3u);
    EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
    // The settings ask for duplex with nDuplex 2, yet the header has to say one-sided and not
    // tumbled.
    EXPECT_EQ(h.Duplex, CUPS_FALSE);
    EXPECT_EQ(h.Tumble, CUPS_FALSE);
    // cupsRasterClose frees the raster stream but leaves the descriptor open, hence the separate
    // close.
    cupsRasterClose(raster);
    ::close(fd);
  }
}

// ---------------------------------------------------------------------------
// PageFile

TEST(PageFile, CreatedNewWithMode0600) {
  PageFile file;
  ASSERT_TRUE(file.Create(9001));
  EXPECT_EQ(file.Path(), PageFileName(9001));
  struct stat st {};
  ASSERT_EQ(::lstat(file.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask takes in the set-id and sticky bits as well as the permissions, so the mode has to be
  // exactly 0600: no access for group or others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  file.Discard();
  EXPECT_FALSE(Exists(PageFileName(9001)));
}

TEST(PageFile, RemovedWhenItGoesAway) {
  {
    // The inner block ends the object's life. The file is finished but neither copied out nor
    // discarded, so its removal is left to the destructor.
    PageFile file;
    ASSERT_TRUE(file.Create(9002));
    ASSERT_TRUE(file.Write(std::span<const std::uint8_t>(Bytes(10, 1))));
    ASSERT_TRUE(file.Finish());
  }
  EXPECT_FALSE(Exists(PageFileName(9002)));
}

TEST(PageFile, RefusesAnExistingFileOrLinkOfItsName) {
  TempDir dir;
  const std::string existing = dir.Write("existing", "keep me");
  const std::string absent = dir.path() + "/absent";

  // Each Planted is declared before its file or link is made, so a failing ASSERT in between still
  // cleans up. Otherwise a leftover name would make later runs with the same process id fail.
  const Planted plantedFile{PageFileName(9003)};
  {
    std::FILE* f = std::fopen(plantedFile.path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("planted", f);
    std::fclose(f);
  }
  const Planted linkToFile{PageFileName(9004)};
  ASSERT_EQ(::symlink(existing.c_str(), linkToFile.path.c_str()), 0);
  const Planted danglingLink{PageFileName(9005)};
  ASSERT_EQ(::symlink(absent.c_str(), danglingLink.path.c_str()), 0);

  for (const int number : {9003, 9004, 9005}) {
    PageFile file;
    // Cleared on each round, so that an EEXIST left by the round before cannot satisfy the check
    // below.
    errno = 0;
    EXPECT_FALSE(file.Create(number)) << number;
    EXPECT_EQ(errno, EEXIST) << number;
    EXPECT_FALSE(file.Held());
    // After a refused Create the object holds no file, and a write has to report failure.
    EXPECT_FALSE(file.Write(std::span<const std::uint8_t>(Bytes(4, 0))));
  }
  EXPECT_EQ(ReadFileBytes(plantedFile.path), "planted");
  EXPECT_EQ(ReadFileBytes(existing), "keep me");
  // Had Create followed the dangling link, the missing target would now exist. The two checks
  // before this one show in the same way that neither the planted file nor the linked one was
  // truncated.
  EXPECT_FALSE(Exists(absent));
}

// Copies a finished page file of the given content out through a stream on a
// temporary file; returns what arrived.
std::string CopyOutThroughFile(PageFile& file) {
  std::FILE* sink = std::tmpfile();
  // The stream writes straight to the temporary file's descriptor and keeps a buffer of its own,
  // so it has to be flushed before the file is read back.
  OutputStream out(::fileno(sink));
  file.CopyOut(out);
  out.Flush();
  std::string got;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) got.push_back(static_cast<char>(c));
  std::fclose(sink);
  return got;
}

TEST(PageFile, CopyOutGivesEveryByteThenRemovesTheFile) {
  // Sizes around the 1024-byte transfers, exact multiples included, and one
  // larger than the write buffer.
  for (const std::size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 3072u, 300000u}) {
    Bytes content(size);
    // i * 31 alone repeats every 256 bytes, so swapped or repeated 1024-byte transfers would go
    // unnoticed. The second term breaks that up: byte 0 is 0, while byte 1024 is 31744 + 4, which
    // leaves 4 in eight bits.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    PageFile file;
    // The number is the same on each round. Create refuses an existing name, so this also relies
    // on the CopyOut before it having removed its file.
    ASSERT_TRUE(file.Create(9010));
    // Written in uneven pieces.
    for (std::size_t at = 0; at < size;) {
      // The pieces start at 1, 2, 4 and 8 bytes and double up to 65536, after which the remainder
      // makes them irregular. The minimum cuts the last one to fit: for 300000 bytes it is 21425
      // long, starting at 278575.
      const std::size_t n = std::min<std::size_t>(size - at, 1 + at % 70000);
      ASSERT_TRUE(file.Write(std::span(content.data() + at, n)));
      at += n;
    }
    // Finish marks the page complete. FlushPageFile, tested below, drops a page that was written
    // without it.
    ASSERT_TRUE(file.Finish());
    EXPECT_EQ(CopyOutThroughFile(file), ToString(content)) << size << " bytes";
    EXPECT_FALSE(file.Held());
    EXPECT_FALSE(Exists(PageFileName(9010))) << size << " bytes";
  }
}

TEST(PageFile, CopyOutReadsTheFileItCreatedNotOneOfTheSameName) {
  PageFile file;
  ASSERT_TRUE(file.Create(9011));
  ASSERT_TRUE(file.Write(std::span<const std::uint8_t>(Bytes{'o', 'w', 'n'})));
  ASSERT_TRUE(file.Finish());
  const Planted planted{file.Path()};
  ASSERT_EQ(::unlink(planted.path.c_str()), 0);
  // The name now leads to another file while the PageFile still holds the one it created. Getting
  // "own" back shows that CopyOut reads through what it holds and does not open the name again.
  ASSERT_EQ(::symlink("/etc/hostname", planted.path.c_str()), 0);
  EXPECT_EQ(CopyOutThroughFile(file), "own");
}

TEST(PageFile, FailedWriteToTheOutputIsLoggedAndDropsTheRest) {
  // The log is shared with every other run: read it through a descriptor
  // opened before the copy, which keeps its file even if the name is replaced.
  const char* const kLog = "/tmp/zv_lprng_debuglog.txt";
  // O_CREAT covers a machine where nothing has been logged yet, and O_NOFOLLOW makes the open fail
  // if the name is a symbolic link.
  const int logFd = ::open(kLog, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  ASSERT_GE(logFd, 0);
  struct stat logStat {};
  ASSERT_EQ(::fstat(logFd, &logStat), 0);
  // Text before this offset comes from earlier runs and must not count as the message looked for
  // here.
  const off_t logBefore = logStat.st_size;

  PageFile file;
  ASSERT_TRUE(file.Create(9012));
  // 5000 bytes need more than one 1024-byte transfer, so part of the page is still unread when the
  // output fails.
  ASSERT_TRUE(file.Write(std::span<const std::uint8_t>(Bytes(5000, 7))));
  ASSERT_TRUE(file.Finish());

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::close(pipeFds[0]);  // nobody reads: every write fails
  struct sigaction ignore {}, previous {};
  // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default. Ignored,
  // it lets the write fail with EPIPE, so the error path runs. The previous handling is put back
  // after the copy.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  OutputStream out(pipeFds[1], 0);
  file.CopyOut(out);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(pipeFds[1]);

  EXPECT_FALSE(Exists(PageFileName(9012)));
  std::string appended;
  char chunk[4096];
  for (off_t at = logBefore;;) {
    // pread takes its own offset and so starts right after the old text. The loop ends at the end
    // of the file or on an error.
    const ssize_t n = ::pread(logFd, chunk, sizeof chunk, at);
    if (n <= 0) break;
    appended.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
  struct stat nowStat {};
  // A missing name or another inode means that the log was replaced, and the message may have gone
  // to the new file, which logFd does not see.
  const bool replaced = ::stat(kLog, &nowStat) != 0 || nowStat.st_ino != logStat.st_ino;
  ::close(logFd);
  // The message has no line end; its yen sign is two bytes of UTF-8.
  if (appended.find("Write error\xC2\xA5n") == std::string::npos && replaced) {
    GTEST_SKIP() << "the debug log was replaced by another run meanwhile";
  }
  EXPECT_NE(appended.find("Write error\xC2\xA5n"), std::string::npos) << appended;
}

TEST(FlushPageFile, CopiesACompletePageAndDropsAnIncompleteOne) {
  PageSequence seq;
  ASSERT_TRUE(seq.pageFile.Create(9020));
  ASSERT_TRUE(seq.pageFile.Write(std::span<const std::uint8_t>(Bytes{'p', 'a', 'g', 'e'})));
  ASSERT_TRUE(seq.pageFile.Finish());
  // FlushPageFile writes through StdOut(), so its output is seen by redirecting descriptor 1 and
  // not through a stream passed in.
  EXPECT_EQ(CaptureStdOut([&] { FlushPageFile(&seq); }), "page");
  EXPECT_FALSE(Exists(PageFileName(9020)));

  // Written but never finished (a failed or interrupted page).
  ASSERT_TRUE(seq.pageFile.Create(9021));
  // No Finish follows, which is all that sets this page apart from the one above. None of its 3000
  // bytes may reach the output, and the file still has to go.
  ASSERT_TRUE(seq.pageFile.Write(std::span<const std::uint8_t>(Bytes(3000, 1))));
  EXPECT_EQ(CaptureStdOut([&] { FlushPageFile(&seq); }), "");
  EXPECT_FALSE(Exists(PageFileName(9021)));

  // No page file at all.
  EXPECT_EQ(CaptureStdOut([&] { FlushPageFile(&seq); }), "");
}

// ---------------------------------------------------------------------------
// The page hooks and their page files

constexpr std::int16_t kWidth = 5;
// With kWidth this makes a page of 45 bytes: three rows of 15.
constexpr std::int16_t kHeight = 3;

// Runs the hooks as a job would. seq_ carries the page file, page number and side number from one
// page to the next, so the calls within a test build on each other, while each test starts with a
// fresh sequence.
class PageHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings table belongs to the whole program, and some tests switch blank page skipping
    // on in it. Resetting it before and after keeps that from reaching other tests.
    ResetProgramRcInfo();
    settings_.nImageWidth = kWidth;
    settings_.nImageHeight = kHeight;
    settings_.nLineBytes = kWidth * 3;
    settings_.nPaperWidth = 9;
    settings_.nPaperHeight = 5;
    settings_.nMonoColor = 1;
    info_.pSeq = &seq_;
  }
  void TearDown() override { ResetProgramRcInfo(); }

  // The value rises by one every four bytes: Raster(1) runs from 1 to 12 and Raster(2) from 2 to
  // 13. The pages can be told apart, and neither contains 0xFF, so neither is blank.
  static Bytes Raster(std::uint8_t seed) {
    Bytes raster(static_cast<std::size_t>(kWidth * kHeight * 3));
    for (std::size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<std::uint8_t>(seed + i / 4);
    return raster;
  }

  // StartPage and OutputRaster for one page copy, as the job driver runs them.
  int RunPage(const Bytes& raster) {
    info_.band = raster;
    const int started = StartPage(&settings_, &info_);
    // A page that could not be started gets no OutputRaster call, and its status goes to the
    // caller.
    if (started != 0) return started;
    return OutputRaster(&settings_, &info_);
  }

  // The page header and records of a printed page.
  std::string PrintedPage(const Bytes& raster, bool back = false) const {
    struct Collect final : RecordSink {
      std::string bytes;
      bool PutRecord(std::span<const std::uint8_t> record) override {
        bytes += ToString(record);
        return true;
      }
    } sink;
    EncodePageLines(raster, kWidth, kHeight, false, back, sink);
    return ToString(BuildPageHeader(settings_)) + sink.bytes;
  }

  // Reads the same environment as the running program, so the expected trailer fits whatever
  // variables the test run has.
  static std::string Trailer() { return BuildPjlTrailer([](const char* n) { return std::getenv(n); }); }

  JobSettings settings_;
  PageSequence seq_;
  PageInfo info_;
};

TEST_F(PageHooksTest, PagesGoOutOneStartPageLaterAndTheLastAtEndJob) {
  const Bytes a = Raster(1), b = Raster(2);
  std::string out = CaptureStdOut([&] { EXPECT_EQ(RunPage(a), 0); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Exists(PageFileName(1)));
  out = CaptureStdOut([&] { EXPECT_EQ(RunPage(b), 0); });
  // The second page pushes the first one out. The sync word comes with the first page delivered
  // and is not repeated before the second.
  EXPECT_EQ(out, "RaS2" + PrintedPage(a));
  EXPECT_FALSE(Exists(PageFileName(1)));
  out = CaptureStdOut([&] { EndJob(&info_); });
  EXPECT_EQ(out, PrintedPage(b) + Trailer());
  EXPECT_FALSE(Exists(PageFileName(2)));
  EXPECT_EQ(seq_.nPageNo, 2);
  EXPECT_EQ(seq_.nSideNo, 2);
}

TEST_F(PageHooksTest, BlankPagesCountAsPageFilesButNotAsSides) {
  ASSERT_EQ(SetSelectionParam(kRowSkipBlank, "ON", &ProgramRcInfo(), 0), 0);
  settings_.nDuplex = 2;
  // 0xFF in each colour byte is white, so the whole page counts as blank.
  const Bytes blank(static_cast<std::size_t>(kWidth * kHeight * 3), 0xFF);
  const Bytes a = Raster(1), b = Raster(2);
  const std::string out = CaptureStdOut([&] {
    EXPECT_EQ(RunPage(blank), 0);
    EXPECT_EQ(RunPage(a), 0);
    EXPECT_EQ(RunPage(blank), 0);
    EXPECT_EQ(RunPage(b), 0);
    EndJob(&info_);
  });
  // Four pages were started, each taking a file number, but two were blank. Only printed pages
  // advance the side, so a blank page between two printed ones does not shift front and back.
  EXPECT_EQ(seq_.nPageNo, 4);
  EXPECT_EQ(seq_.nSideNo, 2);
  // The second printed page is the back side.
  EXPECT_EQ(out, "RaS2" + PrintedPage(a) + PrintedPage(b, true) + Trailer());
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(Exists(PageFileName(n))) << n;
}

// A page handed out one row per band, as the job driver streams a page.
class RowBands final : public BandSource {
 public:
  // Keeps a reference, so the raster has to outlive this object.
  explicit RowBands(const Bytes& raster) : raster_(raster) {}
  // The first band, for PageInfo::band.
  std::span<const std::uint8_t> First() { return Next(); }
  std::span<const std::uint8_t> Next() override {
    if (at_ >= raster_.size()) return {};
    // Each band is one row of 15 bytes. The raster length has to be a multiple of that, or the
    // last subspan would run past the end.
    const auto band = std::span(raster_).subspan(at_, kWidth * 3);
    at_ += band.size();
    return band;
  }
  // Becomes true as soon as the last row has been handed out, without waiting for the empty span
  // from a further Next().
  bool AllRead() const override { return at_ >= raster_.size(); }
  bool Failed() const override { return false; }

 private:
  const Bytes& raster_;
  std::size_t at_ = 0;
};

TEST_F(PageHooksTest, PagesInBandsGiveTheSameJobAsWholePages) {
  ASSERT_EQ(SetSelectionParam(kRowSkipBlank, "ON", &ProgramRcInfo(), 0), 0);
  settings_.nDuplex = 2;
  const Bytes blank(static_cast<std::size_t>(kWidth * kHeight * 3), 0xFF);
  Bytes lastRowGrey = blank;
  // Such a page cannot be told from a blank one until its last row is read, so the blank test may
  // not decide from earlier bands.
  lastRowGrey.back() = 0xFE;  // white but for the very last byte
  const Bytes a = Raster(1), b = Raster(2);
  std::string banded;
  for (const Bytes* page : std::vector<const Bytes*>{&blank, &a, &blank, &lastRowGrey, &b}) {
    // As the job driver does: a turned back side is given whole.
    RowBands bands(*page);
    // Asked before StartPage, while the sequence still describes the sides printed so far.
    const bool whole = NextSideIsTurned(settings_, seq_);
    info_.band = whole ? std::span<const std::uint8_t>(*page) : bands.First();
    info_.pBands = whole ? nullptr : &bands;
    banded += CaptureStdOut([&] {
      ASSERT_EQ(StartPage(&settings_, &info_), 0);
      ASSERT_EQ(OutputRaster(&settings_, &info_), 0);
    });
  }
  banded += CaptureStdOut([&] { EndJob(&info_); });
  EXPECT_EQ(seq_.nPageNo, 5);
  EXPECT_EQ(seq_.nSideNo, 3);
  // Blank pages lose the header written for them; the third printed page is
  // a front side again.
  struct Collect final : RecordSink {
    std::string bytes;
    bool PutRecord(std::span<const std::uint8_t> record) override {
      bytes += ToString(record);
      return true;
    }
  } front;
  EncodePageLines(b, kWidth, kHeight, false, false, front);
  const std::string expected = "RaS2" + PrintedPage(a) + PrintedPage(lastRowGrey, true) +
                               ToString(BuildPageHeader(settings_)) + front.bytes + Trailer();
  // Compared as a plain condition, so a failure shows the result of FirstDifference and not two
  // long binary strings.
  EXPECT_TRUE(banded == expected) << FirstDifference(expected, banded);
}

TEST_F(PageHooksTest, PreviousPageGoesOutOnceTheNextPageWasReadWhole) {
  const Bytes a = Raster(1), b = Raster(2);
  std::string out = CaptureStdOut([&] { EXPECT_EQ(RunPage(a), 0); });
  RowBands bands(b);
  // Takes the first of three rows, so two are still unread when StartPage runs and AllRead() is
  // false.
  info_.band = bands.First();
  info_.pBands = &bands;
  out += CaptureStdOut([&] { EXPECT_EQ(StartPage(&settings_, &info_), 0); });
  // Page 2 has started but is not read whole: page 1 is still held back, and
  // a job ended now (as on SIGTERM) still delivers it, without page 2.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Exists(PageFileName(1)));
  EXPECT_TRUE(Exists(PageFileName(2)));
  out += CaptureStdOut([&] { EndJob(&info_); });
  EXPECT_EQ(out, "RaS2" + PrintedPage(a) + Trailer());
  EXPECT_FALSE(Exists(PageFileName(1)));
  EXPECT_FALSE(Exists(PageFileName(2)));
}

TEST_F(PageHooksTest, PageFileThatCannotBeCreatedEndsThePageAndKeepsThePreviousOne) {
  const Bytes a = Raster(1);
  const Planted planted{PageFileName(2)};
  std::string out = CaptureStdOut([&] { EXPECT_EQ(RunPage(a), 0); });
  {
    std::FILE* f = std::fopen(planted.path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("planted", f);
    std::fclose(f);
  }
  ::testing::internal::CaptureStderr();
  out += CaptureStdOut([&] {
    // The name for page 2 is taken, so StartPage returns 1. EndJob then has to deliver page 1,
    // which was still held back at that point.
    EXPECT_EQ(StartPage(&settings_, &info_), 1);
    EndJob(&info_);
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ERROR: Unable to create the page file " + planted.path + ": File exists\n");
  EXPECT_EQ(out, "RaS2" + PrintedPage(a) + Trailer());
  EXPECT_EQ(ReadFileBytes(planted.path), "planted");
  EXPECT_FALSE(Exists(PageFileName(1)));
}

TEST_F(PageHooksTest, FirstPageFileThatCannotBeCreatedGivesNoPageData) {
  const Planted planted{PageFileName(1)};
  // Opening this name through the link would succeed and the page data would vanish in the device,
  // so the link itself has to be refused.
  ASSERT_EQ(::symlink("/dev/null", planted.path.c_str()), 0);
  const Bytes a = Raster(1);
  const std::string out = CaptureStdOut([&] {
    info_.band = a;
    EXPECT_EQ(StartPage(&settings_, &info_), 1);
    EndJob(&info_);
  });
  // No page was delivered, so the sync word is missing as well and the trailer stands alone.
  EXPECT_EQ(out, Trailer());
}

}  // namespace
