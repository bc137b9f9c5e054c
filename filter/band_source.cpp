// Band sources of the job driver.
#include "band_source.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filter_messages.h"
#include "terminate.h"

// The temporary raster file is named after the time of day, which a 32-bit
// time_t cannot hold after January 2038.
static_assert(sizeof(time_t) >= 8, "build with _TIME_BITS=64");

namespace {

// Splits a page copy into bands of whole rows: a 100000 byte buffer with 14880 byte rows gives 6
// rows per band. InputBands reads the page, pads it and mirrors each band into the TempRasterFile;
// TempFileBands then reads those bytes back for a later copy. The file must be created before the
// first band is taken, and its descriptor positioned at the page's start before reading back. The
// row length must not be zero, and the buffer must hold at least one row.
int RowsIn(std::span<std::uint8_t> buffer, std::size_t lineBytes) {
  return static_cast<int>(std::max<std::size_t>(1, buffer.size() / lineBytes));
}

}  // namespace

int CreateTempRasterFile(char* pszPath, std::size_t nSize) {
  const char* pszDir = std::getenv("TMPDIR");
  if (pszDir == nullptr) pszDir = "/tmp";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const int length = std::snprintf(pszPath, nSize, "%s/%08lx%05lx", pszDir,
                                     static_cast<unsigned long>(now.tv_sec),
                                     static_cast<unsigned long>(now.tv_usec));
    // A cut path would name another file: refuse it.
    if (length < 0 || static_cast<std::size_t>(length) >= nSize) return -1;
    const int fd = ::open(pszPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool TempRasterFile::Create() {
  // Held over creation and registration together, since a file that exists but is not yet
  // registered would be missed by the signal handler's removal.
  const InterruptBlock block;
  fd_ = CreateTempRasterFile(szTmpRasterPath_, sizeof szTmpRasterPath_);
  if (fd_ >= 0) signalSlot_ = RegisterJobFile(szTmpRasterPath_);
  return fd_ >= 0;
}

void TempRasterFile::Remove() {
  // Makes a second call harmless: the destructor calls this again after InputBands has dropped the
  // file.
  if (fd_ < 0) return;
  const InterruptBlock block;
  ::close(fd_);
  ::unlink(szTmpRasterPath_);
  // The path stays registered until the file is unlinked.
  UnregisterJobFile(signalSlot_);
  signalSlot_ = -1;
  fd_ = -1;
}

InputBands::InputBands(InputStream& input, std::span<std::uint8_t> buffer, std::size_t nLineBytes,
                       int nLines, TempRasterFile& copies)
    : input_(input),
      buffer_(buffer),
      lineBytes_(nLineBytes),
      bandRows_(RowsIn(buffer, nLineBytes)),
      rowsLeft_(nLines),
      copies_(copies) {}

std::span<const std::uint8_t> InputBands::Next() {
  if (rowsLeft_ <= 0) return {};
  const int rows = std::min(bandRows_, rowsLeft_);
  const std::span<std::uint8_t> band = buffer_.first(static_cast<std::size_t>(rows) * lineBytes_);
  std::size_t n = 0;
  if (!inputEnded_) {
    n = input_.Read(band);
    if (TerminationRequested()) return {};
    // A page that yields no byte at all is no page copy.
    if (n == 0 && !anyRead_) return {};
    anyRead_ = true;
    if (n < band.size()) inputEnded_ = true;
    zeroBytes_ = 0;
  }
  // A short last page is printed with the missing bytes as 0; the buffer
  // keeps its zeros for the bands after the first one that needs them.
  if (n < band.size() && zeroBytes_ < band.size()) {
    std::memset(band.data() + n, 0, band.size() - n);
    if (n == 0) zeroBytes_ = band.size();
  }
  rowsLeft_ -= rows;
  if (copies_.Fd() >= 0 && !WriteAll(copies_.Fd(), band)) {
    ReportFilterMessage(FilterMessage::kTempFileWriteFailed);
    copies_.Remove();
    copiesLost_ = true;
  }
  return band;
}

TempFileBands::TempFileBands(int fd, std::span<std::uint8_t> buffer, std::size_t nLineBytes,
                             int nLines)
    : fd_(fd),
      buffer_(buffer),
      lineBytes_(nLineBytes),
      bandRows_(RowsIn(buffer, nLineBytes)),
      rowsLeft_(nLines) {}

std::span<const std::uint8_t> TempFileBands::Next() {
  if (rowsLeft_ <= 0 || failed_) return {};
  const int rows = std::min(bandRows_, rowsLeft_);
  const std::span<std::uint8_t> band = buffer_.first(static_cast<std::size_t>(rows) * lineBytes_);
  bool readError = false;
  const std::size_t n = ReadFull(fd_, band, &readError);
  if (TerminationRequested()) return {};
  if (readError || n < band.size()) {
    ReportFilterMessage(FilterMessage::kTempFileReadFailed);
    failed_ = true;
    return {};
  }
  rowsLeft_ -= rows;
  return band;
}
