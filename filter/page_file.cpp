// Page files and the PWG page header.
#include "page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "filter_messages.h"
#include "terminate.h"

namespace {

constexpr std::size_t kPageFileBufferSize = 1 << 18;

void PutBe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

void PutText(std::uint8_t* p, const char* pszText) { std::memcpy(p, pszText, std::strlen(pszText)); }

// Byte offsets of the PWG page header fields the filter sets.
enum PwgOffset : std::size_t {
  kOffPwgRaster = 0,
  kOffMediaType = 128,
  kOffResolutionX = 276,
  kOffResolutionY = 280,
  kOffPageWidth = 352,
  kOffPageHeight = 356,
  kOffWidth = 372,
  kOffHeight = 376,
  kOffBitsPerColor = 384,
  kOffBitsPerPixel = 388,
  kOffBytesPerLine = 392,
  kOffColorSpace = 400,
  kOffNumColors = 420,
};
constexpr std::uint32_t kColorSpaceGray = 18;
constexpr std::uint32_t kColorSpaceRgb = 19;

// 16-bit settings are widened with their sign.
std::uint32_t Widen(std::int32_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace

PageFile::PageFile(PageFile&& other) noexcept { *this = std::move(other); }

PageFile& PageFile::operator=(PageFile&& other) noexcept {
  if (this != &other) {
    Discard();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
    used_ = other.used_;
    flushed_ = other.flushed_;
    failed_ = other.failed_;
    complete_ = other.complete_;
    signalSlot_ = other.signalSlot_;
    other.signalSlot_ = -1;
    other.path_.clear();
    other.used_ = 0;
    other.flushed_ = 0;
    other.complete_ = false;
  }
  return *this;
}

std::string PageFilePath(int nNumber) {
  char szName[300];
  std::snprintf(szName, sizeof szName, kPageFileFormat, static_cast<int>(::getpid()), nNumber);
  return szName;
}

bool PageFile::Create(int nNumber) {
  Discard();
  std::string path = PageFilePath(nNumber);
  const InterruptBlock block;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  signalSlot_ = RegisterJobFile(path.c_str());
  fd_ = UniqueFd(fd);
  path_ = std::move(path);
  buffer_ = ByteBuffer(kPageFileBufferSize);
  used_ = 0;
  flushed_ = 0;
  failed_ = false;
  complete_ = false;
  return true;
}

bool PageFile::Write(std::span<const std::uint8_t> bytes) {
  if (failed_ || !fd_.Valid()) return false;
  if (bytes.size() > buffer_.size() - used_) {
    if (!WriteAll(fd_.Get(), std::span(buffer_.data(), used_))) failed_ = true;
    flushed_ += used_;
    used_ = 0;
    if (!failed_ && bytes.size() >= buffer_.size()) {
      if (!WriteAll(fd_.Get(), bytes)) failed_ = true;
      flushed_ += bytes.size();
      return !failed_;
    }
  }
  if (failed_) return false;
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool PageFile::Truncate(std::uint64_t size) {
  if (failed_ || !fd_.Valid() || size > Size()) return false;
  if (size >= flushed_) {
    // Still in the buffer: the file never sees the dropped bytes.
    used_ = static_cast<std::size_t>(size - flushed_);
    return true;
  }
  used_ = 0;
  if (::ftruncate(fd_.Get(), static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_.Get(), static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) {
    failed_ = true;
    return false;
  }
  flushed_ = size;
  return true;
}

bool PageFile::Finish() {
  if (failed_ || !fd_.Valid()) return false;
  if (used_ > 0 && !WriteAll(fd_.Get(), std::span(buffer_.data(), used_))) failed_ = true;
  flushed_ += used_;
  used_ = 0;
  complete_ = !failed_;
  return complete_;
}

void PageFile::CopyOut(OutputStream& out) {
  if (!fd_.Valid()) return;
  // The kernel copies the file to standard output without passing it through
  // the filter's memory, where it can; otherwise the file is read here.
  switch (out.CopyFile(fd_.Get())) {
    case OutputStream::CopyResult::kDone:
      break;
    case OutputStream::CopyResult::kFailed:
      // Standard output has failed, which ends the job with status 1: a log
      // that cannot be written (the debug log reports it) needs no more.
      ReportFilterMessage(FilterMessage::kPageCopyWriteError);
      break;
    case OutputStream::CopyResult::kUnsupported:
      CopyOutByReading(out);
      break;
  }
  Discard();
}

void PageFile::CopyOutByReading(OutputStream& out) {
  if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) return;
  // The file is read in large blocks, into the write buffer that is free by
  // now, and handed on in kPageCopyChunk pieces: standard output gets the
  // same writes as from a copy chunk by chunk, for far fewer reads.
  std::uint8_t chunk[kPageCopyChunk];
  std::span<std::uint8_t> block(chunk);
  if (buffer_.size() >= kPageCopyChunk) {
    block = std::span(buffer_.data(), buffer_.size() - buffer_.size() % kPageCopyChunk);
  }
  for (bool done = false; !done;) {
    bool readError = false;
    const std::size_t n = ReadFull(fd_.Get(), block, &readError);
    for (std::size_t at = 0; at < n && !done; at += kPageCopyChunk) {
      if (!out.Write(block.subspan(at, std::min(kPageCopyChunk, n - at)))) {
        // As above: the failed output ends the job with status 1.
        ReportFilterMessage(FilterMessage::kPageCopyWriteError);
        done = true;
      }
    }
    if (n < block.size()) done = true;
  }
}

void PageFile::Discard() {
  if (fd_.Valid()) {
    const InterruptBlock block;
    ::unlink(path_.c_str());
    UnregisterJobFile(signalSlot_);
    signalSlot_ = -1;
    fd_.Close();
  }
  path_.clear();
  buffer_ = ByteBuffer();
  used_ = 0;
  flushed_ = 0;
  complete_ = false;
}

std::array<std::uint8_t, kPwgHeaderSize> BuildPageHeader(const JobSettings& settings) {
  std::array<std::uint8_t, kPwgHeaderSize> header{};
  std::uint8_t* p = header.data();
  const bool grey = settings.nMonoColor == 0;
  PutText(p + kOffPwgRaster, "PwgRaster");
  PutText(p + kOffMediaType, "auto");
  PutBe32(p + kOffResolutionX, 600);
  PutBe32(p + kOffResolutionY, 600);
  PutBe32(p + kOffPageWidth, Widen(settings.nPaperWidth));
  PutBe32(p + kOffPageHeight, Widen(settings.nPaperHeight));
  PutBe32(p + kOffWidth, Widen(settings.nImageWidth));
  PutBe32(p + kOffHeight, Widen(settings.nImageHeight));
  PutBe32(p + kOffBitsPerColor, 8);
  PutBe32(p + kOffBitsPerPixel, grey ? 8 : 24);
  PutBe32(p + kOffBytesPerLine, Widen(grey ? settings.nImageWidth : settings.nLineBytes));
  PutBe32(p + kOffColorSpace, grey ? kColorSpaceGray : kColorSpaceRgb);
  PutBe32(p + kOffNumColors, grey ? 1 : 3);
  return header;
}

namespace {

void Flush(PageFile& file) {
  if (file.Complete()) {
    file.CopyOut(StdOut());
  } else {
    file.Discard();
  }
}

}  // namespace

bool NextSideIsTurned(const JobSettings& settings, const PageSequence& seq) {
  return settings.nDuplex == 2 && seq.nSideNo % 2 == 1;
}

void FlushPageFile(PageSequence* pSeq) {
  Flush(pSeq->previousPageFile);
  Flush(pSeq->pageFile);
}

void FlushPreviousPageFile(PageSequence* pSeq) { Flush(pSeq->previousPageFile); }
